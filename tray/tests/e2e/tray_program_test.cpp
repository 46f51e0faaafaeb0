// The real quor-tray against the fake gateway on port 18400, seen through a
// test StatusNotifier host. Runs under scripts/desktop-session: a private
// network namespace, session bus and display per test.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/testing/eventually.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"
#include "desktop/build_settings.h"
#include "desktop/testing/fake_gateway.h"
#include "desktop/testing/status_notifier_host.h"
#include "tray/breathing.h"
#include "tray/gateway_client.h"
#include "tray/icon.h"
#include "tray/tray_menu.h"

namespace quor {
namespace {

using testing::FakeGateway;
using testing::HostMenuItem;

// Leaves out local_protected, remote_protected and total_calls, so they read as 0. The trailing
// underscore on protected_ keeps it apart from the keyword.
std::string status_json(int total, int protected_, int nonshim, int tem_on, int blocked) {
  return R"({"status":"running","tools_total":)" + std::to_string(total) +
         R"(,"tools_protected":)" + std::to_string(protected_) + R"(,"nonshim_total":)" +
         std::to_string(nonshim) + R"(,"nonshim_tem_on":)" + std::to_string(tem_on) +
         R"(,"blocked_calls":)" + std::to_string(blocked) + R"(,"reachable":true})";
}

// make_icon returns a Result; the dereference takes success for granted.
RgbaImage icon_of(Rgb color) { return *make_icon(color); }

// The dbusmenu id of the first entry with this text, anywhere in the tree.
int find_item(const HostMenuItem& root, std::string_view text) {
  for (const auto& c : root.children) {
    // A submenu never matches by its own text but is still searched. Because 0 means not found, an
    // entry whose id is 0 would look missing.
    if (c.text == text && c.kind != MenuEntry::Kind::Submenu) return c.dbus_id;
    if (int id = find_item(c, text)) return id;
  }
  return 0;
}

// Clears ids down through every level, so the menu comparison looks at texts, kinds and structure
// only.
std::vector<MenuEntry> without_ids(std::vector<MenuEntry> entries) {
  for (auto& e : entries) {
    e.id.clear();
    e.children = without_ids(std::move(e.children));
  }
  return entries;
}

// Children of `pid` that have ended and were not waited for.
int zombie_children(pid_t pid) {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  // Entries without a readable stat file, such as "." or a vanished process, fail the getline
  // below and are skipped.
  while (dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ..."; comm may hold spaces, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // In /proc/<pid>/stat, state 'Z' marks a process that has ended but has not been waited for.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state == 'Z')
      ++zombies;
  }
  ::closedir(proc);
  return zombies;
}

class TrayProgram : public ::testing::Test {
protected:
  // Links xdg-open into bin_, which path_ puts first on PATH, so what the tray opens shows up in
  // gateway_.commands().
  void SetUp() override { FakeGateway::link_programs(bin_, {"xdg-open"}); }

  void TearDown() override {
    // A tray left running by a failed test is killed and waited for, so it holds neither the port
    // nor the bus into the next test.
    if (tray_ && !tray_->exited()) {
      ::kill(tray_->pid(), SIGKILL);
      tray_->wait();
    }
  }

  // Starts the tray and waits for its item to register.
  void start_tray(const char* program = QUOR_TRAY_PATH) {
    SpawnOptions options;
    options.argv = {program};
    options.pipe_stdin = false;
    auto child = spawn_process(options);
    // A fatal assertion in a helper returns from the helper only; the test goes on with item_
    // empty, and its later checks fail.
    ASSERT_TRUE(child.ok()) << child.error().message();
    tray_ = std::move(*child);
    auto item = host_.wait_for_item();
    ASSERT_TRUE(item) << "the tray's item never registered";
    item_ = *item;
  }

