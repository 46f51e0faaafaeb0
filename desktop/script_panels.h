#pragma once
// The panels that answer a page's JavaScript alert(), confirm() and prompt():
// alerts titled "quor" with the page's text, and what goes back to the page.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/alerts.h"

namespace quor {

enum class ScriptPanelKind { Alert, Confirm, Prompt };

Alert script_panel(ScriptPanelKind kind, std::string_view page_message, std::string_view default_text = {});

struct ScriptPanelResult {
  bool confirmed = false;            // confirm(): true exactly for "OK"
  std::optional<std::string> text;   // prompt(): the field's text for "OK", none for "Cancel"
};

ScriptPanelResult script_panel_result(ScriptPanelKind kind, const AlertAnswer& answer);

}  // namespace quor
