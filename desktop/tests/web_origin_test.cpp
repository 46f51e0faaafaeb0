#include "desktop/web_origin.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(WebOrigin, HttpAndHttpsUrisHaveSchemeHostAndPort) {
  struct Case {
    const char* uri;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18400/app", "http://127.0.0.1:18400"},
      {"http://127.0.0.1:18400", "http://127.0.0.1:18400"},
      {"HTTP://LocalHost:18400/x?y#z", "http://localhost:18400"},
      {"http://example.com/", "http://example.com:80"},
      {"https://example.com", "https://example.com:443"},
      {"https://[::1]:8443/a", "https://[::1]:8443"},
      // The host is what follows the last "@", not what precedes it.
      {"http://127.0.0.1:18400@evil.example/app", "http://evil.example:80"},
      {"http://user:pw@127.0.0.1:18400/", "http://127.0.0.1:18400"},
      {"about:blank", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"blob:http://127.0.0.1:18400/0f3c", std::nullopt},
      {"http:/127.0.0.1/", std::nullopt},
      {"http://", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:18x/", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_origin(c.uri), c.origin) << c.uri;
}

TEST(WebOrigin, SameOriginNeedsSchemeHostAndPortAlike) {
  const char* gateway = "http://127.0.0.1:18400/app";
  EXPECT_TRUE(same_web_origin("http://127.0.0.1:18400/other/page?x=1", gateway));
  EXPECT_FALSE(same_web_origin("http://127.0.0.1:18401/app", gateway));
  EXPECT_FALSE(same_web_origin("https://127.0.0.1:18400/app", gateway));
  EXPECT_FALSE(same_web_origin("http://localhost:18400/app", gateway));
  EXPECT_FALSE(same_web_origin("about:blank", gateway));
  EXPECT_FALSE(same_web_origin("about:blank", "about:blank"));
}

}  // namespace
}  // namespace quor
