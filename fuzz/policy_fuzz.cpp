// session_policy.toml and hook_policy.toml on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "types/session_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both parsers read the same text; the merge runs only when the session policy parses, and takes
  // the hook result as it came.
  auto policy = quor::parse_session_policy(text);
  auto hook = quor::parse_hook_blocked_tools(text);
  if (policy) quor::merge_hook_names(*policy, hook);
  return 0;
}
