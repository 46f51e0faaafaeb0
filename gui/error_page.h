#pragma once
// The page shown in place of the dashboard when the gateway cannot be reached.
#include <string>
#include <string_view>

namespace quor {

inline constexpr std::string_view kGatewayFailedToStartMessage =
    "Gateway failed to start. Check /tmp/quor-gateway.log for details.";
inline constexpr std::string_view kGatewayNotFoundMessage =
    "Could not find quor binary. Ensure quor is installed in the app bundle.";
inline constexpr std::string_view kGatewayPortHeldMessage =
    "Another account on this computer holds port 18400, so its answers are not trusted as the gateway. Quit that "
    "account's program on 127.0.0.1:18400.";
inline constexpr std::string_view kTwoFactorSecretFailedMessage = "Could not create a two-factor secret.";

// The whole document with `message` (HTML-escaped) as its first paragraph.
std::string errorPageHtml(std::string_view message);

}  // namespace quor
