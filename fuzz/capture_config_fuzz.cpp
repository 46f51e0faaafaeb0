// capture.toml on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "types/capture_config.h"

// Fuzzer entry point; it always returns 0, so only a crash or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The parse result goes to is_capture_enabled, whose answer is discarded.
  auto config = quor::parse_capture_config(text);
  (void)quor::is_capture_enabled(config, "cursor-1", "Cursor");
  return 0;
}
