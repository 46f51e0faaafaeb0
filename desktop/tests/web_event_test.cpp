#include "desktop/web_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor {
namespace {

TEST(WebEvent, EventScriptsCarryTheDetailUnchangedOrNothing) {
  Json notes = JsonObject{{"version", "1.2.0"},
                          {"notes", JsonArray{"Fix \"quotes\"", "</script> and \u2028"}},
                          {"updateAvailable", true},
                          {"currentVersion", "1.1.0"}};
  EXPECT_EQ(*eventScript("releaseInfo", notes),
            "window.dispatchEvent(new CustomEvent('releaseInfo', {detail: "
            R"({"version":"1.2.0","notes":["Fix \"quotes\"","</script> and )"
            "\u2028"
            R"("],"updateAvailable":true,"currentVersion":"1.1.0"}})))");
  EXPECT_FALSE(eventScript("x", JsonObject{{"n", std::numeric_limits<double>::infinity()}}));
  EXPECT_FALSE(eventScript("x", JsonObject{{"n", JsonArray{std::nan("")}}}));
  EXPECT_FALSE(eventScript("x", JsonObject{{"s", std::string("\xff\xfe")}}));
  EXPECT_FALSE(eventScript("x", JsonObject{{std::string("\xc3"), 1}}));
}

}  // namespace
}  // namespace quor
