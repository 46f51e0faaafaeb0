#pragma once
// The tray's own HTTP/1.0 exchange with the gateway: one fresh connection per
// request, a fixed request text, the whole answer read until the gateway
// closes, all within one time limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tray/protection_status.h"

namespace quor {

struct GatewayEndpoint {
  std::uint16_t port = 18400;  // on 127.0.0.1; tests alone use another
  // Covers the whole exchange, from the connection attempt to the last byte.
  std::chrono::milliseconds limit{2000};
  // A longer answer fails the exchange: the gateway's answers are small.
  std::size_t max_answer = std::size_t{1} << 20;
};

inline constexpr std::string_view kStatusRequest =
    "GET /api/consumer/status HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kVersionRequest =
    "GET /api/consumer/version HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Sends `request` and returns every byte of the answer.
Result<std::string> gateway_exchange(const GatewayEndpoint& endpoint, std::string_view request);

// Never fail: any failure is the default record with `reachable` false.
ProtectionStatus fetch_status(const GatewayEndpoint& endpoint = {});
// `out_of_date`; false on any failure.
bool fetch_version(const GatewayEndpoint& endpoint = {});

}  // namespace quor
