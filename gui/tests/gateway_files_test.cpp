/*
 * Tests the files quor-gui writes itself. open_gateway_log truncates an existing regular file or
 * creates a new one, leaving it owner-only. It refuses symlinks, dangling links, second hard
 * links, FIFOs and directories. installDashboardPage copies the application's page over
 * ~/.quor/www/index.html on each call and reports through the GUI log. errorPageHtml escapes a
 * message into a fixed page.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "base/file_read.h"
#include "gui/dashboard_page.h"
#include "gui/error_page.h"
#include "gui/gateway_log.h"
#include "gui/tests/gui_test_support.h"

namespace quor {
namespace {

using testing::CapturedGuiLog;
using testing::TempDir;
using testing::TempHome;

// Replaces the whole contents of path with text.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(GatewayLog, ANewOrOwnFileIsEmptiedAndPrivate) {
  TempDir dir;
  std::string path = dir / "quor-gateway.log";
  // The file starts at 0644, so the test shows that opening narrows an existing file to 0600, not
  // only new ones.
  write_text(path, "old output\n");
  ::chmod(path.c_str(), 0644);
  auto fd = open_gateway_log(path);
  ASSERT_TRUE(fd) << fd.error().message();
  ASSERT_EQ(::write(fd->get(), "new\n", 4), 4);
  // Only the new bytes remain, so the old output was truncated on open.
  EXPECT_EQ(*read_file(path), "new\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string fresh = dir / "fresh.log";
  ASSERT_TRUE(open_gateway_log(fresh));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each planted path would send writes somewhere else: a symlink to a real file, a symlink to a
// missing target, a second hard link, a FIFO and a directory.
TEST(GatewayLog, PlantedLinksFifosAndSecondNamesAreRefused) {
  TempDir dir;
  std::string victim = dir / "victim";
  write_text(victim, "precious");

  std::string link = dir / "link.log";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  std::string dangling = dir / "dangling.log";
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
  std::string hard = dir / "hard.log";
  ASSERT_EQ(::link(victim.c_str(), hard.c_str()), 0);
  std::string fifo = dir / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = dir / "folder.log";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

  for (const std::string& path : {link, dangling, hard, fifo, folder}) EXPECT_FALSE(open_gateway_log(path)) << path;
  // The victim keeps its contents and the dangling link's target was never created, so none of the
  // refused opens wrote through.
  EXPECT_EQ(*read_file(victim), "precious");
  struct stat st{};
  EXPECT_NE(::stat((dir / "nowhere").c_str(), &st), 0);
}

TEST(DashboardPage, TheApplicationsCopyReplacesThePageFile) {
  TempHome home;
  TempDir app;
  ASSERT_EQ(::mkdir((app / "share").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((app / "share/www").c_str(), 0755), 0);
  // The share/www folders are made above so the resource file can be written at the derived path.
  std::string resource = dashboardPageResource(app.path());
  EXPECT_EQ(resource, app.path() + "/share/www/index.html");
  write_text(resource, "<html>v2</html>");
  std::string target = dashboardPageTarget(home.path());
  EXPECT_EQ(target, home.path() + "/.quor/www/index.html");

  CapturedGuiLog log;
  installDashboardPage(resource, target);  // ~/.quor is created
  EXPECT_EQ(*read_file(target), "<html>v2</html>");
  // A local edit is overwritten by the next install, so the page always matches the application's
  // copy.
  write_text(target, "<html>edited</html>");
  installDashboardPage(resource, target);
  EXPECT_EQ(*read_file(target), "<html>v2</html>");
  // One log line per install, each naming the target.
  EXPECT_EQ(log.lines(), std::vector<std::string>(2, "[quor-gui] Installed dashboard HTML to " + target));
}

TEST(DashboardPage, WithoutTheResourceNothingIsWrittenOrLogged) {
  TempHome home;
  std::string target = dashboardPageTarget(home.path());
  CapturedGuiLog log;
  // A missing resource is not an error. No file is made, a file already there is kept, and nothing
  // is logged.
  installDashboardPage(home.path() + "/no-app/share/www/index.html", target);
  struct stat st{};
  EXPECT_NE(::stat(target.c_str(), &st), 0);
  write_text(target, "kept");
  installDashboardPage(home.path() + "/no-app/share/www/index.html", target);
  EXPECT_EQ(*read_file(target), "kept");
  EXPECT_TRUE(log.lines().empty());
}

TEST(DashboardPage, FailuresAreLoggedWithTheirCause) {
  TempHome home;
  TempDir app;
  std::string resource = app / "index.html";
  write_text(resource, "page");
  // ~/.quor is a file, so the folder cannot be made.
  write_text(home.quor(), "");
  CapturedGuiLog log;
  installDashboardPage(resource, dashboardPageTarget(home.path()));
  ASSERT_EQ(log.lines().size(), 1u);
  // The cause follows the fixed prefix; its wording comes from the OS and is not pinned.
  EXPECT_TRUE(log.lines()[0].starts_with("[quor-gui] Failed to install HTML: ")) << log.lines()[0];
}

TEST(ErrorPage, TheMessageSitsBetweenTheFixedHeadAndTail) {
  // The fixed message appears as a paragraph under the fixed heading, followed by the manual-start
  // hint and the retry button.
  std::string page = errorPageHtml(kGatewayFailedToStartMessage);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html><head><style>\n"));
  EXPECT_NE(page.find("<h1>Gateway Not Available</h1>\n<p>Gateway failed to start. Check /tmp/quor-gateway.log for "
                      "details.</p>\n<p style=\"margin-top: 12px;\">Try running <code>quor start --port 18400</code> "
                      "manually, then relaunch the app.</p>\n<button class=\"retry\" "
                      "onclick=\"location.reload()\">Retry Connection</button>"),
            std::string::npos);
  // Markup in a message stays text.
  EXPECT_NE(errorPageHtml("<b>&\"'").find("<p>&lt;b&gt;&amp;&quot;&#39;</p>"), std::string::npos);
  EXPECT_EQ(page.find("webkit"), std::string::npos);
}

}  // namespace
}  // namespace quor
