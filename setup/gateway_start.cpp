/*
 * Starts the gateway for setup and reports the result: one probe, a launch of the first executable
 * candidate when that fails, then polling until it is healthy or out of attempts, with the outcome
 * turned into the page's JSON detail.
 */
#include "setup/gateway_start.h"

#include "setup/setup_paths.h"

namespace quor {

const std::vector<std::string>& gateway_start_arguments() {
  static const std::vector<std::string> args{"start", "--port", "18400"};
  return args;
}

std::string gateway_start_failure_text(std::string_view support_email) {
  std::string text =
      "The quor protection service could not start. Please restart your Mac and open quor again - if this keeps "
      "happening, contact ";
  text += support_email;
  text += '.';
  return text;
}

GatewayStartOutcome start_gateway(const std::vector<std::string>& candidates, std::string_view support_email,
                                  const GatewayStartHooks& hooks) {
  if (hooks.healthy()) return {true, ""};
  if (auto program = first_executable(candidates)) hooks.launch(*program);
  // With 24 attempts at 500 ms each, the pauses add up to 12 s, not counting the time each probe
  // takes.
  for (int attempt = 0; attempt < kGatewayStartAttempts; ++attempt) {
    hooks.sleep(kGatewayStartPause);
    if (hooks.healthy()) return {true, ""};
  }
  return {false, gateway_start_failure_text(support_email)};
}

Json start_result_detail(const GatewayStartOutcome& outcome) {
  return Json(JsonObject{{"success", Json(outcome.success)}, {"output", Json("")}, {"error", Json(outcome.error)}});
}

}  // namespace quor