  bool wait_for_tooltip(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return host_.wait_until([&] { return host_.tooltip(item_) == text; }, limit);
  }
  bool wait_for_icon(const RgbaImage& image) {
    return host_.wait_until([&] { return host_.icon(item_) == image; }, std::chrono::seconds(15));
  }
  HostMenuItem menu() {
    auto m = host_.menu(item_);
    EXPECT_TRUE(m);
    return m.value_or(HostMenuItem{});
  }
  // `answered`: the tray replies to the click (Quit may end it first).
  void click(std::string_view text, bool answered = true) {
    // The menu is read again on each click, so the ids are the ones the host shows now.
    int id = find_item(menu(), text);
    ASSERT_NE(id, 0) << text;
    bool replied = host_.click(item_, id);
    if (answered) {
      ASSERT_TRUE(replied) << text;
    }
  }
  // Quit, and the tray's standard output.
  std::string quit() {
    click("Quit quor", /*answered=*/false);
    // Waits up to 10000 ms and expects a clean exit with status 0 before the output pipe is read.
    auto status = tray_->wait_for(10000);
    EXPECT_EQ(status, std::optional<int>(0));
    auto out = read_all_fd(tray_->stdout_fd());
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : "";
  }

  // Members start in declaration order: home_ before bin_, which uses its path, and bin_ before
  // path_, which prepends it.
  testing::TempHome home_;
  std::string bin_ = home_.path() + "/bin";
  testing::ScopedEnv path_{"PATH", bin_ + ":" + std::getenv("PATH")};
  // Keeps escape codes out of the log so the plain text searches match; the test at the end of the
  // file sets it empty to get colour.
  testing::ScopedEnv no_color_{"NO_COLOR", "1"};
  FakeGateway gateway_;
  testing::StatusNotifierHost host_;
  std::optional<ChildProcess> tray_;
  std::string item_;
};

TEST_F(TrayProgram, ShowsTheGatewaysStateInIconTooltipAndMenu) {
  // Blocked calls rise at polls 1 and 2, then stay.
  std::string polls;
  // Blocked calls go 3, 4, 5 across polls 0, 1 and 2, so each of polls 1 and 2 is a rise.
  for (int blocked : {3, 4, 5})
    polls += std::string(polls.empty() ? "" : ", ") + R"({"json": )" + status_json(4, 4, 2, 1, blocked) + "}";
  gateway_.set_answers(R"({"/api/consumer/status": [)" + polls +
                       R"(], "/api/consumer/version": {"json": {"out_of_date": true}}})");
  ASSERT_TRUE(gateway_.start(18400));
  start_tray();

  EXPECT_EQ(host_.string_property(item_, "Id"), "quor-tray");
  EXPECT_EQ(host_.string_property(item_, "Menu"), "/MenuBar");
  EXPECT_TRUE(wait_for_tooltip(
      "quor: Update available\nYou are protected, but a newer quor exists. Update to stay best protected."));
  // Orange because the version answer says out_of_date, which takes the place of the breath.
  EXPECT_TRUE(wait_for_icon(icon_of(kFireOrange)));
  // A rise in blocked calls: a red flash, then orange again.
  EXPECT_TRUE(wait_for_icon(icon_of(kBrightRed)));
  EXPECT_TRUE(wait_for_icon(icon_of(kFireOrange)));
  // Entry 4 is the Blocked line; waiting for 5 means poll 2 has been applied.
  EXPECT_TRUE(host_.wait_until([&] { return menu().children.at(4).text == "Blocked: 5"; }));

  auto expected = without_ids(tray_menu());
  // Only entries 0, 2, 3 and 4 carry poll data; the others stay as tray_menu builds them.
  expected[0].text = "quor: Update available";
  expected[2].text = "Protected: 4 of 4 tools";
  expected[3].text = "Non-shim TEM: 1 of 2";
  expected[4].text = "Blocked: 5";
  std::vector<MenuEntry> shown;
  for (const auto& c : menu().children) shown.push_back(c.entry());
  EXPECT_EQ(shown, expected);

  auto status = gateway_.requests_to("/api/consumer/status");
  auto version = gateway_.requests_to("/api/consumer/version");
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0].bytes, kStatusRequest);
  // 73 bytes is the fixed status request, whose text gateway_client_test spells out.
  EXPECT_EQ(status[0].bytes.size(), 73u);
  // A status poll comes every 13 ticks of 150 ms, i.e. 1.95 s, so poll 30, the next one to ask,
  // would come only about 58.5 s in.
  ASSERT_EQ(version.size(), 1u);  // only status poll 0 asks
  EXPECT_EQ(version[0].bytes, kVersionRequest);
  EXPECT_EQ(version[0].bytes.size(), 74u);

