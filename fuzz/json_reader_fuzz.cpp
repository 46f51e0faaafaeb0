// The JSON reader on any text: what it accepts is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each text is read twice, once allowing repeated keys and once refusing them, so a value
  // accepted under either setting must round-trip under that same setting.
  for (bool unique : {false, true}) {
    quor::JsonReadOptions options;
    options.reject_duplicate_keys = unique;
    auto value = quor::parse_json(text, options);
    if (!value) continue;
    std::string written = quor::to_json(*value);
    auto again = quor::parse_json(written, options);
    // The written text must read back to an equal value and write out to the very same text, so
    // one pass through to_json already settles the form.
    if (!again || !(*again == *value) || quor::to_json(*again) != written) {
      std::fprintf(stderr, "written %s does not read back\n", written.c_str());
      std::abort();
    }
    (void)quor::to_json(*value, {.pretty = true, .sort_keys = true});
  }
  return 0;
}
