/*
 * Checks the tray menu's fixed entries and texts, the column alignment of the legend, the mapping
 * from item ids to commands, and the loop that carries those commands out. The loop tests queue
 * ids on a MenuEventChannel first and then run menu_event_loop until the quit callback closes the
 * channel. They then compare what the recording opener was asked to open.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/temp_home.h"
#include "desktop/testing/recording_opener.h"

namespace quor {
namespace {

// Pads with spaces to the given width; a longer name is kept whole, never cut.
std::string pad(std::string_view name, size_t columns) {
  std::string out(name);
  out.resize(std::max(columns, name.size()), ' ');
  return out;
}

TEST(TrayMenu, EntriesInOrderWithTheirStartTexts) {
  auto menu = tray_menu();
  ASSERT_EQ(menu.size(), 12u);
  using K = MenuEntry::Kind;
  // Each tuple holds kind, text, id and enabled. Status and count lines are disabled items, shown
  // but not choosable, and only choosable items carry an id.
  const std::tuple<K, std::string, std::string, bool> expected[] = {
      {K::Item, "quor: Starting...", "", false},
      {K::Separator, "", "", true},
      {K::Item, "Active Servers: 0", "", false},
      {K::Item, "Calls Today: 0", "", false},
      {K::Item, "Blocked: 0", "", false},
      {K::Submenu, "What the icon colors mean", "", true},
      {K::Separator, "", "", true},
      {K::Item, "Open quor GUI...", "dashboard", true},
      {K::Submenu, "Settings", "", true},
      {K::Separator, "", "", true},
      {K::Item, "About quor", "about", true},
      {K::Item, "Quit quor", "quit", true},
  };
  for (size_t i = 0; i < menu.size(); ++i) {
    auto [kind, text, id, enabled] = expected[i];
    EXPECT_EQ(menu[i].kind, kind) << i;
    EXPECT_EQ(menu[i].text, text) << i;
    EXPECT_EQ(menu[i].id, id) << i;
    EXPECT_EQ(menu[i].enabled, enabled) << i;
  }
  // The path constants index the top-level list, so each must point at its matching entry.
  EXPECT_EQ(menu[kStatusItemPath[0]].text, "quor: Starting...");
  EXPECT_EQ(menu[kBlockedItemPath[0]].text, "Blocked: 0");
  // Entry 8 is Settings, and both of its items open the application.
  EXPECT_EQ(menu[8].children,
            (std::vector<MenuEntry>{MenuEntry::item("Bridge Connections...", "bridges"),
                                    MenuEntry::item("Security Policies...", "policies")}));
}

TEST(TrayMenu, LegendLinesFollowTheirColumns) {
  auto legend = tray_menu()[5].children;
  ASSERT_EQ(legend.size(), 16u);
  // Shim names are padded to 7 columns and non-shim names to 10, so the dashes line up within each
  // group; Teal becomes "Teal" plus three spaces.
  auto shim = [](std::string_view name, std::string_view meaning) {
    return "  " + pad(name, 7) + "-  " + std::string(meaning);
  };
  auto nonshim = [](std::string_view name, std::string_view meaning) {
    return "  " + pad(name, 10) + "-  " + std::string(meaning);
  };
  const std::string lines[] = {
      "The icon breathes between two states every 15s:",
      "",
      "Shim protection",
      shim("Teal", "All shims protected"),
      shim("Gold", "Partially protected"),
      shim("Red", "Not protected"),
      shim("Gray", "Not connected"),
      "",
      "Non-shim TEM",
      nonshim("Sky Blue", "No non-shim connections"),
      nonshim("Pink", "Non-shim, no TEM on"),
      nonshim("Lavender", "Partial TEM coverage"),
      nonshim("Purple", "Full TEM coverage"),
      "",
      "Fire Orange  -  Update available",
      "Bright Red flash  -  Tool call blocked",
  };
  for (size_t i = 0; i < legend.size(); ++i) {
    EXPECT_EQ(legend[i].text, lines[i]) << i;
    // An empty legend line must be a separator; every other line is a disabled item.
    EXPECT_EQ(legend[i].kind, lines[i].empty() ? MenuEntry::Kind::Separator : MenuEntry::Kind::Item) << i;
    if (!lines[i].empty()) {
      EXPECT_FALSE(legend[i].enabled) << i;
    }
    EXPECT_TRUE(legend[i].id.empty()) << i;
  }
}

TEST(TrayMenu, CommandsOfTheItems) {
  TrayTargets targets{"/opt/quor", "https://quor.invalid"};
  using K = MenuCommand::Kind;
  struct Case {
    std::string id;
    bool app_exists;
    MenuCommand command;
  };
  // Ids must match exactly: a capital letter, an empty id or a trailing space gives the default
  // Nothing command. Dashboard items fall back to the dashboard root when the folder is missing,
  // while About ignores the folder.
  const Case cases[] = {
      {"dashboard", true, {K::OpenApplication, "/opt/quor"}},
      {"bridges", true, {K::OpenApplication, "/opt/quor"}},
      {"policies", true, {K::OpenApplication, "/opt/quor"}},
      {"dashboard", false, {K::OpenUrl, "http://127.0.0.1:18400"}},
      {"bridges", false, {K::OpenUrl, "http://127.0.0.1:18400"}},
      {"policies", false, {K::OpenUrl, "http://127.0.0.1:18400"}},
      {"about", true, {K::OpenUrl, "https://quor.invalid"}},
      {"quit", false, {K::Quit, ""}},
      {"Quit", false, {}},
      {"", true, {}},
      {"dashboard ", true, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto exists = [&](const std::string& path) {
      asked.push_back(path);
      return c.app_exists;
    };
    EXPECT_EQ(menu_command(c.id, targets, exists), c.command) << c.id;
  }
}

TEST(TrayMenu, EventLoopOpensOncePerChoiceAndQuits) {
  testing::TempDir app;
  testing::RecordingOpener opener;
  MenuEventChannel events;
  TrayTargets targets{app.path(), "https://quor.invalid"};
  // Queued before the loop starts: a repeated choice opens twice, the unknown id opens nothing,
  // and the About after quit is never reached because quit closes the channel.
  for (const char* id : {"dashboard", "dashboard", "about", "nothing", "quit", "about"}) events.push(id);
  int quits = 0;
  std::thread loop([&] {
    menu_event_loop(events, opener, targets, [&] {
      ++quits;
      events.close();  // the real quit ends the process here
    });
  });
  loop.join();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"application " + app.path(), "application " + app.path(),
                                                       "url https://quor.invalid"}));
}

TEST(TrayMenu, MissingApplicationFolderOpensTheDashboardRoot) {
  testing::RecordingOpener opener;
  MenuEventChannel events;
  TrayTargets targets{"/nonexistent/quor-app", "https://quor.invalid"};
  events.push("policies");
  events.push("quit");
  // Runs on the test's own thread; the queued quit closes the channel, so the loop returns. The
  // real path check finds no folder, so the URL is opened.
  menu_event_loop(events, opener, targets, [&] { events.close(); });
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"url http://127.0.0.1:18400"});
}

}  // namespace
}  // namespace quor
