// signature.json and hybrid_signature.json readers on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "registry/signature_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both readers get the same bytes and their results are dropped, so only a fault while reading
  // counts as a finding.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quor::parse_skill_signature(text);
  (void)quor::parse_hybrid_signature(text);
  return 0;
}
