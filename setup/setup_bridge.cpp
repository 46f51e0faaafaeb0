/*
 * Answers the setup page's messages. A gateway start runs on a detached worker that probes through
 * the HTTP client, launches through start_program and posts its "startResult" back to the main
 * loop via send_response. The other actions clean up downloaded installers first.
 */
#include "setup/setup_bridge.h"

#include <system_error>
#include <thread>

#include "desktop/web_event.h"
#include "setup/downloads_cleanup.h"
#include "setup/gateway_start.h"
#include "setup/setup_messages.h"

namespace quor {

namespace {

constexpr std::chrono::milliseconds kHandOverPause{300};

}  // namespace

bool gateway_healthy(HttpClient& http) {
  HttpRequest request;
  request.url = std::string(kGatewayStatusUrl);
  request.timeout = kGatewayProbeTimeout;
  request.discard_body = true;
  auto response = http.get(request);
  // A failed request or any status other than 200 counts as not healthy.
  return response.ok() && response->status == 200;
}

void SetupBridge::handle_message(WebView& view, const WebMessage& message) {
  // Messages without a body or with an unknown action are ignored.
  if (!message.body) return;
  auto action = setup_action_of(*message.body);
  if (!action) return;
  switch (*action) {
    case SetupAction::Start: start_gateway_in_background(view); break;
    case SetupAction::OpenQuorApp:
      cleanup_downloaded_installers();
      (void)parts_.opener->open_application(parts_.paths.app_dir);
      break;
    case SetupAction::LaunchGui:
      cleanup_downloaded_installers();
      if (is_executable_file(parts_.paths.gui_program())) (void)parts_.start_program({parts_.paths.gui_program()});
      // The quit is scheduled whether or not quor-gui was started.
      parts_.quit_after(kHandOverPause);
      break;
    case SetupAction::Quit:
      cleanup_downloaded_installers();
      parts_.quit();
      break;
  }
}

void SetupBridge::send_response(WebView* view, std::string_view event, const Json& detail) {
  if (view == nullptr) return;
  auto script = eventScript(event, detail);
  if (!script) return;
  // The view is captured as a pointer, so it must still exist when the main loop runs the script.
  parts_.main_queue->post([view, script = std::move(*script)] { view->evaluate_javascript(script); });
}

void SetupBridge::cleanup_downloaded_installers() {
  quor::cleanup_downloaded_installers(parts_.paths.downloads_dir(), *parts_.trash);
}

void SetupBridge::start_gateway_in_background(WebView& view) {
  GatewayStartHooks hooks;
  hooks.healthy = [http = parts_.http] { return gateway_healthy(*http); };
  hooks.launch = [start = parts_.start_program](const std::string& program) {
    std::vector<std::string> argv{program};
    const auto& args = gateway_start_arguments();
    argv.insert(argv.end(), args.begin(), args.end());
    (void)start(std::move(argv));
  };
  hooks.sleep = parts_.sleep;
  std::vector<std::string> candidates = gateway_start_candidates(parts_.paths);
  try {
    // The worker captures this and the view by reference, so both must outlive the start, which
    // can last over 12 s.
    std::thread([this, &view, hooks = std::move(hooks), candidates = std::move(candidates)] {
      GatewayStartOutcome outcome = start_gateway(candidates, parts_.support_email, hooks);
      send_response(&view, "startResult", start_result_detail(outcome));
    }).detach();
  } catch (const std::system_error&) {
    // If no thread can be created, the page still gets a failure answer, sent from the main loop
    // at once.
    send_response(&view, "startResult", start_result_detail({false, gateway_start_failure_text(parts_.support_email)}));
  }
}

}  // namespace quor
