// quor-gui's status-bar item, start at login and the old tray's retirement,
// in the real program (its test build) under the test's display and bus: the
// item read through a test StatusNotifier host, `systemctl` a recording
// stand-in, the fake gateway coming and going.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/unique_fd.h"
#include "desktop/testing/fake_gateway.h"
#include "desktop/testing/status_notifier_host.h"
#include "gui/e2e/gui_session.h"
#include "gui/launch_agent_files.h"
#include "gui/linux/status_bar_icon.h"
#include "gui/status_bar_menu.h"

namespace quor {
namespace {

using testing::FakeGateway;
using testing::GuiSession;
using testing::HostMenuItem;
using testing::StatusNotifierHost;
using testing::TempDir;

// The tooltip shown while the gateway answers as this account's own service.
constexpr const char* kHealthy = "quor: Protected and current. Your MCP tool calls are being intercepted at the shim.";
constexpr const char* kNotConnected =
    "quor: Not connected. The quor service is not reachable, so you are not protected right now.";

// Clears each id, so a menu read from the host can be compared with the program's own entries on
// everything else.
std::vector<MenuEntry> withoutIds(std::vector<MenuEntry> entries) {
  for (MenuEntry& e : entries) e.id.clear();
  return entries;
}

bool exists(const std::string& path) {
  struct stat st{};
  // Uses lstat, so a symlink counts even when its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

// The image as a PNG in $QUOR_SCREENSHOT_DIR, for review.
void keepImage(const RgbaImage& image, const std::string& name) {
  const char* dir = std::getenv("QUOR_SCREENSHOT_DIR");
  // Does nothing when the variable is unset or the image is empty.
  if (!dir || image.width == 0) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      std::uint32_t a = p[3];
      // Cairo's ARGB32 format stores one native-endian 32-bit word per pixel, with each colour
      // premultiplied by alpha. For example, RGBA (255, 0, 0, 128) gives alpha 128 and red
      // 255*128/255 = 128, so the word is 0x80800000.
      std::uint32_t v = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
      // Each row starts at cairo's stride, which can be larger than width*4.
      std::memcpy(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, &v, 4);
    }
  }
  // mark_dirty tells cairo its pixel data was written directly before the PNG is encoded.
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(s);
}

class StatusBarProgram : public ::testing::Test {
 protected:
  void SetUp() override { FakeGateway::link_programs(tools.path(), {"systemctl"}); }

  void launch() {
    session.launch({"QUOR_TEST_SYSTEMCTL=" + tools / "systemctl"});
    auto found = host.wait_for_item(std::chrono::seconds(20));
    ASSERT_TRUE(found) << "the status-bar item never registered";
    item = *found;
  }
  std::string home() { return session.home(); }
  std::string unitFile() { return home() + "/.config/systemd/user/com.quor.gateway.service"; }
  // A menu that cannot be read becomes an empty one, so row() answers "" for any index.
  HostMenuItem menu() { return host.menu(item).value_or(HostMenuItem{}); }
  std::string row(size_t index) {
    HostMenuItem m = menu();
    return index < m.children.size() ? m.children[index].text : "";
  }
  bool waitForRow(size_t index, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(15)) {
    return host.wait_until([&] { return row(index) == text; }, limit);
  }
  bool waitForLook(const StatusColor& color, const char* tooltip) {
    // The expected icon is drawn with the program's own drawing code and compared pixel for pixel,
    // together with the tooltip.
    RgbaImage image = drawStatusIcon(color);
    return host.wait_until([&] { return host.icon(item) == image && host.tooltip(item) == tooltip; },
                           std::chrono::seconds(15));
  }
  void click(size_t index) {
    HostMenuItem m = menu();
    ASSERT_LT(index, m.children.size());
    // Clicks are sent by the entry's D-Bus id, not by its position.
    host.click(item, m.children[index].dbus_id);
  }
  // The stand-in's runs, as "systemctl <args>".
  std::vector<std::string> systemctlRuns() {
    std::vector<std::string> out;
    for (const Json& c : session.gateway.commands()) {
      if (*c.find("program") != Json("systemctl")) continue;
      std::string line = "systemctl";
      // Each recorded argv becomes one string, e.g. "systemctl --user daemon-reload".
      for (const Json& a : c.find("argv")->as_array()) line += " " + a.as_string();
      out.push_back(line);
    }
    return out;
  }

