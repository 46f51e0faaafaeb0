/*
 * Tests run_quor, which runs the first executable candidate with the given arguments and collects
 * its exit status, standard output and standard error as trimmed text. Small shell scripts written
 * into a temporary folder play the front end, so each case controls the exit status and the bytes
 * on each stream.
 */
#include "setup/run_quor.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// chmod after writing gives the exact mode; files at 0644 serve as candidates that are present but
// not executable.
std::string write_file(const TempDir& dir, const std::string& name, const std::string& text, mode_t mode) {
  std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  return write_file(dir, name, "#!/bin/sh\n" + body + "\n", 0755);
}

TEST(RunQuor, WithoutAnExecutableCandidateNothingRuns) {
  TempDir dir;
  std::string not_executable = write_file(dir, "plain", "#!/bin/sh\necho no\n", 0644);
  ::mkdir((dir / "folder").c_str(), 0755);
  // An empty list, a missing file, and a mix of a non-executable file, a folder and a missing file
  // all give status 1, no output and the fixed not-found error.
  for (const auto& candidates : std::vector<std::vector<std::string>>{
           {}, {dir / "missing"}, {not_executable, dir / "folder", dir / "missing"}}) {
    QuorResult r = run_quor({"init"}, candidates);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "quor binary not found");
  }
}

TEST(RunQuor, FirstExecutableCandidateRunsWithTheArgumentsAndOurEnvironment) {
  TempDir dir;
  ScopedEnv marker("QUOR_RUN_QUOR_TEST", "inherited");
  std::string skipped = write_file(dir, "skipped", "#!/bin/sh\necho skipped\n", 0644);
  std::string first = script(dir, "first", R"(printf '%s|' "$0" "$@"; echo "$QUOR_RUN_QUOR_TEST")");
  std::string second = script(dir, "second", "echo second");
  // first prints $0 and each argument followed by |, then the inherited variable. The arguments
  // arrive unchanged, including the one with a space and the empty one. echo's trailing newline is
  // trimmed, and second never runs.
  QuorResult r = run_quor({"mcp", "list", "a b", ""}, {dir / "missing", skipped, first, second});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, first + "|mcp|list|a b||inherited");
  EXPECT_EQ(r.error, "");
}

TEST(RunQuor, StatusAndTrimmedStreams) {
  TempDir dir;
  struct Case {
    const char* body;
    int32_t status;
    const char* output;
    const char* error;
  } cases[] = {
      {R"(printf '  \n  hello  world \n\n'; printf '\t warn \r\n' >&2; exit 3)", 3, "hello  world", "warn"},
      // No-break spaces and a line separator are white space too; inner lines stay.
      {R"(printf '\302\240one\ntwo\342\200\250')", 0, "one\ntwo", ""},
      // A stream that is not UTF-8 counts as empty; the other one stays.
      {R"(printf 'ok\377'; printf 'fine' >&2)", 0, "", "fine"},
      {"kill -TERM $$", 1, "", ""},
  };
  // In the first row exit code 3 is passed through, and both streams lose their outer white space,
  // \r\n included, while the double space inside stays. In the last row a script killed by a
  // signal gives status 1 and empty streams.
  for (const Case& c : cases) {
    std::string front_end = script(dir, "quor", c.body);
    QuorResult r = run_quor({}, {front_end});
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.output, c.output) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }
}

TEST(RunQuor, MoreThanAPipeHoldsOnBothStreamsInEitherOrder) {
  // 4 MiB on standard error before anything on standard output, then 4 MiB
  // there: a reader that waits on one stream alone would never finish.
  TempDir dir;
  std::string front_end = script(dir, "quor",
                                 "head -c 4194304 /dev/zero | tr '\\0' e >&2\n"
                                 "head -c 4194304 /dev/zero | tr '\\0' o\n"
                                 "echo done >&2");
  QuorResult r = run_quor({}, {front_end});
  EXPECT_EQ(r.status, 0);
  // Compared whole, reported by size: a failure should not print 8 MiB.
  EXPECT_TRUE(r.output == std::string(4194304, 'o')) << r.output.size();
  EXPECT_TRUE(r.error == std::string(4194304, 'e') + "done") << r.error.size();
}

TEST(RunQuor, AProgramThatCannotBeStartedGivesTheSystemsText) {
  TempDir dir;
  // The file is executable, but its bytes are not a program the system can start. The status is 1
  // and the error is the system's message followed by its os error number.
  std::string garbage = write_file(dir, "quor", std::string("\x7f" "ELF-not-really", 14), 0755);
  QuorResult r = run_quor({}, {garbage});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "Exec format error (os error 8)");
}

}  // namespace
}  // namespace quor
