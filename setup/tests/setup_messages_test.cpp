/*
 * Checks that setup_action_of accepts exactly four action strings, matched by case and with no
 * spaces, wherever the key sits and whatever else the object holds. Any other value, type or body
 * shape yields nullopt.
 */
#include "setup/setup_messages.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(SetupActionOf, FourActionsExactlyAsNamedEverythingElseIgnored) {
  struct Case {
    const char* body;
    std::optional<SetupAction> action;
  } cases[] = {
      {R"({"action":"start"})", SetupAction::Start},
      {R"({"action":"openQuorApp"})", SetupAction::OpenQuorApp},
      {R"({"action":"launchGui","extra":[1,2]})", SetupAction::LaunchGui},
      {R"({"other":1,"action":"quit"})", SetupAction::Quit},
      {R"({"action":"Start"})", std::nullopt},
      {R"({"action":"launchGUI"})", std::nullopt},
      {R"({"action":"start "})", std::nullopt},
      {R"({"action":"uninstall"})", std::nullopt},
      {R"({"action":7})", std::nullopt},
      {R"({"action":null})", std::nullopt},
      {R"({"act":"start"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("start")", std::nullopt},
      {R"(["start"])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  // Every body must parse, so each nullopt comes from setup_action_of and never from the parser.
  for (const Case& c : cases) {
    auto body = parse_json(c.body);
    ASSERT_TRUE(body.ok()) << c.body;
    EXPECT_EQ(setup_action_of(*body), c.action) << c.body;
  }
}

}  // namespace
}  // namespace quor
