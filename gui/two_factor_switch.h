#pragma once
// The dashboard's two-factor switch: switching on enrols a new secret and shows
// it for the authenticator app; switching off asks for device-owner
// authentication first, then removes the secret.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/owner_authenticator.h"
#include "gui/totp_store.h"

namespace quor {

inline constexpr std::string_view enrol_failed_text = "Could not create a two-factor secret.";
inline constexpr std::string_view enrolled_message = "Two-factor enabled";
inline constexpr std::string_view enrolled_informative =
    "Scan this QR code with your phone's authenticator app (Google Authenticator, 1Password, Authy). Can't scan? "
    "Enter the code below by hand. You'll enter a 6-digit code alongside Touch ID from now on.";
inline constexpr std::string_view enrolled_button = "Done";
inline constexpr std::string_view manual_key_label = "Manual key";
inline constexpr std::string_view disable_reason_text = "Confirm to disable two-factor";

// What the switch does outside itself, supplied by the application.
struct TwoFactorSwitchActions {
  std::function<void(bool)> setHighSecurityTOTP;
  // The error page in place of the dashboard.
  std::function<void(const std::string&)> showError;
  // The modal enrolment alert with the URI's QR code and the secret's text.
  std::function<void(const std::string& otpauth, const std::string& secret)> showEnrolment;
  std::function<void()> sendSecuritySettings;
};

class TwoFactorSwitch {
 public:
  TwoFactorSwitch(TOTPStore& totp, OwnerAuthenticator& authenticator, TwoFactorSwitchActions actions)
      : totp_(totp), authenticator_(authenticator), actions_(std::move(actions)) {}

  // Ends every path with one sendSecuritySettings(); switching off sends it
  // once the authentication has answered.
  void handleHighSecurityToggle(bool enabled);

 private:
  TOTPStore& totp_;
  OwnerAuthenticator& authenticator_;
  TwoFactorSwitchActions actions_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor
