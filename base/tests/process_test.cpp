/*
 * Tests starting a child process: the error for a missing program, PATH lookup, exit statuses, a
 * replaced environment, the child's signal and descriptor state, output sent to given descriptors,
 * and waiting with a time limit.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace quor {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Runs the script with /bin/sh -c; an env that is given replaces the child's whole environment.
Result<ChildProcess> run_sh(const std::string& script, std::optional<std::vector<std::string>> env = std::nullopt) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.env = std::move(env);
  return spawn_process(o);
}

TEST(SpawnProcess, MissingProgramGivesTheOsErrorUnchanged) {
  SpawnOptions o;
  o.argv = {"quor-no-such-program-xyz"};
  auto child = spawn_process(o);
  ASSERT_FALSE(child.ok());
  // The message is the system text for errno 2 with its number appended, and there is no chain of
  // causes.
  EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(child.error().causes().empty());
}

TEST(SpawnProcess, NameIsLookedUpInPathAndArgumentsPassedVerbatim) {
  SpawnOptions o;
  // The arguments reach printf unchanged: no shell expands $HOME, and the empty last argument is
  // kept, which adds the final |.
  o.argv = {"printf", "%s|", "-h", "a b", "$HOME", ""};
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok()) << child.error().message();
  child->close_stdin();
  EXPECT_EQ(read_all(child->stdout_fd()), "-h|a b|$HOME||");
  EXPECT_EQ(child->wait(), 0);
}

TEST(SpawnProcess, ExitStatuses) {
  struct Case {
    const char* script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 1}, {"kill -TERM $$", 1}};
  for (const auto& c : cases) {
    auto child = run_sh(c.script);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child->wait(), c.status) << c.script;
  }
}

TEST(SpawnProcess, ExplicitEnvironmentReplacesOurs) {
  auto child = run_sh("echo \"$ONLY|${HOME-unset}\"", std::vector<std::string>{"ONLY=yes"});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(read_all(child->stdout_fd()), "yes|unset\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(SpawnProcess, ChildGetsDefaultSigpipeAndNoneOfOurDescriptors) {
#if !defined(__linux__)
  GTEST_SKIP() << "the child reads its state from /proc";
#endif
  ignore_sigpipe();
  auto first = run_sh("cat >/dev/null");  // holds pipes that must not leak
  ASSERT_TRUE(first.ok());
  auto child = run_sh("grep SigIgn /proc/self/status; ls /proc/self/fd");
  ASSERT_TRUE(child.ok());
  std::string out = read_all(child->stdout_fd());
  EXPECT_EQ(child->wait(), 0);
  first->close_stdin();
  EXPECT_EQ(first->wait(), 0);

  // SIGPIPE is signal 13: bit 0x1000 of the ignored mask.
  auto line_end = out.find('\n');
  // Takes the hex text between the first colon and the end of the first line, which is the SigIgn
  // mask.
  std::string mask = out.substr(out.find(':') + 1, line_end - out.find(':') - 1);
  unsigned long long bits = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(bits & 0x1000ULL, 0u) << out;
  // ls itself opens one descriptor for the directory: 0, 1, 2 and that one.
  std::string fds = out.substr(line_end + 1);
  EXPECT_EQ(fds, "0\n1\n2\n3\n") << fds;
}

TEST(SpawnProcess, GivenDescriptorsBecomeTheChildsOutputAndError) {
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "echo to-out; echo to-err >&2"};
  o.pipe_stdin = false;
  o.stdout_fd = out[1];
  o.stderr_fd = err[1];
  auto child = spawn_process(o);
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_TRUE(child.ok());
  // When an output descriptor is given, the child has no stdout pipe of its own, so stdout_fd
  // reports -1.
  EXPECT_EQ(child->stdout_fd(), -1);
  EXPECT_EQ(read_all(out[0]), "to-out\n");
  EXPECT_EQ(read_all(err[0]), "to-err\n");
  EXPECT_EQ(child->wait(), 0);
  ::close(out[0]);
  ::close(err[0]);
}

TEST(SpawnProcess, WaitForTimesOutThenSeesTheEnd) {
  auto child = run_sh("read x; exit 5");
  ASSERT_TRUE(child.ok());
  // After 50 ms the child is still blocked in read, so no status is returned; try_wait also
  // returns at once without one.
  EXPECT_FALSE(child->wait_for(50).has_value());
  EXPECT_FALSE(child->try_wait().has_value());
  child->close_stdin();
  // Closing stdin ends the read, so the child exits with 5, and a later try_wait still returns
  // that status.
  EXPECT_EQ(child->wait_for(10000), 5);
  EXPECT_EQ(child->try_wait(), 5);
}

}  // namespace
}  // namespace quor
