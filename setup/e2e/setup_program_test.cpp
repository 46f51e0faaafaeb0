// The real quor-setup on a virtual display, in a private network namespace
// and with private, empty folders mounted over /usr/local/bin and the
// application folder (setup/e2e/private-install-dirs), so nothing of the
// machine's own is read or written. The fake gateway stands in for the
// gateway and its front end; what the window shows is read through AT-SPI.
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"
#include "desktop/build_settings.h"
#include "desktop/testing/fake_gateway.h"
#include "setup/e2e/leftover_processes.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeGateway;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using testing::end_processes_of;
using testing::run_program_status;

constexpr long kTmpfsMagic = 0x01021994;
const std::string kAppDir(build_settings::app_dir);

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool on_private_tmpfs(const std::string& path) {
  struct statfs st{};
  return ::statfs(path.c_str(), &st) == 0 && st.f_type == kTmpfsMagic;
}

// What quor-setup's window shows, through setup/e2e/setup_atspi.py.
bool window_shows(const std::string& text, int seconds = 30) {
  return run_program_status({"/usr/bin/python3", QUOR_SETUP_ATSPI, "wait", text, std::to_string(seconds)}) == 0;
}
bool press(const std::string& button) {
  return run_program_status({"/usr/bin/python3", QUOR_SETUP_ATSPI, "press", button, "20"}) == 0;
}

