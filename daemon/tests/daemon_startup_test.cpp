// The daemon started as a process: configuration candidates, directories,
// the socket and the start-up log.

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/foreign_listener.h"
#include "base/testing/throwaway_accounts.h"
#include "daemon/daemon_config.h"
#include "daemon/tests/daemon_process.h"

namespace quor {
namespace {

using testing::DaemonWorld;
using testing::write_file;

// True when `wanted` appear in `events` in this order (others may come between).
bool in_order(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  // Moves one iterator forward through `events`. Each wanted line must be found at or after the
  // place just past the previous match, so a wanted line that is missing, or that appears only
  // earlier, makes the result false. An empty `wanted` gives true.
  auto it = events.begin();
  for (const auto& w : wanted) {
    it = std::find(it, events.end(), w);
    if (it == events.end()) return false;
    ++it;
  }
  return true;
}

// Ends every line with a newline, the last one included. The tests use the result both as a
// failure message and as one string to search for a substring.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs one full start under umask 077 with a client config present. It then checks the start-up
// log in order, the rewritten client entry, the socket's type and mode, the data subfolders and
// the reply to a first status request.
TEST(DaemonStartup, LogsEachPhaseAndOpensTheSocketToEveryone) {
  DaemonWorld world;
  world.write_user_config();
  // A client config with one server entry. The start-up pass rewrites that entry, and the "config
  // rewritten" line reports it.
  write_file(world.home() + "/.mcp.json", R"({"mcpServers":{"files":{"command":"npx"}}})");
  // A restrictive umask must not narrow the socket's mode.
  ASSERT_TRUE(world.start_ready(077));
  // The TLS line comes last in the expected order, so waiting for it means the earlier lines are
  // already in the log when events() is read.
  ASSERT_TRUE(world.wait_for_log("TLS: "));
  auto events = world.events();
  EXPECT_TRUE(in_order(events, {"INFO quor_daemon: quor daemon starting",
                                "INFO quor_daemon: loaded config path=" + world.user_config(),
                                "INFO quor_daemon: IPC listening socket=" + world.socket_path(),
                                "INFO quor_daemon: config rewritten client=Generic MCP",
                                "INFO quor_daemon: quor daemon ready -- all ports protected",
                                "WARN quor_daemon: TLS: no pinned CA at /etc/quor/ca.pem -- using system CA store"}))
      << joined(events);

  // The pass got the configured shim path, the socket as configured and the
  // built-in endpoint.
  auto entry = parse_json(testing::read_file(world.home() + "/.mcp.json"));
  // After the rewrite, the command is the shim. An env block carries the socket path and the
  // default API endpoint.
  ASSERT_TRUE(entry.ok());
  const Json* files = entry->find("mcpServers")->find("files");
  EXPECT_EQ(files->find("command")->as_string(), world.shim());
  EXPECT_EQ(files->find("env")->find("QUOR_SOCKET")->as_string(), world.socket_path());
  EXPECT_EQ(files->find("env")->find("QUOR_API")->as_string(), kDefaultApiEndpoint);

  // lstat reports the socket path itself rather than anything a link there would point to.
  struct stat st{};
  ASSERT_EQ(::lstat(world.socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // All nine permission bits are set, although the daemon was started with umask 077.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_TRUE(std::filesystem::is_directory(world.data_dir() + "/audit"));
  EXPECT_TRUE(std::filesystem::is_directory(world.data_dir() + "/policy"));

  // A fresh daemon reports no servers, zero totals and no cloud connection.
  auto client = world.connect();
  EXPECT_EQ(client.request(R"({"type":"status"})"),
            R"({"type":"status","active_servers":[],"total_calls":0,"blocked_calls":0,"cloud_connected":false})");
  // The reply alone does not show that the accept line was written, so the log is awaited
  // separately.
  ASSERT_TRUE(world.wait_for_log("IPC connection accepted pid="));
}

// A system file under etc() is tried before the per-user file. A system file that cannot be read
// or parsed logs a WARN, and the user file is loaded instead. The socket in the IPC line tells
// which file won: the system config names s.sock, the user one d.sock.
TEST(DaemonStartup, ChoosesTheFirstUsableConfiguration) {
  struct Case {
    const char* name;
    std::optional<std::string> system;  // etc/daemon.json
    bool user;                          // the world's valid per-user file
    std::string socket_suffix;          // which file's socket is used
    std::vector<std::string> config_events;
  };
  DaemonWorld world;
  const std::string system_socket = world.root / "s.sock";
  const std::string valid_system = world.config_text(system_socket, world.data_dir());
  const std::string system_path = world.etc() + "/daemon.json";
  // The second case fails in the parser on the null value. The third fails while reading, because
  // its byte is not valid UTF-8, so no parse error is reported for it.
  const std::vector<Case> cases{
      {"system_file_wins", valid_system, true, "s.sock",
       {"INFO quor_daemon: loaded config path=" + system_path}},
      {"invalid_system_file_then_user_file", "{\"socket_path\":null}", true, "d.sock",
       {"WARN quor_daemon: failed to parse config path=" + system_path +
            " error=invalid type: null, expected a string at line 1 column 19",
        "INFO quor_daemon: loaded config path=" + world.user_config()}},
      {"unreadable_system_file_then_user_file", std::string("{\"x\":\"\xfe\"}"), true, "d.sock",
       {"WARN quor_daemon: failed to read config path=" + system_path + " error=stream did not contain valid UTF-8",
        "INFO quor_daemon: loaded config path=" + world.user_config()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no log and with neither config file, so its events and the chosen file
    // come from this run alone.
    std::filesystem::remove(world.root / "stdout.log");
    std::filesystem::remove(system_path);
    std::filesystem::remove(world.user_config());
    if (c.system) write_file(system_path, *c.system);
    if (c.user) world.write_user_config();
    ASSERT_TRUE(world.start_ready());
    std::vector<std::string> config_events;
    // Only lines containing "config" are compared, so other start-up lines may vary freely.
    for (const auto& e : world.events()) {
      if (e.find("config") != std::string::npos) config_events.push_back(e);
    }
    EXPECT_EQ(config_events, c.config_events);
    EXPECT_NE(joined(world.events()).find("IPC listening socket=" + world.root / c.socket_suffix), std::string::npos);
    // The daemon is stopped before the next case. Its socket file stays behind and is replaced by
    // the next start, as ReplacesAStaleSocketButNothingElse shows.
    world.kill_hard();
  }
}

TEST(DaemonStartup, PinnedCaNoticeWhenTheFileExists) {
  DaemonWorld world;
  world.write_user_config();
  // An empty file is enough: the notice depends on the file existing, not on what it holds.
  write_file(world.etc() + "/ca.pem", "");
  ASSERT_TRUE(world.start_ready());
  EXPECT_TRUE(world.wait_for_log("INFO quor_daemon: TLS: pinned to CA certificate from /etc/quor/ca.pem"));
}

// The second argument of start() is the log filter value. With "quor_daemon=warn" only WARN lines
// appear. Adding the unknown directive "x=loud" drops the whole value, and then both INFO and WARN
// lines appear.
TEST(DaemonStartup, LogFilterVariable) {
  struct Case {
    const char* filter;
    bool info_logged;
    bool warn_logged;
  };
  // An empty value silences everything; one bad directive discards the whole value.
  for (Case c : {Case{"", false, false}, Case{"quor_daemon=warn", false, true},
                 Case{"quor_daemon=warn,x=loud", true, true}}) {
    SCOPED_TRACE(c.filter);
    DaemonWorld world;
    world.write_user_config();
    // Uses start() rather than start_ready(), because readiness is judged by a log line that the
    // filter may hide.
    world.start(022, c.filter);
    // Without events a successful connect is the only sign of readiness: the
    // socket file exists a moment before it listens.
    std::optional<testing::Client> client;
    // Makes at most 2000 tries, 10 ms apart, about 20 seconds in all, before the assertion below
    // fails.
    for (int i = 0; i < 2000 && !client; ++i) {
      if (auto conn = testing::Client::connect(world.socket_path())) client.emplace(std::move(*conn));
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(client.has_value());
    // The policy request is answered whatever is logged; only the reply's type prefix is compared.
    EXPECT_EQ(client->request(R"({"type":"policy_request","server_id":"x"})").substr(0, 16), R"({"type":"policy")");
    // When INFO lines should appear, the accept line is awaited. Otherwise a short sleep gives any
    // line that must not appear time to show up before its absence is checked.
    if (c.info_logged) ASSERT_TRUE(world.wait_for_log("IPC connection accepted"));
    else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string log = joined(world.events());
    EXPECT_EQ(log.find("INFO quor_daemon: quor daemon starting") != std::string::npos, c.info_logged) << log;
    EXPECT_EQ(log.find("WARN quor_daemon: TLS: no pinned CA") != std::string::npos, c.warn_logged) << log;
  }
}

// A daemon killed without cleanup leaves its socket file, and the next start replaces it and
// serves requests. A regular file at that path instead makes start-up fail and is left as it was.
TEST(DaemonStartup, ReplacesAStaleSocketButNothingElse) {
  DaemonWorld world;
  world.write_user_config();
  ASSERT_TRUE(world.start_ready());
  world.kill_hard();
  ASSERT_TRUE(std::filesystem::is_socket(world.socket_path()));  // left behind by the killed daemon

  ASSERT_TRUE(world.start_ready());
  auto client = world.connect();
  // A register reply shows that the new daemon, not a leftover socket, is answering.
  EXPECT_EQ(client.request(R"({"type":"register","server_id":"a","pid":1,"session":""})"),
            R"({"type":"ok","message":"registered a"})");
  world.kill_hard();

  // Anything that is not a socket stays, and start-up fails.
  std::filesystem::remove(world.socket_path());
  write_file(world.socket_path(), "keep me");
  world.start();
  EXPECT_EQ(world.wait_exit(), 1);
  EXPECT_EQ(world.stderr_text(), "Error: refusing to replace " + world.socket_path() +
                                     ": it exists and is not a socket\n");
  EXPECT_EQ(testing::read_file(world.socket_path()), "keep me");
}

// The second daemon is configured with the first one's socket. Finding a listener there, it exits
// with status 1 and leaves that socket alone.
TEST(DaemonStartup, DoesNotTakeOverALiveDaemonsSocket) {
  DaemonWorld first;
  first.write_user_config();
  ASSERT_TRUE(first.start_ready());
  auto client = first.connect();

  DaemonWorld second;
  // Written by hand rather than with write_user_config, so that the socket path is the first
  // world's while the data folder stays the second's.
  write_file(second.user_config(), second.config_text(first.socket_path(), second.data_dir()));
  second.start();
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.stderr_text(), "Error: another daemon is listening on " + first.socket_path() + "\n");
  // The first one keeps its socket and its clients, old and new.
  EXPECT_EQ(client.request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
  // A fresh connection still succeeds, so the socket file was not removed.
  EXPECT_EQ(first.connect().request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
}

// A socket that another account listens on cannot be replaced: the refusal
// names that account, and the check tells it nothing.
TEST(DaemonStartup, NamesTheAccountListeningOnItsSocket) {
  if (!testing::ForeignListener::possible()) GTEST_SKIP() << "listening as another account takes the superuser";
  testing::ForeignListener listener;
  ASSERT_TRUE(listener.listening());
  DaemonWorld world;
  write_file(world.user_config(), world.config_text(listener.path(), world.data_dir()));
  world.start();
  EXPECT_EQ(world.wait_exit(), 1);
  // The refusal names the listener's account by its uid.
  EXPECT_EQ(world.stderr_text(), "Error: another account (uid 65534) is listening on " + listener.path() + "\n");
  // finish() reports what the listener saw: exactly one connection and no bytes received.
  testing::ForeignListener::Heard heard = listener.finish();
  EXPECT_EQ(heard.connections, 1u);
  EXPECT_EQ(heard.bytes, 0u);
}

// Each case is a start-up error that ends the process with status 1 and writes a message with its
// cause chain to stderr. `data_created` tells whether the data folder was made before the failure.
TEST(DaemonStartup, FailsWithStatusOne) {
  struct Case {
    const char* name;
    std::string socket_name;  // under the world's root
    std::string data_dir;     // under the world's root
    std::string error;
    bool data_created;
  };
  const std::vector<Case> cases{
      {"socket_path_too_long", std::string(110, 's'), "data",
       "Error: File name too long (os error 36)\n\nCaused by:\n    binding the socket <root>/" +
           std::string(110, 's') + "\n",
       true},
      {"data_dir_below_a_file", "d.sock", "file/data",
       "Error: File exists (os error 17)\n\nCaused by:\n    creating the data directory <root>/file/data\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonWorld world;
    // Every case writes this file; only the second case uses it.
    write_file(world.root / "file", "");
    write_file(world.user_config(), world.config_text(world.root / c.socket_name, world.root / c.data_dir));
    world.start();
    EXPECT_EQ(world.wait_exit(), 1);
    std::string error = c.error;
    // Only the first "<root>" is replaced; each expected message holds exactly one.
    error.replace(error.find("<root>"), 6, world.root.path());
    EXPECT_EQ(world.stderr_text(), error);
    EXPECT_EQ(std::filesystem::is_directory(world.root / c.data_dir + "/audit"), c.data_created);
    EXPECT_FALSE(std::filesystem::exists(world.root / "d.sock"));
  }
}

// Another account made the configured folder and opened it to all: the
// daemon neither warns and goes on nor writes a file there.
TEST(DaemonStartup, RefusesADataFolderOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away takes the superuser";
  DaemonWorld world;
  const uid_t other = testing::unused_uid();
  // mkdir's mode is narrowed by the umask, so chmod sets 0777 exactly before the folder is given
  // away.
  ASSERT_EQ(::mkdir(world.data_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(world.data_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chown(world.data_dir().c_str(), other, other), 0);
  world.write_user_config();
  world.start();
  EXPECT_EQ(world.wait_exit(), 1);
  EXPECT_EQ(world.stderr_text(), "Error: the data folder " + world.data_dir() + " belongs to another account, uid " +
                                     std::to_string(other) + "; the daemon writes only into a folder of its own\n");
  // The refusal comes before anything is written. The folder stays empty and no socket is made.
  EXPECT_TRUE(std::filesystem::is_empty(world.data_dir()));
  // Unlike a folder of the daemon's own account, which is tightened to 0700, this one keeps its
  // mode.
  EXPECT_EQ(testing::mode_of(world.data_dir()), 0777u);
  EXPECT_FALSE(std::filesystem::exists(world.socket_path()));
}

// An account whose own group may write its ~/.local (as under umask 002)
// runs the daemon; another account that could swap a folder on the way, by
// its group or by ".." out of its folder, stops it.
TEST(DaemonStartup, JudgesTheFoldersAboveTheDataFolderByWhoCanChangeThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "the accounts are made by the superuser";
  testing::ThrowAwayAccounts accounts;
  // Both accounts are members of `shared`, so a folder with that group and group write can be
  // changed by `other`.
  const gid_t shared = accounts.add_group();
  const auto user = accounts.add_account({shared});
  const auto other = accounts.add_account({shared});
  ASSERT_TRUE(shared != 0 && user.uid != 0 && other.uid != 0);
  const struct Case {
    const char* name;
    gid_t local_group;  // of ~/.local, mode 0775
    std::string data_dir;  // in the home
    std::string error;  // none: it starts
  } cases[] = {
      {"~/.local of the account's own group", user.gid, ".local/state/quor", ""},
      {"~/.local of a group that another account is in", shared, ".local/state/quor",
       "Error: the data folder <home>/.local/state/quor lies in <home>/.local, which other accounts can change (mode "
       "0775, and its group " + testing::ThrowAwayAccounts::group_name(shared) + " (gid " + std::to_string(shared) +
           ") holds other accounts)\n"},
      {"out of another account's folder by ..", user.gid, "theirs/../.local/state/quor",
       "Error: the data folder <home>/theirs/../.local/state/quor lies in <home>/theirs, which belongs to another "
       "account, " + other.name + " (uid " + std::to_string(other.uid) + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonWorld world;
    const std::string local = world.home() + "/.local";
    // The data folder is configured under the home. The third case reaches .local only after
    // leaving `theirs` by "..".
    write_file(world.user_config(), world.config_text(world.socket_path(), world.home() + "/" + c.data_dir));
    std::filesystem::create_directories(world.home() + "/theirs");
    // Made 0700 so the umask plays no part; the group and the exact mode are set after the
    // ownership pass below.
    ASSERT_EQ(::mkdir(local.c_str(), 0700), 0);
    // The whole tree, the root included, goes to `user` first. lchown changes links themselves and
    // does not follow them.
    ASSERT_EQ(::lchown(world.root.path().c_str(), user.uid, user.gid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(world.root.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), user.uid, user.gid), 0) << e.path();
    // `theirs` is given to the other account only after the recursive pass, which would otherwise
    // hand it back to `user`.
    ASSERT_EQ(::chown((world.home() + "/theirs").c_str(), other.uid, other.gid), 0);
    ASSERT_EQ(::chown(local.c_str(), user.uid, c.local_group), 0);
    ASSERT_EQ(::chmod(local.c_str(), 0775), 0);
    // The daemon runs as `user`, so its ownership and group checks are made from that account's
    // side.
    world.account = DaemonWorld::Account{user.uid, user.gid};
    if (c.error.empty()) {
      EXPECT_TRUE(world.start_ready()) << world.stderr_text();
      EXPECT_TRUE(std::filesystem::is_directory(local + "/state/quor/audit"));
      continue;
    }
    world.start();
    EXPECT_EQ(world.wait_exit(), 1);
    std::string error = c.error;
    // Every "<home>" is replaced, since the messages name the home more than once.
    for (size_t at; (at = error.find("<home>")) != std::string::npos;) error.replace(at, 6, world.home());
    EXPECT_EQ(world.stderr_text(), error);
    // On refusal, nothing is created under ~/.local.
    EXPECT_FALSE(std::filesystem::exists(local + "/state"));
  }
}

}  // namespace
}  // namespace quor
