/*
 * Registers two factories on AppParts: one builds the lock and one builds the two-factor switch,
 * each on demand from the app delegate. Both capture one shared LockServices. The keyring store,
 * the TOTP store and the PAM authenticator are therefore made once, here, and outlive whichever
 * object uses them. The lock factory asks for the main window only when it runs and points the
 * authenticator at it. It then builds a GtkLock, which feeds the overlay's unlock button, the
 * window's activity and other programs' X11 input into one LockManager.
 */
#include "gui/linux/lock_parts.h"

#include <memory>
#include <string>

#include "base/time.h"
#include "desktop/build_settings.h"
#include "desktop/linux/gtk_owner_authenticator.h"
#include "desktop/linux/libsecret_store.h"
#include "desktop/linux/qr_image.h"
#include "desktop/linux/x11_input_monitor.h"
#include "gui/app_delegate.h"
#include "gui/linux/gtk_lock_view.h"
#include "gui/lock_manager.h"
#include "gui/two_factor_switch.h"

namespace quor {

namespace {

struct LockServices {
  explicit LockServices(MainQueue& queue)
      : authenticator(queue, PamSettings{std::string(build_settings::pam_service), {}}) {}

  LibsecretStore secrets;
  // totp takes a reference to secrets, and members are built in declaration order, so secrets must
  // stay declared above totp.
  TOTPStore totp{secrets, SystemClock::instance()};
  GtkOwnerAuthenticator authenticator;
};

LockSettings lock_settings(SecuritySettings& settings) {
  // Each lambda reads the setting at every call, so a changed timeout or two-factor flag applies
  // from the next use. The lambdas hold `settings` by reference, so it must outlive the returned
  // LockSettings.
  return {[&settings] { return settings.idleTimeoutMinutes(); }, [&settings] { return settings.highSecurityTOTP(); }};
}

class GtkLock final : public LockControl {
 public:
  GtkLock(GtkWindow* window, AppDelegate& app, std::shared_ptr<LockServices> services)
      : services_(std::move(services)),
        view_(window, app.webView()),
        manager_(view_, app.alerts(), app.mainQueue(), services_->authenticator, services_->totp,
                 lock_settings(app.securitySettings())) {
    // These handlers capture this; copying is deleted below, so the captured pointer always names
    // this object.
    view_.set_unlock_action([this] { manager_.unlockTapped(); });
    view_.set_activity_handler([this] { manager_.noteActivity(); });
  }
  GtkLock(const GtkLock&) = delete;
  GtkLock& operator=(const GtkLock&) = delete;

  void lockNow() override { manager_.lockNow(); }
  void requireAuth() override { manager_.requireAuth(); }
  void resetIdleTimer() override { manager_.resetIdleTimer(); }
  bool isLocked() const override { return manager_.isLocked(); }

 private:
  // services_ is declared first, so it exists before manager_'s initializer reads
  // services_->authenticator, and it is destroyed after manager_.
  std::shared_ptr<LockServices> services_;
  // manager_ keeps a reference to view_, so view_ is declared before manager_ and is destroyed
  // after it.
  GtkLockView view_;
  LockManager manager_;
  // Other programs' input restarts the idle timer too (X11 only).
  X11InputMonitor elsewhere_{[this] { manager_.noteActivity(); }};
};

}  // namespace

void add_lock_parts(AppParts& parts, MainQueue& queue, std::function<GtkWindow*()> window) {
  auto services = std::make_shared<LockServices>(queue);
  parts.lockManager = [services, window](AppDelegate& app) -> std::unique_ptr<LockControl> {
    GtkWindow* main_window = window();
    // Set again on every factory call, so the authenticator's dialogs sit over the window this
    // GtkLock uses.
    services->authenticator.set_parent(main_window);
    return std::make_unique<GtkLock>(main_window, app, services);
  };
  parts.twoFactor = [services](AppDelegate& app) -> std::unique_ptr<TwoFactorControl> {
    TwoFactorSwitchActions actions{
        [&app](bool enabled) { app.securitySettings().setHighSecurityTOTP(enabled); },
        [&app](const std::string& message) { app.showError(message); },
        [&app] { app.sendSecuritySettings(); },
        [](std::string_view text, int size) { return makeQRImage(text, size); },
    };
    return std::make_unique<TwoFactorSwitch>(services->totp, services->authenticator, app.alerts(),
                                             std::move(actions));
  };
}

}  // namespace quor