  GuiSession session;
  TempDir tools{"quor-stand-ins"};
  StatusNotifierHost host;
  std::string item;
};

TEST_F(StatusBarProgram, HealthColourTooltipAndStatusLineFollowTheGateway) {
  launch();
  // No gateway runs yet, so the item starts grey with the not-connected tooltip; row 1 is the
  // status line.
  EXPECT_TRUE(waitForLook(kNotConnectedGrey, kNotConnected));
  EXPECT_TRUE(waitForRow(1, "Status: Not Connected"));
  keepImage(*host.icon(item), "item-not-connected");

  ASSERT_TRUE(session.gateway.start(18400));
  EXPECT_TRUE(waitForLook(kProtectedTeal, kHealthy)) << "the gateway came up";
  EXPECT_TRUE(waitForRow(1, "Status: Protected & current"));
  keepImage(*host.icon(item), "item-protected");

  session.gateway.stop();
  EXPECT_TRUE(waitForLook(kNotConnectedGrey, kNotConnected)) << "the gateway went";
  EXPECT_TRUE(waitForRow(1, "Status: Not Connected"));
}

TEST_F(StatusBarProgram, AnotherAccountsListenerIsNotConnectedNeverProtected) {
  if (!testing::FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  // The listener on the port belongs to another uid, and the program must not take it for its own
  // gateway.
  ASSERT_TRUE(session.gateway.start(18400, testing::FakeGateway::kOtherUid));
  launch();
  // Its probes reached the port (the launch's and the item's) and asked nothing.
  ASSERT_TRUE(testing::eventually([&] { return session.gateway.requests().size() >= 3; }, std::chrono::seconds(30)));
  EXPECT_TRUE(waitForLook(kNotConnectedGrey, kNotConnected));
  EXPECT_TRUE(waitForRow(1, "Status: Not Connected"));
  // Every request arrived with an empty body.
  for (const auto& request : session.gateway.requests()) EXPECT_EQ(request.bytes, "") << request.path;

  // A gateway on the same port under this account turns the item teal.
  ASSERT_TRUE(session.gateway.start(18400));
  EXPECT_TRUE(waitForLook(kProtectedTeal, kHealthy)) << "our own gateway came up";
}

TEST_F(StatusBarProgram, TheMenuAndItsSwitchAfterInstallAndRemoval) {
  ASSERT_TRUE(session.gateway.start(18400));
  session.provideFrontEnd();
  session.serveDashboard();
  launch();
  EXPECT_TRUE(waitForRow(1, "Status: Protected & current"));
  // The service was installed at launch; the first check shows it.
  EXPECT_TRUE(waitForRow(10, "Disable Start on Login"));
  ASSERT_TRUE(exists(unitFile()));
  HostMenuItem m = menu();
  std::vector<MenuEntry> shown;
  for (const HostMenuItem& c : m.children) shown.push_back(c.entry());
  std::vector<MenuEntry> expected = withoutIds(statusBarMenu(true).entries);
  // Only the status row's text differs from the program's menu for the installed case.
  expected[1].text = "Status: Protected & current";
  EXPECT_EQ(shown, expected);

  click(10);
  EXPECT_TRUE(waitForRow(10, "Enable Start on Login"));
  EXPECT_FALSE(exists(unitFile()));
  click(10);
  EXPECT_TRUE(waitForRow(10, "Disable Start on Login"));
  EXPECT_TRUE(exists(unitFile()));
  // The first two runs come from the install at launch, the next two from disabling, and the last
  // two from enabling again. daemon-reload follows the unit file's removal and comes before
  // enabling.
  EXPECT_EQ(systemctlRuns(), (std::vector<std::string>{
                                 "systemctl --user daemon-reload",
                                 "systemctl --user enable --now com.quor.gateway.service",
                                 "systemctl --user disable --now com.quor.gateway.service",
                                 "systemctl --user daemon-reload",
                                 "systemctl --user daemon-reload",
                                 "systemctl --user enable --now com.quor.gateway.service",
                             }));
  // A gateway that was running already is never stopped.
  for (const std::string& line : session.logLines()) EXPECT_FALSE(line.starts_with("[quor-gui] Stopping gateway"));

  click(12);  // "Quit quor"
  // Row 12, "Quit quor", ends the program with status 0.
  EXPECT_EQ(session.waitForExit(), 0);
}

TEST_F(StatusBarProgram, FirstLaunchInstallsTheServiceAndStopsItsOwnGatewayChild) {
  session.provideFrontEnd();
  session.serveDashboard();
  launch();
  // With no gateway running, the program starts one as a child. After the service is loaded, the
  // next log line must be that child being stopped.
  ASSERT_TRUE(session.waitForLogLine("[quor-gui] LaunchAgent loaded"));
  auto lines = session.logLines();
  auto loaded = std::find(lines.begin(), lines.end(), "[quor-gui] LaunchAgent loaded");
  ASSERT_NE(loaded + 1, lines.end());
  EXPECT_TRUE(loaded[1].starts_with("[quor-gui] Stopping gateway (PID ")) << loaded[1];
  auto unit = read_file(unitFile());
  ASSERT_TRUE(unit);
  EXPECT_NE(unit->find("ExecStart=\""), std::string::npos);
  // The unit starts a quoted program path ending in /quor, on port 18400.
  EXPECT_NE(unit->find("/quor\" start --port 18400\n"), std::string::npos);
  // The application's own login entry, once.
  auto entry = read_file(home() + "/.config/autostart/com.quor.gui.desktop");
  ASSERT_TRUE(entry);
  // The autostart entry is exactly what appAutostartEntry builds for this application folder.
  EXPECT_EQ(*entry, *appAutostartEntry(session.appDir()));
  // Our child is gone from the port: a fresh service can take it.
  EXPECT_TRUE(testing::eventually(
      [&] {
        FakeGateway probe;
        // A fresh fake gateway that can bind 18400 shows the child let go of the port; each try
        // builds and drops its own probe.
        return probe.start(18400);
      },
      std::chrono::seconds(10)));
}

TEST_F(StatusBarProgram, AFailingServiceStartKeepsOurGatewayAndIsLogged) {
  session.provideFrontEnd();
  session.serveDashboard();
  session.gateway.set_front_end(R"({"systemctl --user enable --now com.quor.gateway.service": {"exit": 4}})");
  launch();
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] " + tools / "systemctl" +
                                     " --user enable --now com.quor.gateway.service failed with status 4"));
  EXPECT_TRUE(session.waitForReport("loaded")) << "our own gateway serves the dashboard";
  // After the failed start there is no unit file, the switch offers Enable, and the program's own
  // gateway is never stopped.
  EXPECT_FALSE(exists(unitFile()));
  EXPECT_TRUE(waitForRow(10, "Enable Start on Login"));
  for (const std::string& line : session.logLines()) EXPECT_FALSE(line.starts_with("[quor-gui] Stopping gateway"));
}

