#pragma once
// The lock over quor-gui's window: engaged at start-up, after a time without
// input and on the dashboard's request; lifted by device-owner authentication
// and, when two-factor is on and enrolled, a code.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/alerts.h"
#include "desktop/main_queue.h"
#include "desktop/owner_authenticator.h"
#include "gui/app_parts.h"
#include "gui/totp_store.h"

namespace quor {

inline constexpr std::string_view lock_title_text = "quor is locked";
inline constexpr std::string_view lock_subtitle_text = "Authenticate to manage your agent security";
inline constexpr std::string_view lock_button_text = "Unlock";
inline constexpr std::string_view unlock_reason_text = "Unlock quor to manage agent security settings";
inline constexpr std::string_view code_prompt_message = "Two-factor verification";
inline constexpr std::string_view code_prompt_informative = "Enter the 6-digit code from your authenticator app.";
inline constexpr std::string_view code_prompt_placeholder = "123456";
inline constexpr std::string_view code_prompt_verify = "Verify";
inline constexpr std::string_view code_prompt_cancel = "Cancel";
inline constexpr std::string_view incorrect_code_message = "Incorrect code";
inline constexpr std::string_view incorrect_code_informative = "That code did not match. quor stays locked.";
inline constexpr std::string_view auth_unavailable_message = "Authentication not available";
inline constexpr std::string_view secret_unreadable_message = "Two-factor code cannot be checked";

// The page's actions that the web bridge still carries out while the lock is
// engaged; every other one is ignored then.
bool actionAllowedWhileLocked(std::string_view action);

// The settings the lock reads, fresh at every use.
struct LockSettings {
  std::function<int()> idleTimeoutMinutes;
  std::function<bool()> highSecurityTOTP;
};

// The toolkit's side of the lock.
class LockView {
 public:
  virtual ~LockView() = default;
  // Shows the opaque overlay above everything in the window; the page takes
  // no input while it is shown.
  virtual void showOverlay() = 0;
  virtual void hideOverlay() = 0;
  // Makes the window key and brings it to the front.
  virtual void presentWindow() = 0;
};

// The code prompt: "Verify" and "Cancel", a text field of 220 by 24 with the
// placeholder "123456".
Alert codePromptAlert();

class LockManager final : public LockControl {
 public:
  // The view's overlay is already built and shown; starts the idle timer.
  LockManager(LockView& view, Alerts& alerts, MainQueue& queue, OwnerAuthenticator& authenticator, TOTPStore& totp,
              LockSettings settings);
  ~LockManager() override;
  LockManager(const LockManager&) = delete;
  LockManager& operator=(const LockManager&) = delete;

  bool isLocked() const override { return isLocked_; }
  // Runs once, after the first unlock.
  std::function<void()> onFirstUnlock;

  void lockNow() override;
  void requireAuth() override;
  void lockAndPrompt();
  void resetIdleTimer() override;
  // The overlay's "Unlock" button (and Return).
  void unlockTapped();
  // Input seen by the window's activity monitors; restarts the idle timer
  // while unlocked.
  void noteActivity();

 private:
  void finishDeviceAuthentication(OwnerAuthResult result);
  void runCodePrompt();
  void finishUnlock();
  void cancelIdleTimer();
  void showWarning(std::string_view message, std::string informative);

  LockView& view_;
  Alerts& alerts_;
  MainQueue& queue_;
  OwnerAuthenticator& authenticator_;
  TOTPStore& totp_;
  LockSettings settings_;
  std::optional<MainQueue::TimerId> idleTimer_;
  bool isLocked_ = false;
  bool authInProgress_ = false;
  bool didFirstUnlock_ = false;
  // Replies that arrive after the manager is gone find this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor
