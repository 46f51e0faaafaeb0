// The real quor-gui (test build) with the fake gateway's test dashboard and an
// HTTPS update server on loopback: what the dashboard's update actions fetch,
// the alerts a user sees (read and pressed through AT-SPI), and what reaches
// pkexec.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/sha256.h"
#include "gui/e2e/gui_session.h"
#include "gui/tests/appcast_signer.h"
#include "gui/tests/debian_package.h"
#include "tests/update/update_test_rig.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::AppcastSigner;
using testing::GuiSession;
using testing::InstallStandIns;
using testing::read_all;
using testing::UpdateTestServer;
using testing::write_file;

const std::string kPackage = testing::debian_package("quor", "2.0.0");

class UpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No check at start: only the page's actions ask.
    fs::create_directories(session.home() + "/.config/quor");
    write_file(session.home() + "/.config/quor/settings.json", R"({"quor.autoUpdateEnabled": false})");
    server.put("/pkg/quor-2.0.0.deb", kPackage);
    server.put("/pkg/chosen-by-the-page.deb", "a package no appcast names");
    session.provideFrontEnd();
    session.serveDashboard();
    // The root side of the installation, in the application folder.
    fs::create_directories(session.appDir() + "/libexec");
    fs::create_symlink(standIns.install_program(), session.appDir() + "/libexec/quor-update-install");
    ASSERT_TRUE(session.gateway.start(18400));
    session.launch({"QUOR_TEST_UPDATE_HOST=" + server.host(), "QUOR_TEST_APPCAST_KEY=" + signer.public_key_base64(),
                    "QUOR_TEST_UPDATE_CA=" + server.ca_file(), "XDG_CACHE_HOME=" + session.home() + "/.cache"});
    ASSERT_TRUE(session.waitForReport("loaded")) << "the dashboard did not load";
  }

  // A signed appcast for 2.0.0 whose package is /pkg/quor-2.0.0.deb.
  void publish(const AppcastSigner& by) {
    std::string url = "https://" + server.host() + "/pkg/quor-2.0.0.deb";
    server.put("/releases/appcast.json",
               to_json(by.document("2.0.0", url, sha256_hex(kPackage), {"Signed updates", "Fewer prompts"})));
  }
  std::vector<Json> post(const std::string& body) { return session.post({body}); }

  // The labels of the open alert: its message and its informative text.
  std::vector<std::string> alertLabels(const std::string& message) {
    std::vector<std::string> texts;
    testing::eventually(
        [&] {
          texts.clear();
          for (const Json& n : session.accessibles(true))
            if (*n.find("role") == Json("label")) texts.push_back(n.find("name")->as_string());
          return !texts.empty() && texts.front() == message;
        },
        std::chrono::seconds(30));
    return texts;
  }

  // Download folders left in the cache folder (which WebKit shares).
  size_t privateFolders() {
    size_t count = 0;
    if (fs::exists(session.home() + "/.cache"))
      for (const auto& e : fs::directory_iterator(session.home() + "/.cache"))
        count += e.path().filename().string().starts_with("quor-update-");
    return count;
  }

  GuiSession session;
  UpdateTestServer server;
  InstallStandIns standIns;
  AppcastSigner signer;
};

TEST_F(UpdateProgramTest, TheDashboardsUpdateNeverFetchesTheAddressThePageChose) {
  const std::string chosen =
      R"({"action":"update","url":"https://)" + server.host() + R"(/pkg/chosen-by-the-page.deb"})";
  // No verified release: nothing is downloaded at all.
  publish(AppcastSigner(0x07));
  post(chosen);
  ASSERT_TRUE(session.waitForLogLine("[quor-gui] appcast signature INVALID - ignoring update"));
  EXPECT_EQ(server.requests(), "GET /releases/appcast.json HTTP/1.1\n");

  // A verified release: its own package, checked, is what pkexec installs.
  publish(signer);
  post(chosen);
  EXPECT_EQ(alertLabels("Update installed"),
            (std::vector<std::string>{"Update installed",
                                      "quor has been updated. A restart is required to finish. Restart now?"}));
  session.screenshot("update-installed");
  std::string args = standIns.args("pkexec");
  EXPECT_EQ(args.rfind(session.appDir() + "/libexec/quor-update-install\n" + session.home() + "/.cache/quor-update-", 0),
            0u)
      << args;
  EXPECT_EQ(standIns.dpkg_sha256(), sha256_hex(kPackage) + "\n");
  EXPECT_TRUE(session.press("push button", "Later", true));
  EXPECT_EQ(server.requests(),
            "GET /releases/appcast.json HTTP/1.1\nGET /releases/appcast.json HTTP/1.1\nGET /pkg/quor-2.0.0.deb HTTP/1.1\n");
  EXPECT_EQ(standIns.args("systemctl"), "");
  EXPECT_FALSE(fs::exists(session.home() + "/Downloads/quor-latest.deb"));
  EXPECT_EQ(privateFolders(), 0u);
}

TEST_F(UpdateProgramTest, ACheckOffersTheReleaseAndACancelledInstallationOpensTheDownloadsCopy) {
  publish(signer);
  standIns.set_pkexec_status(126);  // the user dismissed the password prompt

  // "getReleaseInfo" only reports.
  post(R"({"action":"getReleaseInfo"})");
  auto info = session.waitForReports(
      0, [](const Json& r) { return r.find("event") && *r.find("event") == Json("releaseInfo"); }, 1);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(to_json(info[0]), R"({"event":"releaseInfo","detail":{"version":"2.0.0","notes":["Signed updates",)"
                            R"("Fewer prompts"],"updateAvailable":true,"currentVersion":"1.10.21"}})");

  post(R"({"action":"checkForUpdate"})");
  EXPECT_EQ(alertLabels("Update available: quor 2.0.0"),
            (std::vector<std::string>{
                "Update available: quor 2.0.0",
                "A newer, signed and notarized version of quor is available. Keeping quor current keeps your agent "
                "protection up to date.\n\nIn this release:\n  \u2022 Signed updates\n  \u2022 Fewer prompts\n\n"
                "Install now?"}));
  session.screenshot("update-available");
  ASSERT_TRUE(session.press("push button", "Install Update", true));

  const std::string copy = session.home() + "/Downloads/quor-latest.deb";
  EXPECT_TRUE(testing::eventually(
      [&] {
        for (const Json& c : session.gateway.commands())
          if (*c.find("program") == Json("xdg-open") && *c.find("argv") == Json(JsonArray{Json(copy)})) return true;
        return false;
      },
      std::chrono::seconds(30)))
      << "the package was not opened for a manual installation";
  EXPECT_EQ(read_all(copy), kPackage);
  EXPECT_EQ(privateFolders(), 0u);
  // No alert for a cancelled installation.
  for (const Json& n : session.accessibles(true))
    EXPECT_NE(*n.find("role"), Json("label")) << to_json(n);
}

}  // namespace
}  // namespace quor
