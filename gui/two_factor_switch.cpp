/*
 * Builds the enrolment alert and carries out the two-factor switch. Switching on enrols through
 * the TOTP store, then shows the QR code and the secret. Switching off asks the owner
 * authenticator first, and only on success clears the flag and the secret.
 */
#include "gui/two_factor_switch.h"

#include "gui/totp.h"

namespace quor {

Alert enrolmentAlert(std::optional<RgbaImage> qr, const std::string& secret) {
  Alert alert;
  alert.message = enrolled_message;
  alert.informative_text = enrolled_informative;
  alert.style = AlertStyle::Warning;  // the default style
  alert.buttons = {std::string(enrolled_button)};
  alert.image = std::move(qr);
  alert.labels = {
      AlertLabel{std::string(manual_key_label), 10, true, false, true, false},
      AlertLabel{secret, 11, false, true, false, true},
  };
  return alert;
}

void TwoFactorSwitch::handleHighSecurityToggle(bool enabled) {
  if (enabled) {
    std::optional<std::string> uri = totp_.enroll();
    if (!uri) {
      actions_.showError(std::string(enrol_failed_text));
      // A failed enrolment still ends with the settings being sent, as every path does.
      actions_.sendSecuritySettings();
      return;
    }
    actions_.setHighSecurityTOTP(true);
    (void)alerts_.run(enrolmentAlert(actions_.makeQRImage(*uri, 200), secret_text_of_uri(*uri)));
    actions_.sendSecuritySettings();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  authenticator_.authenticate(std::string(disable_reason_text), [this, alive](OwnerAuthResult result) {
    // The answer may come after the switch is destroyed. Its weak copy of alive_ has then expired,
    // and nothing is touched.
    if (alive.expired()) return;
    if (result.outcome == OwnerAuthResult::Outcome::Success) {
      actions_.setHighSecurityTOTP(false);
      totp_.clear();
    }
    actions_.sendSecuritySettings();
  });
}

}  // namespace quor