  std::string out = quit();
  // The log line form is "<prefix> INFO quor_tray: <message>".
  EXPECT_NE(out.find(" INFO quor_tray: quor tray starting\n"), std::string::npos) << out;
}

TEST_F(TrayProgram, BreathesWhileUnreachableAndSilentOrOversizedAnswersFail) {
  start_tray();  // no gateway yet
  const std::string starting = "quor: Starting...\nThe quor service is not reachable yet.";
  EXPECT_TRUE(wait_for_tooltip(starting));
  auto m = menu();
  ASSERT_GE(m.children.size(), 5u);
  EXPECT_EQ(m.children[2].text, "Protected: 0 of 0 tools");
  EXPECT_EQ(m.children[3].text, "Non-shim TEM: 0 of 0");
  EXPECT_EQ(m.children[4].text, "Blocked: 0");
  // The icon is one of the breath's colours between Gray and Sky Blue.
  std::vector<RgbaImage> breath;
  std::set<std::tuple<int, int, int>> seen;
  // Samples 0 to 7.5 s every 5 ms (1501 samples) and keeps each distinct colour once as an icon
  // image.
  for (int ms = 0; ms <= 7500; ms += 5) {
    Rgb c = breathing_color(kGray, kSkyBlue, ms / 1000.0);
    if (seen.insert({c.r, c.g, c.b}).second) breath.push_back(icon_of(c));
  }
  auto shown = host_.icon(item_);
  ASSERT_TRUE(shown);
  EXPECT_NE(std::find(breath.begin(), breath.end(), *shown), breath.end());

  const std::string full = "quor: Fully Protected\nAll MCP servers are intercepted at the shim.";
  // Two of two tools protected and no non-shim servers give the Fully Protected text.
  const std::string answer = R"({"/api/consumer/status": {"json": )" + status_json(2, 2, 0, 0, 0);
  gateway_.set_answers(answer + "}}");
  ASSERT_TRUE(gateway_.start(18400));
  EXPECT_TRUE(wait_for_tooltip(full));

  // A gateway that accepts and never answers: the exchange gives up.
  gateway_.set_answers(R"({"/api/consumer/status": {"hang": true}})");
  // The hanging exchange fails, and the tray falls back to the unreachable text.
  EXPECT_TRUE(wait_for_tooltip(starting));
  gateway_.set_answers(answer + "}}");
  EXPECT_TRUE(wait_for_tooltip(full));
  // The same record followed by 5 MB of white space: too long to be read.
  gateway_.set_answers(answer + R"(, "pad": 5000000}})");
  EXPECT_TRUE(wait_for_tooltip(starting));
  quit();
}

