/*
 * Runs the lock's state. An idle timer on the main queue locks once the configured minutes pass
 * without noted activity. requireAuth starts owner authentication, whose reply unlocks directly,
 * stays locked, or first asks for a code when two-factor is on and a secret is enrolled.
 * authInProgress_ keeps two authentications from overlapping. A weak copy of alive_ lets timer and
 * authenticator callbacks notice that the manager is gone.
 */
#include "gui/lock_manager.h"

#include <chrono>
#include <utility>

namespace quor {

// An exact-match allowlist; any other action name is refused while locked.
bool actionAllowedWhileLocked(std::string_view action) {
  return action == "getSecuritySettings" || action == "getReleaseInfo" || action == "lockNow" ||
         action == "hideWindow";
}

Alert codePromptAlert() {
  Alert alert;
  alert.message = code_prompt_message;
  alert.informative_text = code_prompt_informative;
  alert.style = AlertStyle::Informational;
  alert.buttons = {std::string(code_prompt_verify), std::string(code_prompt_cancel)};
  // The field starts empty with the placeholder shown and is 220 by 24.
  alert.text_field = AlertTextField{"", std::string(code_prompt_placeholder), 220, 24};
  return alert;
}

LockManager::LockManager(LockView& view, Alerts& alerts, MainQueue& queue, OwnerAuthenticator& authenticator,
                         TOTPStore& totp, LockSettings settings)
    : view_(view), alerts_(alerts), queue_(queue), authenticator_(authenticator), totp_(totp), settings_(std::move(settings)) {
  resetIdleTimer();
}

LockManager::~LockManager() { cancelIdleTimer(); }

void LockManager::cancelIdleTimer() {
  if (idleTimer_) queue_.cancel_timer(*idleTimer_);
  idleTimer_.reset();
}

void LockManager::resetIdleTimer() {
  cancelIdleTimer();
  // The setting is read at each reset; for example, 10 minutes gives a 600000 ms timer.
  std::chrono::milliseconds interval = std::chrono::minutes(settings_.idleTimeoutMinutes());
  std::weak_ptr<int> alive = alive_;
  idleTimer_ = queue_.add_timer(interval, [this, alive] {
    // The weak copy expires when the manager and its alive_ are destroyed.
    if (alive.expired()) return false;
    // The timer is spent; forget it before lockNow() would cancel it.
    idleTimer_.reset();
    lockNow();
    return false;
  });
}

void LockManager::lockNow() {
  // Locking twice does nothing the second time.
  if (isLocked_) return;
  isLocked_ = true;
  view_.showOverlay();
  // No idle timer runs while locked; finishUnlock starts a new one.
  cancelIdleTimer();
}

void LockManager::requireAuth() {
  // Ignored when unlocked, or while an authentication or code prompt is still open.
  if (!isLocked_ || authInProgress_) return;
  authInProgress_ = true;
  std::weak_ptr<int> alive = alive_;
  authenticator_.authenticate(std::string(unlock_reason_text), [this, alive](OwnerAuthResult result) {
    if (alive.expired()) return;
    finishDeviceAuthentication(std::move(result));
  });
}

void LockManager::lockAndPrompt() {
  lockNow();
  requireAuth();
}

void LockManager::unlockTapped() { requireAuth(); }

void LockManager::showWarning(std::string_view message, std::string informative) {
  Alert alert;
  alert.message = message;
  alert.informative_text = std::move(informative);
  (void)alerts_.run(alert);
}

// While locked there is no timer to restart, so activity is ignored.
void LockManager::noteActivity() {
  if (!isLocked_) resetIdleTimer();
}

void LockManager::finishDeviceAuthentication(OwnerAuthResult result) {
  switch (result.outcome) {
    // A plain failure stays locked without a warning; the user can tap Unlock again.
    case OwnerAuthResult::Outcome::Failed:
      authInProgress_ = false;
      return;
    case OwnerAuthResult::Outcome::Unavailable:
      authInProgress_ = false;
      showWarning(auth_unavailable_message, result.reason + " quor stays locked.");
      return;
    case OwnerAuthResult::Outcome::Success:
      break;
  }
  // With two-factor off, owner authentication alone unlocks.
  if (!settings_.highSecurityTOTP()) {
    authInProgress_ = false;
    finishUnlock();
    return;
  }
  auto secret = totp_.loadSecret();
  if (!secret.ok()) {
    // Two-factor is on and the store cannot say whether a secret exists:
    // stay locked rather than take the failure for "not enrolled".
    authInProgress_ = false;
    showWarning(secret_unreadable_message,
                      "The two-factor secret could not be read from the keyring (" + secret.error().message() +
                          "). quor stays locked.");
    return;
  }
  // Two-factor on but nothing enrolled: unlock without asking for a code.
  if (!secret->has_value()) {
    authInProgress_ = false;
    finishUnlock();
    return;
  }
  // Still "in progress" while the prompt is open, so no second authentication
  // starts from inside its modal loop.
  runCodePrompt();
  authInProgress_ = false;
}

void LockManager::runCodePrompt() {
  view_.presentWindow();
  AlertAnswer answer = alerts_.run(codePromptAlert());
  // Button 0 is "Verify", the first in codePromptAlert; "Cancel" leaves the lock engaged without a
  // warning.
  if (answer.button != 0) return;
  if (totp_.verify(answer.text)) {
    finishUnlock();
    return;
  }
  showWarning(incorrect_code_message, std::string(incorrect_code_informative));
}

void LockManager::finishUnlock() {
  isLocked_ = false;
  view_.hideOverlay();
  resetIdleTimer();
  // onFirstUnlock runs at most once per manager, and only if it is set.
  if (!didFirstUnlock_) {
    didFirstUnlock_ = true;
    if (onFirstUnlock) onFirstUnlock();
  }
}

}  // namespace quor
