/*
 * Drives TwoFactorSwitch with a real TOTPStore over fakes: scripted authentication, scripted
 * alerts, and four recorded actions. The actions are for the switch state, an error, the
 * security-settings event and QR rendering. Switching on enrols at once and shows one alert with
 * the QR image and the manual key. Switching off asks for authentication and acts only once it is
 * answered, and calls records the order in which the actions ran.
 */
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
    // The actions, in order: set the switch, show an error, send the security-settings event, and
    // render a QR code.
    return {
        [this](bool on) { calls.push_back(std::string("switch=") + (on ? "on" : "off")); },
        [this](const std::string& message) { calls.push_back("error: " + message); },
        [this] {
          calls.push_back("securitySettings");
          // Records how many alerts had been shown when the event went out, so the order of the
          // event against the alert can be checked.
          alerts_when_sent = alerts.shown.size();
        },
        [this](std::string_view text, int size) -> std::optional<RgbaImage> {
          qr_text = text;
          if (no_qr) return std::nullopt;
          // A square white image of size by size pixels, four bytes per pixel.
          return RgbaImage{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4, 0xff)};
        },
    };
  }
  bool enrolled() { return secrets.items.count({"local.quor.totp", "primary"}) == 1; }

  testing::MemorySecretStore secrets;
  testing::FixedClock clock;
  testing::ScriptedAuthenticator auth;
  TOTPStore totp{secrets, clock};
  testing::ScriptedAlerts alerts;
  std::vector<std::string> calls;
  std::string qr_text;
  bool no_qr = false;
  size_t alerts_when_sent = 0;
  // Declared last so every object it receives is already built.
  TwoFactorSwitch toggle{totp, auth, alerts, actions()};
};

TEST_F(TwoFactorSwitchTest, SwitchingOnEnrolsShowsTheSecretAndReports) {
  toggle.handleHighSecurityToggle(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"switch=on", "securitySettings"}));
  EXPECT_EQ(alerts_when_sent, 1u);  // the event follows the alert
  const SecretBytes& stored = secrets.items.at({"local.quor.totp", "primary"});
  EXPECT_EQ(qr_text, provisioning_uri(stored));
  ASSERT_EQ(alerts.shown.size(), 1u);
  const Alert& alert = alerts.shown[0];
  EXPECT_EQ(alert.message, "Two-factor enabled");
  EXPECT_EQ(alert.informative_text,
            "Scan this QR code with your phone's authenticator app (Google Authenticator, 1Password, Authy). "
            "Can't scan? Enter the code below by hand. You'll enter a 6-digit code alongside Touch ID from now on.");
  EXPECT_EQ(alert.style, AlertStyle::Warning);
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Done"}));
  ASSERT_TRUE(alert.image.has_value());
  // The fake renderer returns an image as wide as it was asked for, so a width of 200 shows that
  // the QR code was requested at 200 pixels.
  EXPECT_EQ(alert.image->width, 200);
  ASSERT_EQ(alert.labels.size(), 2u);
  EXPECT_EQ(alert.labels[0].text, "Manual key");
  EXPECT_TRUE(alert.labels[0].bold && alert.labels[0].secondary);
  EXPECT_EQ(alert.labels[0].points, 10);
  EXPECT_EQ(alert.labels[1].text, base32Encode(stored));
  EXPECT_TRUE(alert.labels[1].monospace && alert.labels[1].selectable);
  EXPECT_EQ(alert.labels[1].points, 11);
  // Switching on asks for no authentication at all.
  EXPECT_TRUE(auth.reasons.empty());  // no further authentication
}

TEST_F(TwoFactorSwitchTest, WithoutAQrImageTheAlertStillShowsTheKey) {
  no_qr = true;
  toggle.handleHighSecurityToggle(true);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_FALSE(alerts.shown[0].image.has_value());
  EXPECT_EQ(alerts.shown[0].labels.size(), 2u);
}

TEST_F(TwoFactorSwitchTest, AFailedEnrolmentShowsTheErrorPageAndLeavesTheSwitch) {
  secrets.fail_store = true;
  toggle.handleHighSecurityToggle(true);
  // The error action runs first, then the event. The switch action never runs and no alert
  // appears.
  EXPECT_EQ(calls, (std::vector<std::string>{"error: Could not create a two-factor secret.", "securitySettings"}));
  EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(TwoFactorSwitchTest, SwitchingOffAsksFirstAndReportsOnceAnswered) {
  const struct {
    Outcome outcome;
    bool cleared;
  } cases[] = {{Outcome::Success, true}, {Outcome::Failed, false}, {Outcome::Unavailable, false}};
  for (const auto& c : cases) {
    calls.clear();
    // Refills the secret each round, because a successful round removes it.
    secrets.items[{"local.quor.totp", "primary"}] = SecretBytes(20, 1);
    toggle.handleHighSecurityToggle(false);
    ASSERT_EQ(auth.reasons.size(), 1u);
    EXPECT_EQ(auth.reasons[0], "Confirm to disable two-factor");
    // Nothing is recorded until the authenticator answers.
    EXPECT_TRUE(calls.empty());
    auth.answer(c.outcome);
    // Clearing the reasons lets the next round check again for exactly one request.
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
