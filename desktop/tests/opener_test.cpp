#include "desktop/opener.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(Opener, OnlyHttpAndHttpsAddressesAreOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:18400", true},
      {"https://quor.invalid", true},
      {"HTTPS://Example.org/a?b=c#d", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/opt/quor", false},
      {"-a http://x", false},
      {"http://", false},
      {"http:x", false},
      {"http://exa mple.org", false},
      {"http://example.org/\n--help", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_url(url), ok) << url;
}

}  // namespace
}  // namespace quor
