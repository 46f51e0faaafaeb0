#pragma once
// The setup page's "quor" messages and their answers: the gateway's start on
// a worker, answered with "startResult"; the hand-over to quor-gui; opening
// the application; quitting. Each of the last three first moves downloaded
// installers to the Trash.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/http_client.h"
#include "desktop/main_queue.h"
#include "desktop/opener.h"
#include "desktop/trash.h"
#include "desktop/web_view.h"
#include "setup/setup_paths.h"

namespace quor {

// gatewayHealthy(): the status address answers 200 within the probe's time.
bool gateway_healthy(HttpClient& http);

struct SetupBridgeParts {
  SetupPaths paths;
  std::string support_email;
  // All of these outlive the bridge and every start it runs.
  MainQueue* main_queue = nullptr;
  Trash* trash = nullptr;
  Opener* opener = nullptr;
  HttpClient* http = nullptr;
  // Starts a program that is not waited for (start_unwaited).
  std::function<Status(std::vector<std::string>)> start_program;
  // Ends quor-setup now, or after a pause on the main loop.
  std::function<void()> quit;
  std::function<void(std::chrono::milliseconds)> quit_after;
  std::function<void(std::chrono::milliseconds)> sleep;
};

class SetupBridge {
 public:
  explicit SetupBridge(SetupBridgeParts parts) : parts_(std::move(parts)) {}

  // The web view's message handler. Main loop only.
  void handle_message(WebView& view, const WebMessage& message);

  // sendResponse: the event script is built on the caller's thread and
  // evaluated in `view` on the main loop; a detail without JSON text sends
  // nothing. Any thread.
  void send_response(WebView* view, std::string_view event, const Json& detail);

  void cleanup_downloaded_installers();

 private:
  void start_gateway_in_background(WebView& view);

  SetupBridgeParts parts_;
};

}  // namespace quor
