/*
 * Tests the bridge path helpers against a temporary HOME. They cover default and overridden
 * locations and the text reported for an unknown id. They also cover overwriting the PID file,
 * removing it only for a matching pid, and the failures when its path is a symbolic link or the
 * run directory is a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temp_home.h"
#include "bridge/bridge_paths.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

class BridgePathsTest : public ::testing::Test {
 protected:
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // temp_home_ is declared before home_, so it is built first and home_ reads a path that already
  // exists.
  testing::TempHome temp_home_{"quor-bridge-paths"};
  std::string home_ = temp_home_.path();
};

TEST_F(BridgePathsTest, DefaultsAndOverrides) {
  // Args fields in order: id, registry directory override, audit database override.
  auto p = resolve_bridge_paths(Args{"files", std::nullopt, std::nullopt});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->registry_dir, home_ + "/.quor/mcp");
  EXPECT_EQ(p->audit_db, home_ + "/.quor/audit.db");
  EXPECT_EQ(p->pid_file, home_ + "/.quor/run/files.pid");
  // The registry moves; the database and PID file stay under the home directory.
  auto q = resolve_bridge_paths(Args{"files", "/elsewhere", std::nullopt});
  EXPECT_EQ(q->registry_dir, "/elsewhere");
  EXPECT_EQ(q->audit_db, home_ + "/.quor/audit.db");
  EXPECT_EQ(q->pid_file, home_ + "/.quor/run/files.pid");
}

TEST_F(BridgePathsTest, NotFoundMessage) {
  // The path's invalid byte appears in the message as a fixed three-byte sequence, while the rest
  // of the text is unchanged.
  EXPECT_EQ(not_found_message("x", "/r\xff"),
            "MCP server 'x' not found in /r\xEF\xBF\xBD. Run `quor mcp list` to see installed servers.");
}

TEST_F(BridgePathsTest, PidFileHoldsOnlyTheIdAndIsRemovedOnlyWhileOurs) {
  auto p = *resolve_bridge_paths(Args{"files", std::nullopt, std::nullopt});
  ASSERT_TRUE(write_pid_file(p, 12345).ok());
  EXPECT_EQ(slurp(p.pid_file), "12345");
  ASSERT_TRUE(write_pid_file(p, 7).ok());  // an older file is overwritten
  EXPECT_EQ(slurp(p.pid_file), "7");
  remove_pid_file(p.pid_file, 12345);  // another bridge's file stays
  EXPECT_TRUE(fs::exists(p.pid_file));
  remove_pid_file(p.pid_file, 7);
  EXPECT_FALSE(fs::exists(p.pid_file));
}

TEST_F(BridgePathsTest, PidFileNeverFollowsALink) {
  auto p = *resolve_bridge_paths(Args{"files", std::nullopt, std::nullopt});
  fs::create_directories(p.run_dir);
  std::string target = home_ + "/victim";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, p.pid_file);
  // write_pid_file must refuse the link rather than write through it; the target still reading
  // "keep" shows nothing reached it.
  auto r = write_pid_file(p, 99);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to write PID file");
  EXPECT_EQ(slurp(target), "keep");
}

TEST_F(BridgePathsTest, RunDirectoryThatIsAFile) {
  auto p = *resolve_bridge_paths(Args{"files", std::nullopt, std::nullopt});
  fs::create_directories(p.base_dir);
  { std::ofstream(p.run_dir) << "x"; }
  auto r = write_pid_file(p, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to write PID file");
  // Exactly one cause is attached below the top-level message.
  ASSERT_EQ(r.error().causes().size(), 1u);
}

}  // namespace
}  // namespace quor
