#include "setup/setup_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

// A front end whose "init" makes the data directory and notes each run.
void front_end(const std::string& path, const std::string& log) {
  std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n[ \"$1\" = init ] && mkdir \"$HOME/.quor\"\n";
  ::chmod(path.c_str(), 0755);
}

TEST(PrepareSetup, FirstLaunchInstallsInitsAndShowsThePageLaterLaunchesHandOver) {
  TempDir root;
  testing::ScopedEnv home("HOME", root / "home");
  SetupPaths paths;
  paths.app_dir = root / "app";
  paths.home = root / "home";
  paths.installed_front_end = root / "bin/quor";
  for (const char* d : {"app", "app/share", "home", "bin"}) ::mkdir((root / d).c_str(), 0755);
  std::string log = root / "runs";
  front_end(paths.bundled_resource(), log);
  std::vector<std::vector<std::string>> privileged;
  auto run_privileged = [&](const std::vector<std::string>& c) { privileged.push_back(c); };

  struct Step {
    const char* before;  // what the test changes first
    bool hand_over;
    const char* runs;    // the front end's runs so far
  } steps[] = {
      {"", false, "init\n"},                      // first launch: copy, init, page
      {"", true, "init\n"},                       // both present: hand over, nothing run
      {"remove front end", false, "init\n"},      // installed again, page again
      {"remove data", false, "init\ninit\n"},     // init again, page again
  };
  for (const Step& s : steps) {
    if (std::string(s.before) == "remove front end") ::unlink(paths.installed_front_end.c_str());
    if (std::string(s.before) == "remove data") ::rmdir(paths.quor_dir().c_str());
    EXPECT_EQ(prepare_setup(paths, run_privileged), s.hand_over) << s.before;
    EXPECT_TRUE(setup_complete(paths)) << s.before;
    std::ifstream in(log);
    std::string runs((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(runs, s.runs) << s.before;
  }
  EXPECT_TRUE(privileged.empty());
}

TEST(SetupWindowOrigin, CentredInTheArea) {
  EXPECT_EQ(setup_window_origin(1200, 800).x, 260);
  EXPECT_EQ(setup_window_origin(1200, 800).y, 120);
  EXPECT_EQ(setup_window_origin(1280, 800).x, 300);
  EXPECT_EQ(setup_window_origin(2560, 1440).y, 440);
}

}  // namespace
}  // namespace quor
