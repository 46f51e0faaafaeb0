#pragma once
// The first-run page of quor-setup: one HTML text with inline style, logo and
// script, no external resources.

#include <string>

namespace quor {

std::string generate_setup_html();

// The page's fallback for a failed start without an error text.
inline constexpr const char* kSetupDefaultStartError =
    "The quor protection service could not start. Please restart your Mac and open quor again.";

// Longest error the page shows before it cuts it and adds "...".
inline constexpr int kSetupErrorCut = 220;

}  // namespace quor
