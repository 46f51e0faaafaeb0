#include "gui/two_factor_switch.h"

#include "gui/totp.h"

namespace quor {

void TwoFactorSwitch::handleHighSecurityToggle(bool enabled) {
  if (enabled) {
    std::optional<std::string> uri = totp_.enroll();
    if (!uri) {
      actions_.showError(std::string(enrol_failed_text));
      actions_.sendSecuritySettings();
      return;
    }
    actions_.setHighSecurityTOTP(true);
    actions_.showEnrolment(*uri, secret_text_of_uri(*uri));
    actions_.sendSecuritySettings();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  authenticator_.authenticate(std::string(disable_reason_text), [this, alive](OwnerAuthResult result) {
    if (alive.expired()) return;
    if (result.outcome == OwnerAuthResult::Outcome::Success) {
      actions_.setHighSecurityTOTP(false);
      totp_.clear();
    }
    actions_.sendSecuritySettings();
  });
}

}  // namespace quor