// Screenshots for a reviewer, when QUOR_SETUP_SCREENSHOTS names a folder.
void screenshot(const std::string& name) {
  const char* dir = std::getenv("QUOR_SETUP_SCREENSHOTS");
  if (dir == nullptr || *dir == '\0') return;
  // The page is read before it is painted; give the paint a moment.
  std::this_thread::sleep_for(1500ms);
  run_program_status({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
}

class SetupProgram : public ::testing::Test {
 protected:
  TempHome home_;
  FakeGateway gateway_;  // its folder is in QUOR_FAKE_GATEWAY_DIR from here on
  TempDir fake_bin_{"quor-setup-bin"};
  std::optional<ChildProcess> setup_;
  const std::string front_end_ = "/usr/local/bin/quor";

  void SetUp() override {
    // Never the machine's own folders: only the private ones of the wrapper.
    ASSERT_TRUE(std::getenv("QUOR_PRIVATE_INSTALL_DIRS") && on_private_tmpfs("/usr/local/bin") &&
                on_private_tmpfs(fs::path(kAppDir).parent_path()))
        << "run through setup/e2e/private-install-dirs";
    ASSERT_EQ(run_program_status({"/usr/bin/python3", QUOR_SETUP_ATSPI, "display", "20"}), 0)
        << "the virtual display takes no client";
    // The accessibility bus is started before the program, not while it
    // opens the display.
    ASSERT_EQ(run_program_status({"/usr/bin/python3", QUOR_SETUP_ATSPI, "texts"}), 0);
    for (const std::string& dir : {std::string("/usr/local/bin"), kAppDir + "/bin", kAppDir + "/share"}) {
      for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }
    // The application folder's front end and quor-gui: the fake, which
    // records each run.
    FakeGateway::link_programs(kAppDir + "/share", {"quor"});
    FakeGateway::link_programs(kAppDir + "/bin", {"quor-gui"});
    FakeGateway::link_programs(fake_bin_.path(), {"pkexec"});
    fs::create_directories(home_.path() + "/Downloads/sub");
    for (const char* name : {"quor-latest.deb", "QUOR-OLD.DEB", "setup-quor.deb", "sub/quor-latest.deb"})
      std::ofstream(home_.path() + "/Downloads/" + name) << "package";
  }

  void TearDown() override {
    if (setup_ && !setup_->exited()) {
      ::kill(setup_->pid(), SIGTERM);
      setup_->wait();
    }
    end_processes_of(gateway_.state_dir());
  }

  void start_setup() {
    SpawnOptions o;
    o.argv = {QUOR_SETUP_PROGRAM};
    o.pipe_stdin = false;
    o.pipe_stdout = false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string var = *e;
      if (var.rfind("PATH=", 0) == 0 || var.rfind("NO_AT_BRIDGE=", 0) == 0) continue;
      env.push_back(var);
    }
    env.push_back("PATH=" + fake_bin_.path() + ":/usr/bin:/bin");
    env.push_back("NO_AT_BRIDGE=0");
    o.env = env;
    auto child = spawn_process(o);
    ASSERT_TRUE(child.ok()) << child.error().message();
    setup_ = std::move(*child);
  }

  std::vector<std::string> runs_of(const std::string& program) {
    std::vector<std::string> out;
    for (const Json& c : gateway_.commands()) {
      if (c.find("program")->as_string() != program) continue;
      std::string line;
      for (const Json& a : c.find("argv")->as_array()) line += (line.empty() ? "" : " ") + a.as_string();
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> downloads() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_.path() + "/Downloads")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SetupProgram, FirstRunInstallsInitsStartsTheGatewayAndHandsOver) {
  // The gateway answers "not yet" a few times before it is up.
  gateway_.set_answers(R"({"/api/consumer/status": [{"status": 503}, {"status": 503}, {"status": 503},
                          {"status": 503}, {"status": 503}, {"status": 200, "json": {}}]})");
  start_setup();
  ASSERT_TRUE(window_shows("Starting Gateway"));
  EXPECT_TRUE(window_shows("Initializing the security perimeter..."));
  screenshot("setup-starting");
  // The application folder's front end, copied with mode 0755, and its init.
  EXPECT_EQ(slurp(front_end_), slurp(FakeGateway::script_path()));
  struct stat st{};
  ASSERT_EQ(::lstat(front_end_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_directory(home_.quor()));
  EXPECT_TRUE(runs_of("pkexec").empty());

  ASSERT_TRUE(window_shows("You're Protected"));
  EXPECT_TRUE(window_shows("quor is active and protecting your machine."));
  screenshot("setup-protected");
  EXPECT_EQ(runs_of("quor"), (std::vector<std::string>{"init", "start --port 18400"}));
  // The gateway started by setup answered the probes: 503 counted as down.
  EXPECT_GE(gateway_.requests_to("/api/consumer/status").size(), 6u);

  ASSERT_TRUE(press("Get Started"));
  EXPECT_EQ(setup_->wait_for(10000), 0);
  // quor-gui (the fake) notes its run on its own time.
  EXPECT_TRUE(gateway_.wait_for_commands(3));
  EXPECT_EQ(runs_of("quor-gui"), std::vector<std::string>{""});
  // Installers at the top went to the Trash; the rest stayed.
  EXPECT_EQ(downloads(), (std::vector<std::string>{"setup-quor.deb", "sub"}));
  EXPECT_TRUE(fs::exists(home_.path() + "/.local/share/Trash/files/quor-latest.deb"));
  EXPECT_TRUE(fs::exists(home_.path() + "/Downloads/sub/quor-latest.deb"));
}

TEST_F(SetupProgram, CompleteSetupHandsOverWithoutAWindow) {
  std::ofstream(front_end_) << "#!/bin/sh\nexit 0\n";
  fs::permissions(front_end_, fs::perms(0755));
  fs::create_directory(home_.quor());
  start_setup();
  EXPECT_EQ(setup_->wait_for(10000), 0);
  EXPECT_TRUE(gateway_.wait_for_commands(1));
  EXPECT_EQ(runs_of("quor-gui"), std::vector<std::string>{""});
  EXPECT_TRUE(runs_of("quor").empty());
  EXPECT_EQ(slurp(front_end_), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(downloads().size(), 4u);
}

TEST_F(SetupProgram, MissingFrontEndIsInstalledAgainAndClosingEndsWithoutHandOver) {
  fs::create_directory(home_.quor());
  gateway_.set_answers(R"({"/api/consumer/status": {"status": 503}})");
  start_setup();
  ASSERT_TRUE(window_shows("Starting Gateway"));
  // The main menu's three menus.
  for (const char* item : {"About quor", "Hide quor", "Quit quor", "Select All", "Minimize"})
    EXPECT_TRUE(window_shows(item, 5)) << item;
  EXPECT_EQ(slurp(front_end_), slurp(FakeGateway::script_path()));
  auto runs = runs_of("quor");
  EXPECT_EQ(std::find(runs.begin(), runs.end(), "init"), runs.end());  // the data directory exists
  ASSERT_TRUE(press("Close"));
  EXPECT_EQ(setup_->wait_for(10000), 0);
  EXPECT_TRUE(runs_of("quor-gui").empty());
  EXPECT_EQ(downloads().size(), 4u);
}

TEST_F(SetupProgram, WithoutAFrontEndTheStartFailsWithTheSupportText) {
  fs::remove(kAppDir + "/share/quor");
  start_setup();
  ASSERT_TRUE(window_shows("Starting Gateway"));
  // 24 attempts of half a second, each refused at once.
  ASSERT_TRUE(window_shows("The quor protection service could not start. Please restart your Mac and open quor "
                           "again - if this keeps happening, contact " +
                               std::string(build_settings::support_email) + ".",
                           40));
  screenshot("setup-failed");
  EXPECT_FALSE(fs::exists(front_end_));
  EXPECT_TRUE(window_shows("Starting Gateway", 1));
  EXPECT_TRUE(gateway_.commands().empty());
}

TEST_F(SetupProgram, AFolderWeMayNotWriteAsksForTheAdministratorsInstaller) {
  // A read-only folder over the private one, for this test only.
  ASSERT_EQ(run_program_status({"mount", "-t", "tmpfs", "-o", "ro,mode=0755", "quor-test-ro", "/usr/local/bin"}), 0);
  start_setup();
  ASSERT_TRUE(window_shows("Starting Gateway"));
  EXPECT_EQ(runs_of("pkexec"), std::vector<std::string>{kAppDir + "/bin/quor-install-front-end"});
  EXPECT_FALSE(fs::exists(front_end_));
  ::kill(setup_->pid(), SIGTERM);
  setup_->wait();
  ASSERT_EQ(run_program_status({"umount", "/usr/local/bin"}), 0);
}

TEST_F(SetupProgram, TheAdministratorsInstallerCopiesTheFoldersFrontEnd) {
  // What pkexec runs: no arguments, the application folder's copy only.
  std::ofstream(front_end_) << "stale, not executable";
  EXPECT_EQ(run_program_status({QUOR_INSTALL_FRONT_END}), 0);
  EXPECT_EQ(slurp(front_end_), slurp(FakeGateway::script_path()));
  EXPECT_EQ(fs::status(front_end_).permissions(), fs::perms(0755));
  EXPECT_EQ(run_program_status({QUOR_INSTALL_FRONT_END, "/tmp/elsewhere"}), 2);
  fs::remove(kAppDir + "/share/quor");
  fs::remove(front_end_);
  EXPECT_EQ(run_program_status({QUOR_INSTALL_FRONT_END}), 1);
  EXPECT_FALSE(fs::exists(front_end_));
}

}  // namespace
}  // namespace quor
