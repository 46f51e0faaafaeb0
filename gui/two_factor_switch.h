#pragma once
// The dashboard's two-factor switch: switching on enrols a new secret and shows
// it for the authenticator app; switching off asks for device-owner
// authentication first, then removes the secret.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/alerts.h"
#include "desktop/owner_authenticator.h"
#include "gui/app_parts.h"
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
  std::function<void()> sendSecuritySettings;
  // The QR code of a text at a size, or nothing.
  std::function<std::optional<RgbaImage>(std::string_view text, int size)> makeQRImage;
};

// The enrolment alert: the URI's QR code (when there is one) above the
// "Manual key" label and the secret's text, and the one button "Done".
Alert enrolmentAlert(std::optional<RgbaImage> qr, const std::string& secret);

class TwoFactorSwitch final : public TwoFactorControl {
 public:
  TwoFactorSwitch(TOTPStore& totp, OwnerAuthenticator& authenticator, Alerts& alerts, TwoFactorSwitchActions actions)
      : totp_(totp), authenticator_(authenticator), alerts_(alerts), actions_(std::move(actions)) {}

  // Ends every path with one sendSecuritySettings(); switching off sends it
  // once the authentication has answered.
  void handleHighSecurityToggle(bool enabled) override;
  // Whether a secret is stored; a store that cannot answer counts as none here.
  bool totpEnrolled() override { return totp_.hasSecret(); }

 private:
  TOTPStore& totp_;
  OwnerAuthenticator& authenticator_;
  Alerts& alerts_;
  TwoFactorSwitchActions actions_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor
