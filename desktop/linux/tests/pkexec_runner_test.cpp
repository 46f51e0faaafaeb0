/*
 * Tests PkexecRunner by putting a fake pkexec first on PATH. RecordingPkexec's script writes each
 * argument it gets on its own line and exits with a status the test chose. The tests check that
 * the argument vector arrives unchanged even with spaces, ";" and "$(...)" in it, and that every
 * exit status comes back as a value. They also check that relative programs, empty vectors and a
 * missing pkexec are refused, and that a CancelFlag ends a run whether set before or during the
 * prompt.
 */
#include "desktop/linux/pkexec_runner.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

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
  // PATH becomes only dir_, so the runner finds this script and nothing else; dir_ is declared
  // before path_ and so is created first.
  explicit RecordingPkexec(int status) : path_("PATH", dir_.path()) {
    std::ofstream script(dir_ / "pkexec");
    // The quoted "$@" keeps each argument whole, so an argument with spaces prints as a single
    // line.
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
  // Exit statuses 1, dismissed and not authorized still produce a result holding the status, not
  // an error.
  for (int status : {0, 1, kPkexecDismissed, kPkexecNotAuthorized}) {
    RecordingPkexec pkexec(status);
    PkexecRunner runner;
    // Had the runner gone through a shell, the third argument would split at the space or expand
    // $(x); the recorded line must equal it literally.
    auto result = runner.run({"/usr/bin/dpkg", "--install", "/tmp/a b; $(x)/q.deb"}, {});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, status);
    EXPECT_EQ(pkexec.args(), "/usr/bin/dpkg\n--install\n/tmp/a b; $(x)/q.deb\n");
  }
}

TEST(PkexecRunner, RefusesARelativeProgramAndAMissingPkexec) {
  RecordingPkexec pkexec(0);
  PkexecRunner runner;
  // No args file was written, so args() reads nothing, which shows the script never ran for either
  // refused call.
  EXPECT_FALSE(runner.run({"dpkg", "--install", "/tmp/q.deb"}, {}));
  EXPECT_FALSE(runner.run({}, {}));
  EXPECT_EQ(pkexec.args(), "");

  // PATH now holds only an empty directory, so no pkexec can be found.
  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  EXPECT_FALSE(runner.run({"/usr/bin/dpkg", "--install", "/tmp/q.deb"}, {}));
}

// The user has not answered yet when the program quits: the prompt ends, and
// the run with an error.
TEST(PkexecRunner, ACancelEndsThePromptStillAsking) {
  TempDir dir;
  // /usr/bin and /bin follow the script's directory so the script can find sleep.
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  std::ofstream script(dir / "pkexec");
  // The "asking" file marks that the prompt was reached; exec makes sleep the process the runner
  // started, so ending that process ends the run.
  script << "#!/bin/sh\n: >" << (dir / "asking") << "\nexec sleep 600\n";
  script.close();
  chmod((dir / "pkexec").c_str(), 0755);
  // false runs first, so the "asking" file left by the true case cannot make the false case's
  // check pass.
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "while asking" : "before asking");
    CancelFlag cancel;
    if (!started) cancel.cancel();
    PkexecRunner runner;
    auto run = std::async(std::launch::async, [&] {
      return runner.run({"/usr/bin/dpkg", "--install", "/q.deb"}, cancel);
    });
    if (started) {
      // Waits at most 3000 × 10 ms, that is 30 s, for the script to reach its prompt.
      for (int i = 0; i < 3000 && !std::filesystem::exists(dir / "asking"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      cancel.cancel();
    }
    // 60 s is far below sleep's 600 s, so a runner that ignored the cancel fails here instead of
    // hanging the test.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto result = run.get();
    EXPECT_FALSE(result);
    EXPECT_EQ(std::filesystem::exists(dir / "asking"), started);
  }
}

}  // namespace
}  // namespace quor
