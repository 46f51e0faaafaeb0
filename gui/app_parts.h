#pragma once
// The parts of quor-gui that the application delegate calls but that live
// elsewhere: the status-bar item and the gateway's start at login, the launch
// entries and the legacy tray, the lock, two-factor, updates and uninstall.
// Each is made by a factory when the launch sequence reaches it; a part
// without a factory is left out and its call points do nothing.
#include <functional>
#include <memory>

namespace quor {

class AppDelegate;

// The status-bar item with its 5 s health display, and the gateway's service
// file (the start at login).
class StatusBarControl {
 public:
  virtual ~StatusBarControl() = default;
  // Shows the item, starts its timer and queues the first health check.
  virtual void setup() = 0;
  // Stops the timer and removes the item.
  virtual void teardown() = 0;
  // Whether the gateway's service file exists.
  virtual bool launchAgentInstalled() = 0;
  // Writes the gateway's service file and starts the service.
  virtual void installLaunchAgent() = 0;
};

// The program's own login entry and the retirement of quor-tray.
class LaunchAgentControl {
 public:
  virtual ~LaunchAgentControl() = default;
  virtual void retireLegacyTray() = 0;
  virtual void installAppLoginAgent() = 0;
};

// The lock over the window.
class LockControl {
 public:
  virtual ~LockControl() = default;
  // Engages the lock without asking for authentication.
  virtual void lockNow() = 0;
  // Asks for authentication and unlocks on success.
  virtual void requireAuth() = 0;
  // Restarts the idle timer with the current time-out.
  virtual void resetIdleTimer() = 0;
  virtual bool isLocked() const = 0;
};

// The second factor's switch and secret.
class TwoFactorControl {
 public:
  virtual ~TwoFactorControl() = default;
  // Enrols and switches two-factor on, or removes it after authentication;
  // every path ends with AppDelegate::sendSecuritySettings().
  virtual void handleHighSecurityToggle(bool enabled) = 0;
  // Whether a secret is stored (the event's "totpEnrolled").
  virtual bool totpEnrolled() = 0;
};

// The update checker and the installation of verified releases.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  // The first check, then the 24-hour timer.
  virtual void start() = 0;
  virtual void checkNow(bool userInitiated, bool prompt) = 0;
  // The dashboard's "update": a check that installs only the release of a
  // verified appcast with its checksum, never an address the page chose.
  virtual void installVerifiedUpdate() = 0;
};

class UninstallControl {
 public:
  virtual ~UninstallControl() = default;
  // Asks, then starts the uninstall script; returns without waiting for it.
  virtual void confirmAndUninstall() = 0;
};

// Factories, called on the main loop at the launch sequence's steps with the
// delegate, whose window and web view exist from the lock's step on.
struct AppParts {
  std::function<std::unique_ptr<StatusBarControl>(AppDelegate&)> statusBar;
  std::function<std::unique_ptr<LaunchAgentControl>(AppDelegate&)> launchAgents;
  std::function<std::unique_ptr<LockControl>(AppDelegate&)> lockManager;
  std::function<std::unique_ptr<TwoFactorControl>(AppDelegate&)> twoFactor;
  std::function<std::unique_ptr<UpdateControl>(AppDelegate&)> updater;
  std::function<std::unique_ptr<UninstallControl>(AppDelegate&)> uninstaller;
};

}  // namespace quor
