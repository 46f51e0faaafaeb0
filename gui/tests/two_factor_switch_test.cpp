#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/tests/lock_fakes.h"
#include "gui/totp.h"
#include "gui/two_factor_switch.h"

namespace quor {
namespace {

using Outcome = OwnerAuthResult::Outcome;

class TwoFactorSwitchTest : public ::testing::Test {
 protected:
  TwoFactorSwitchActions actions() {
    return {
        [this](bool on) { calls.push_back(std::string("switch=") + (on ? "on" : "off")); },
        [this](const std::string& message) { calls.push_back("error: " + message); },
        [this](const std::string& uri, const std::string& text) {
          calls.push_back("enrolment");
          shown_uri = uri;
          shown_secret = text;
        },
        [this] { calls.push_back("securitySettings"); },
    };
  }
  bool enrolled() { return secrets.items.count({"local.quor.totp", "primary"}) == 1; }

  testing::MemorySecretStore secrets;
  testing::FixedClock clock;
  testing::ScriptedAuthenticator auth;
  TOTPStore totp{secrets, clock};
  std::vector<std::string> calls;
  std::string shown_uri, shown_secret;
  TwoFactorSwitch toggle{totp, auth, actions()};
};

TEST_F(TwoFactorSwitchTest, SwitchingOnEnrolsShowsTheSecretAndReports) {
  toggle.handleHighSecurityToggle(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"switch=on", "enrolment", "securitySettings"}));
  const SecretBytes& stored = secrets.items.at({"local.quor.totp", "primary"});
  EXPECT_EQ(shown_uri, provisioning_uri(stored));
  EXPECT_EQ(shown_secret, base32Encode(stored));
  EXPECT_TRUE(auth.reasons.empty());  // no further authentication
}

TEST_F(TwoFactorSwitchTest, AFailedEnrolmentShowsTheErrorPageAndLeavesTheSwitch) {
  secrets.fail_store = true;
  toggle.handleHighSecurityToggle(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"error: Could not create a two-factor secret.", "securitySettings"}));
}

TEST_F(TwoFactorSwitchTest, SwitchingOffAsksFirstAndReportsOnceAnswered) {
  const struct {
    Outcome outcome;
    bool cleared;
  } cases[] = {{Outcome::Success, true}, {Outcome::Failed, false}, {Outcome::Unavailable, false}};
  for (const auto& c : cases) {
    calls.clear();
    secrets.items[{"local.quor.totp", "primary"}] = SecretBytes(20, 1);
    toggle.handleHighSecurityToggle(false);
    ASSERT_EQ(auth.reasons.size(), 1u);
    EXPECT_EQ(auth.reasons[0], "Confirm to disable two-factor");
    EXPECT_TRUE(calls.empty());
    auth.answer(c.outcome);
    auth.reasons.clear();
    if (c.cleared) {
      EXPECT_EQ(calls, (std::vector<std::string>{"switch=off", "securitySettings"}));
    } else {
      EXPECT_EQ(calls, (std::vector<std::string>{"securitySettings"}));
    }
    EXPECT_EQ(enrolled(), !c.cleared);
  }
}

}  // namespace
}  // namespace quor
