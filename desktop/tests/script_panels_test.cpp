#include "desktop/script_panels.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(ScriptPanels, PanelsAreTitledQuorWithThePageTextAndTheirButtons) {
  Alert alert = script_panel(ScriptPanelKind::Alert, "Saved.");
  EXPECT_EQ(alert.message, "quor");
  EXPECT_EQ(alert.informative_text, "Saved.");
  EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
  EXPECT_FALSE(alert.text_field);

  Alert confirm = script_panel(ScriptPanelKind::Confirm, "Sure?");
  EXPECT_EQ(confirm.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_FALSE(confirm.text_field);

  Alert prompt = script_panel(ScriptPanelKind::Prompt, "Name?", "quor");
  EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  ASSERT_TRUE(prompt.text_field);
  EXPECT_EQ(prompt.text_field->text, "quor");
  EXPECT_EQ(prompt.text_field->width, 260);
  EXPECT_EQ(prompt.text_field->height, 24);
  EXPECT_EQ(script_panel(ScriptPanelKind::Prompt, "Name?").text_field->text, "");
}

TEST(ScriptPanels, OnlyTheFirstButtonConfirmsOrHandsBackText) {
  struct Case {
    ScriptPanelKind kind;
    AlertAnswer answer;
    bool confirmed;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {ScriptPanelKind::Confirm, {0, ""}, true, std::nullopt},
      {ScriptPanelKind::Confirm, {1, ""}, false, std::nullopt},
      {ScriptPanelKind::Confirm, {-1, ""}, false, std::nullopt},
      {ScriptPanelKind::Prompt, {0, "typed"}, false, "typed"},
      {ScriptPanelKind::Prompt, {0, ""}, false, ""},
      // Cancel gives no value even when the field was edited.
      {ScriptPanelKind::Prompt, {1, "edited"}, false, std::nullopt},
      {ScriptPanelKind::Alert, {0, ""}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptPanelResult r = script_panel_result(c.kind, c.answer);
    EXPECT_EQ(r.confirmed, c.confirmed);
    EXPECT_EQ(r.text, c.text);
  }
}

}  // namespace
}  // namespace quor
