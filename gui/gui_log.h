#pragma once
// quor-gui's diagnostics: single lines that begin "[quor-gui] ", written to
// standard error.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quor {

// The error's message with its causes, on one line ("message: cause: cause").
std::string errorLine(const Error& error);

// Writes "[quor-gui] " + text as one line. Any thread.
void gui_log(std::string_view text);

// Where the lines go instead of standard error (whole lines with the prefix,
// without the line feed); an empty function restores standard error. For tests.
using GuiLogSink = std::function<void(std::string_view line)>;
void set_gui_log_sink(GuiLogSink sink);

}  // namespace quor
