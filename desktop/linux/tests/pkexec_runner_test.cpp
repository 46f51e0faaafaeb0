#include "desktop/linux/pkexec_runner.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// A pkexec on PATH that writes its arguments, one a line, and exits with the
// status the test chose.
class RecordingPkexec {
 public:
  explicit RecordingPkexec(int status) : path_("PATH", dir_.path()) {
    std::ofstream script(dir_ / "pkexec");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >" << (dir_ / "args") << "\nexit "
           << status << "\n";
    script.close();
    chmod((dir_ / "pkexec").c_str(), 0755);
  }
  std::string args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

TEST(PkexecRunner, RunsTheArgumentVectorAndReportsItsStatus) {
  for (int status : {0, 1, kPkexecDismissed, kPkexecNotAuthorized}) {
    RecordingPkexec pkexec(status);
    PkexecRunner runner;
    auto result = runner.run({"/usr/bin/dpkg", "--install", "/tmp/a b; $(x)/q.deb"});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, status);
    EXPECT_EQ(pkexec.args(), "/usr/bin/dpkg\n--install\n/tmp/a b; $(x)/q.deb\n");
  }
}

TEST(PkexecRunner, RefusesARelativeProgramAndAMissingPkexec) {
  RecordingPkexec pkexec(0);
  PkexecRunner runner;
  EXPECT_FALSE(runner.run({"dpkg", "--install", "/tmp/q.deb"}));
  EXPECT_FALSE(runner.run({}));
  EXPECT_EQ(pkexec.args(), "");

  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  EXPECT_FALSE(runner.run({"/usr/bin/dpkg", "--install", "/tmp/q.deb"}));
}

}  // namespace
}  // namespace quor
