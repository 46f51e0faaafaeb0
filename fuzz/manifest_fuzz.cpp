// Manifest text as the registry reads it and as the shim reads its tools.
// The TOML library is compiled into this program with the sanitizers, so a
// text that leads it into undefined behaviour past the text check shows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "registry/manifest.h"
#include "shim/tool_whitelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quor::parse_manifest(text);
  if (manifest) (void)quor::format_spiffe_id(*manifest);
  (void)quor::parse_tool_whitelist(text);
  return 0;
}