TEST_F(TrayProgram, AnotherAccountsListenerOnThePortIsNotTheGateway) {
  if (!FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  gateway_.set_answers(R"({"/api/consumer/status": {"json": )" + status_json(2, 2, 0, 0, 0) + "}}");
  // The listener runs under another uid; the tray connects but must not send its request there.
  ASSERT_TRUE(gateway_.start(18400, FakeGateway::kOtherUid));
  start_tray();
  const std::string starting = "quor: Starting...\nThe quor service is not reachable yet.";
  EXPECT_TRUE(wait_for_tooltip(starting));
  // Polls went on (the connections came) but no request was sent on them.
  ASSERT_TRUE(testing::eventually([&] { return gateway_.requests().size() >= 2; }));
  EXPECT_TRUE(wait_for_tooltip(starting));
  // Each connection was recorded with empty bytes: accepted, but no request came over it.
  for (const auto& request : gateway_.requests()) EXPECT_EQ(request.bytes, "") << request.path;

  // Ours back, beside another account's [::]:18400 that takes no IPv4.
  FakeGateway theirs;
  // An IPv6-only listener on [::] leaves IPv4 port 18400 free for ours, and the tray must not use
  // it.
  ASSERT_TRUE(theirs.start(18400, FakeGateway::kOtherUid, FakeGateway::Listen::AnyV6Only));
  ASSERT_TRUE(gateway_.start(18400));
  EXPECT_TRUE(wait_for_tooltip("quor: Fully Protected\nAll MCP servers are intercepted at the shim."));
  EXPECT_TRUE(theirs.requests().empty());
  quit();
}

TEST_F(TrayProgram, MenuOpensTheDashboardAndAboutAndReapsWhatItStarted) {
  // With an application folder installed, Open runs its setup instead of xdg-open, as the last but
  // one test shows.
  if (path_exists(std::string(build_settings::app_dir))) GTEST_SKIP() << "an application folder is installed";
  ASSERT_TRUE(gateway_.start(18400));
  start_tray();
  click("Open quor GUI...");
  click("Bridge Connections...");
  click("Blocked: 0");  // disabled: nothing happens
  click("The icon breathes between two states every 15s:");
  click("About quor");
  // Four commands are awaited; those of program "quor" are set aside, leaving the xdg-open runs.
  ASSERT_TRUE(gateway_.wait_for_commands(4));
  std::vector<std::pair<std::string, Json>> runs;
  for (const auto& c : gateway_.commands())
    if (c.find("program")->as_string() != "quor") runs.emplace_back(c.find("program")->as_string(), *c.find("argv"));
  // The children record themselves in the order they get going.
  std::vector<std::string> urls;
  for (const auto& [program, argv] : runs) {
    EXPECT_EQ(program, "xdg-open");
    ASSERT_EQ(argv.as_array().size(), 1u);
    urls.push_back(argv.as_array()[0].as_string());
  }
  std::vector<std::string> expected{"http://127.0.0.1:18400", "http://127.0.0.1:18400",
                                    std::string(build_settings::product_site)};
  // Children record themselves as they start, which need not follow the click order, so both lists
  // are sorted.
  std::sort(urls.begin(), urls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
  // Each xdg-open run exits at once; no zombie left means the tray waited for every child it
  // started.
  EXPECT_TRUE(host_.wait_until([&] { return zombie_children(tray_->pid()) == 0; }));

  // Quit while a status exchange waits on a silent gateway.
  std::size_t asked = gateway_.requests_to("/api/consumer/status").size();
  gateway_.set_answers(R"({"/api/consumer/status": {"hang": true}})");
  // The request must be sent and unanswered before Quit, so the exit happens in the middle of an
  // exchange.
  ASSERT_TRUE(gateway_.wait_for_requests("/api/consumer/status", asked + 1));
  quit();
}

TEST_F(TrayProgram, OpenRunsTheApplicationFoldersSetup) {
  // Set but empty, NO_COLOR leaves colour on, so the log holds an escape sequence.
  testing::ScopedEnv empty_no_color("NO_COLOR", "");  // empty: colour stays on
  start_tray(QUOR_TRAY_TEST_APP_PATH);
  click("Security Policies...");
  ASSERT_TRUE(gateway_.wait_for_commands(1));
  auto run = gateway_.commands().at(0);
  EXPECT_EQ(run.find("program")->as_string(), "quor-setup");
  // The setup program runs with no arguments at all.
  EXPECT_EQ(*run.find("argv"), Json(JsonArray{}));
  std::string out = quit();
  EXPECT_NE(out.find("\x1b["), std::string::npos) << out;
  EXPECT_NE(out.find("quor tray starting"), std::string::npos) << out;
}

TEST_F(TrayProgram, WithoutASessionBusItStopsAtStartUp) {
  // The bus address names a socket that does not exist, so creating the tray icon fails and the
  // tray exits with status 1.
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.path() + "/no-bus");
  auto tray = testing::run_program({QUOR_TRAY_PATH});
  ASSERT_TRUE(tray.ok());
  EXPECT_EQ(tray->status, 1);
  const std::string& out = tray->out;
  EXPECT_NE(out.find(" ERROR quor_tray: create tray icon\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace quor
