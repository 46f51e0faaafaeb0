// skip_value() and read_value() give the same verdict on any text: the same
// error at the same place, or success at the same offset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options and the depth already entered.
  quor::JsonReadOptions options;
  options.reject_duplicate_keys = (data[0] & 1) != 0;
  size_t depth = (data[0] >> 1) & 0x7f;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  quor::JsonReader reading(text, options);
  quor::JsonReader skipping(text, options);
  auto read = reading.read_value(depth);
  auto skipped = skipping.skip_value(depth);
  bool same = read.ok() == skipped.ok();
  if (same && !read.ok()) {
    const quor::JsonError& a = read.error();
    const quor::JsonError& b = skipped.error();
    same = a.message == b.message && a.line == b.line && a.column == b.column;
  }
  if (same && read.ok()) same = reading.offset() == skipping.offset() && reading.at_end() == skipping.at_end();
  if (!same) {
    std::fprintf(stderr, "read: %s\nskip: %s\n", read.ok() ? "ok" : read.error().to_string().c_str(),
                 skipped.ok() ? "ok" : skipped.error().to_string().c_str());
    std::abort();
  }
  return 0;
}
