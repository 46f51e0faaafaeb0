#pragma once
// The dashboard's "quor" messages and the events that answer them: which
// messages count, the action table with its argument types, and the event
// details (desktop/web_event.h makes their scripts).
#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/web_view.h"
#include "gui/security_settings.h"

namespace quor {

// What the actions reach (the application delegate).
class WebBridgeTarget {
 public:
  virtual ~WebBridgeTarget() = default;
  virtual void hideToBackground() = 0;
  // An http or https address; the bridge checks that first.
  virtual void openURL(const std::string& url) = 0;
  virtual void confirmAndUninstall() = 0;
  // The dashboard's "update": never the page's address, only a verified release.
  virtual void installVerifiedUpdate() = 0;
  // Each does nothing while its part does not exist.
  virtual void checkForUpdate(bool userInitiated, bool prompt) = 0;
  virtual void handleHighSecurityToggle(bool enabled) = 0;
  virtual void lockNow() = 0;
  virtual void resetIdleTimer() = 0;
  virtual bool isLocked() const = 0;
  virtual void sendSecuritySettings() = 0;
};

// Carries out one message posted to the handler "quor" by the page at
// `message.page_uri`. Messages from another origin than `gatewayOrigin`, with
// a body that is no object or is empty, or without a string "action" are
// ignored silently; an unknown action is logged. While the lock is engaged only
// "getSecuritySettings", "getReleaseInfo", "lockNow" and "hideWindow" are
// carried out; others are logged and ignored.
void handleWebMessage(const WebMessage& message, std::string_view gatewayOrigin, WebBridgeTarget& target,
                      SecuritySettings& settings);

// The "securitySettings" detail: its five keys in their order.
Json securitySettingsDetail(const SecuritySettings& settings, bool totpEnrolled);

}  // namespace quor
