#pragma once
// Starting the gateway for the setup page: probe it, start the front end when
// it is not up, and wait for it to answer.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quor {

inline constexpr std::string_view kGatewayStatusUrl = "http://127.0.0.1:18400/api/consumer/status";
inline constexpr int kGatewayStartAttempts = 24;
inline constexpr std::chrono::milliseconds kGatewayStartPause{500};
// The probe asks with a 2 s time-out and waits at most 2.5 s for the answer.
inline constexpr std::chrono::milliseconds kGatewayProbeTimeout{2000};
inline constexpr std::chrono::milliseconds kGatewayProbeWait{2500};

// "start", "--port", "18400".
const std::vector<std::string>& gateway_start_arguments();

// The failure text, ending with the support address and a full stop.
std::string gateway_start_failure_text(std::string_view support_email);

struct GatewayStartHooks {
  // gatewayHealthy(): the status address answered 200 within the wait.
  std::function<bool()> healthy;
  // Starts a front end with the start arguments, not waited for; errors are
  // the caller's to ignore.
  std::function<void(const std::string& program)> launch;
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct GatewayStartOutcome {
  bool success = false;
  std::string error;  // empty on success
};

// First probe; else the first executable candidate is started (none: nothing
// is), then up to 24 probes each after a 0.5 s pause.
GatewayStartOutcome start_gateway(const std::vector<std::string>& candidates, std::string_view support_email,
                                  const GatewayStartHooks& hooks);

// The "startResult" detail: "success", "output" (always empty), "error".
Json start_result_detail(const GatewayStartOutcome& outcome);

}  // namespace quor