TEST_F(StatusBarProgram, TheOldTrayIsRetiredAndADecoyThatNamesItSurvives) {
  std::string tray = session.appDir() + "/bin/quor-tray";
  std::filesystem::create_directories(session.appDir() + "/bin");
  // A copy of sleep named quor-tray plays the old tray, and an autostart entry launches it.
  std::filesystem::copy_file("/bin/sleep", tray);
  std::string entry = home() + "/.config/autostart/local.quor.tray.desktop";
  std::filesystem::create_directories(home() + "/.config/autostart");
  std::ofstream(entry) << "[Desktop Entry]\nExec=" << tray << "\n";

  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto start = [&](std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.pipe_stdin = false;
    options.stdout_fd = null.get();
    auto child = spawn_process(options);
    EXPECT_TRUE(child);
    return child ? std::move(*child) : ChildProcess();
  };
  // Runs for 120 seconds unless the program ends it.
  ChildProcess old = start({tray, "120"});
  // tail's command line names the tray's path without being the tray, so it must survive.
  ChildProcess decoy = start({"/usr/bin/tail", "-f", tray});
  ASSERT_GT(old.pid(), 0);
  ASSERT_GT(decoy.pid(), 0);

  launch();
  // The old tray must end within the limit, and its autostart entry must be gone.
  EXPECT_TRUE(old.wait_for(20000)) << "the tray still runs";
  EXPECT_FALSE(exists(entry));
  EXPECT_FALSE(decoy.try_wait()) << "the decoy was ended";
  ::kill(decoy.pid(), SIGKILL);
  decoy.wait();
  // The old tray is killed only if it did not end on its own.
  if (!old.exited()) {
    ::kill(old.pid(), SIGKILL);
    old.wait();
  }
}

}  // namespace
}  // namespace quor
