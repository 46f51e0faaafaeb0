// The per-user service's set-up: the daemon.json its helper writes puts the
// socket in the user's runtime folder, and the shims of the entries that the
// daemon rewrites report to that socket.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/json.h"
#include "daemon/tests/daemon_process.h"

namespace quor {
namespace {

using testing::DaemonWorld;
using testing::read_file;
using testing::write_file;

// Runs the entry's command as an agent would start it, with the agent's
// input already at its end; the exit status, or -1 after the time-out.
int run_entry(const Json& entry, const std::string& home) {
  std::vector<std::string> argv{entry.find("command")->as_string()};
  for (const Json& a : entry.find("args")->as_array()) argv.push_back(a.as_string());
  std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin", "NO_COLOR=1"};
  for (const auto& [name, value] : entry.find("env")->as_object()) env.push_back(name + "=" + value.as_string());
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(UserService, RewrittenEntriesReportToTheSocketInTheRuntimeFolder) {
  DaemonWorld world;
  const std::string runtime = world.root / "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);

  // What the service runs before the daemon.
  const std::string helper = std::string(QUOR_SOURCE_DIR) + "/daemon/service/quor-daemon-user-config";
  const std::string command = "env -i HOME='" + world.home() + "' XDG_RUNTIME_DIR='" + runtime + "' PATH=/usr/bin:/bin '" +
                              helper + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto config = parse_json(read_file(world.user_config()));
  ASSERT_TRUE(config.ok()) << read_file(world.user_config());
  EXPECT_EQ(config->find("socket_path")->as_string(), runtime + "/quor.sock");
  EXPECT_EQ(config->find("data_dir")->as_string(), world.home() + "/.local/state/quor");
  // The default shim of an installed system is not here: use the built one.
  config->set("shim_binary", Json(std::string(QUOR_SHIM_BINARY)));
  write_file(world.user_config(), to_json(*config));

  write_file(world.home() + "/.mcp.json", R"({"mcpServers":{"files":{"command":"/bin/cat"}}})");
  ASSERT_TRUE(world.start_ready());
  auto rewritten = parse_json(read_file(world.home() + "/.mcp.json"));
  ASSERT_TRUE(rewritten.ok());
  const Json& entry = *rewritten->find("mcpServers")->find("files");
  EXPECT_EQ(entry.find("env")->find("QUOR_SOCKET")->as_string(), runtime + "/quor.sock");
  EXPECT_TRUE(std::filesystem::is_directory(world.home() + "/.local/state/quor/audit"));

  EXPECT_EQ(run_entry(entry, world.home()), 0);
  auto client = testing::Client::connect(runtime + "/quor.sock");
  ASSERT_TRUE(client.has_value());
  auto status = parse_json(client->request(R"({"type":"status"})"));
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->find("active_servers")->as_array().size(), 1u);
  EXPECT_EQ(status->find("active_servers")->as_array()[0].find("server_id")->as_string(), "files");
}

}  // namespace
}  // namespace quor
