/*
 * Builds the panel for a page's alert, confirm or prompt, and turns the chosen button back into
 * the page's answer.
 */
#include "desktop/script_panels.h"

namespace quor {

Alert script_panel(ScriptPanelKind kind, std::string_view page_message, std::string_view default_text) {
  Alert alert;
  alert.message = "quor";
  alert.informative_text = std::string(page_message);
  if (kind == ScriptPanelKind::Alert) {
    alert.buttons = {"OK"};
    return alert;
  }
  alert.buttons = {"OK", "Cancel"};
  if (kind == ScriptPanelKind::Prompt) {
    AlertTextField field;
    field.text = std::string(default_text);
    field.width = 260;
    field.height = 24;
    alert.text_field = std::move(field);
  }
  return alert;
}

ScriptPanelResult script_panel_result(ScriptPanelKind kind, const AlertAnswer& answer) {
  ScriptPanelResult result;
  // Button 0 is "OK", the first one listed; for an alert nothing is read back.
  bool ok = answer.button == 0;
  if (kind == ScriptPanelKind::Confirm) result.confirmed = ok;
  // Cancel leaves text empty, so the page can tell a cancelled prompt from an empty answer.
  if (kind == ScriptPanelKind::Prompt && ok) result.text = answer.text;
  return result;
}

}  // namespace quor
