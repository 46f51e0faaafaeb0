/*
 * Checks how the daemon's configuration is read: parse_daemon_config against a table of accepted
 * and rejected JSON texts, the defaults and effective paths when keys are missing, each platform's
 * data folder and per-user file path, the candidate file list built from the system folder and
 * HOME, and load_daemon_config walking those candidates in order. Rejections are matched by
 * message prefix and a location suffix rather than by whole text. The system folder override is
 * process-wide, so the candidate test puts it back with an empty string before it ends. The load
 * tests capture log events for each case and compare them exactly.
 */
#include "daemon/daemon_config.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// One row of the parse table; name becomes the test instance name, and text is the whole input
// handed to parse_daemon_config.
struct ParseCase {
  const char* name;
  const char* text;
  // Empty when the text must parse.
  const char* error_prefix;
};

class ParseDaemonConfig : public ::testing::TestWithParam<ParseCase> {};

// Accepting rows only need ok(); rejecting rows need the message to start with error_prefix and to
// carry a location, so the table lists only the leading part of each message.
TEST_P(ParseDaemonConfig, AcceptsOrRejects) {
  const ParseCase& c = GetParam();
  auto config = parse_daemon_config(c.text);
  if (std::string_view(c.error_prefix).empty()) {
    ASSERT_TRUE(config.ok()) << config.error().message();
  } else {
    ASSERT_FALSE(config.ok());
    // rfind with start position 0 can only match at position 0, so this is a starts-with check; a
    // message that contains the prefix later on fails.
    EXPECT_EQ(config.error().message().rfind(c.error_prefix, 0), 0u) << config.error().message();
    EXPECT_NE(config.error().message().find(" at line "), std::string::npos) << config.error().message();
  }
}

// Nullable keys such as shim_binary accept null while socket_path and data_dir do not, unknown
// keys are ignored whatever their type and however often they repeat, but a known key may appear
// only once; the last argument names each instance after its row, so names must stay unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDaemonConfig,
    ::testing::Values(
        ParseCase{"empty_object", "{}", ""},
        ParseCase{"white_space_around", " \n{ }\n\t", ""},
        ParseCase{"nullable_keys_null",
                  R"({"shim_binary":null,"api_endpoint":null,"fastmcp_api_key":null,"openclaw_endpoint":null})", ""},
        ParseCase{"unknown_keys_repeated_any_type", R"({"x":1,"x":[{"y":null}],"x":"z"})", ""},
        ParseCase{"socket_path_null", R"({"socket_path":null})", "invalid type: null, expected a string"},
        ParseCase{"data_dir_number", R"({"data_dir":5})", "invalid type: integer `5`, expected a string"},
        ParseCase{"unused_key_wrong_type", R"({"fastmcp_api_key":true})",
                  "invalid type: boolean `true`, expected a string"},
        ParseCase{"known_key_twice", R"({"socket_path":"/a","socket_path":"/a"})", "duplicate field `socket_path`"},
        ParseCase{"nullable_key_twice", R"({"shim_binary":null,"shim_binary":"/s"})", "duplicate field `shim_binary`"},
        ParseCase{"top_level_string", R"("x")", "invalid type: string \"x\", expected struct DaemonConfig"},
        ParseCase{"top_level_null", "null", "invalid type: null, expected struct DaemonConfig"},
        ParseCase{"top_level_array", "[]", "invalid type: sequence, expected struct DaemonConfig"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value"},
        ParseCase{"trailing_text", "{} x", "trailing characters"},
        ParseCase{"trailing_comma", R"({"data_dir":"/d",})", "trailing comma"},
        ParseCase{"unterminated", R"({"data_dir":"/d")", "EOF while parsing an object"},
        ParseCase{"comment", "{} // no", "trailing characters"}),
    [](const auto& p) { return std::string(p.param.name); });

// Every known key is kept as given, and the unknown key other, holding an object, is ignored
// rather than rejected.
TEST(ParseDaemonConfig, KeepsEveryKnownValueAndLeavesMissingOnesAbsent) {
  auto config = parse_daemon_config(
      R"({"socket_path":"/s.sock","data_dir":"/d","shim_binary":"/shim","api_endpoint":"https://e",)"
      R"("fastmcp_api_key":"k","openclaw_endpoint":"o","other":{}})");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->socket_path, "/s.sock");
  EXPECT_EQ(config->data_dir, "/d");
  EXPECT_EQ(config->shim_binary, "/shim");
  EXPECT_EQ(config->api_endpoint, "https://e");
  EXPECT_EQ(config->fastmcp_api_key, "k");
  EXPECT_EQ(config->openclaw_endpoint, "o");

  // Missing keys fall back to the Linux socket and data folder, while shim_binary stays empty
  // instead of getting a default.
  auto empty = parse_daemon_config("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->socket_path, "/var/run/quor.sock");
  EXPECT_EQ(empty->data_dir, "/var/lib/quor");
  EXPECT_FALSE(empty->shim_binary.has_value());
  // A missing key and no file at all give the same effective values.
  EXPECT_EQ(effective_shim_path(*empty), effective_shim_path(builtin_daemon_config()));
  EXPECT_EQ(effective_api_endpoint(*empty), effective_api_endpoint(builtin_daemon_config()));
  // The shim beside the running program, wherever that was installed.
  EXPECT_EQ(effective_shim_path(*empty),
            (std::filesystem::canonical("/proc/self/exe").parent_path() / "quor-shim").string());
}

TEST(ParseDaemonConfig, ErrorNamesTheLineAndColumn) {
  auto config = parse_daemon_config("{\n  \"socket_path\": null\n}");
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "invalid type: null, expected a string at line 2 column 21");
}

TEST(DefaultApiEndpoint, IsHttpsUnderAReservedDomain) {
  std::string endpoint = kDefaultApiEndpoint;
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(endpoint.find(".invalid"), std::string::npos);
}

// A text without data_dir takes the data folder of the platform passed in, not the host's, while
// the socket path is the same on both platforms.
TEST(DaemonPlatform, EachPlatformHasItsOwnPlaces) {
  struct Case {
    Platform platform;
    const char* data_dir;
    const char* user_config;
  };
  const Case cases[] = {
      {Platform::MacOS, "/Library/Application Support/quor", "Library/Application Support/quor/daemon.json"},
      {Platform::Linux, "/var/lib/quor", ".config/quor/daemon.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_dir);
    EXPECT_EQ(daemon_platform_paths(c.platform).data_dir, c.data_dir);
    EXPECT_EQ(daemon_platform_paths(c.platform).user_config, c.user_config);
    EXPECT_EQ(builtin_daemon_config(c.platform).data_dir, c.data_dir);
    auto parsed = parse_daemon_config(R"({"socket_path":"/s"})", c.platform);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->data_dir, c.data_dir);
    // Shared by both: the socket and the system-wide folder.
    EXPECT_EQ(builtin_daemon_config(c.platform).socket_path, "/var/run/quor.sock");
  }
  // These two checks hold only on a Linux host: the host platform and a default-constructed config
  // both use the Linux data folder.
  EXPECT_EQ(kHostPlatform, Platform::Linux);
  EXPECT_EQ(DaemonConfig{}.data_dir, "/var/lib/quor");
}

// The system file always comes first; the per-user file follows only when HOME is set, non-empty
// and decodable, and a trailing slash on HOME does not double the separator.
TEST(DaemonConfigCandidates, PerUserFileOnlyUnderAUsableHome) {
  struct Case {
    Platform platform;
    const char* home;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {Platform::MacOS, "/Users/ann",
       {"/etc-test/daemon.json", "/Users/ann/Library/Application Support/quor/daemon.json"}},
      {Platform::MacOS, "/Users/ann/",
       {"/etc-test/daemon.json", "/Users/ann/Library/Application Support/quor/daemon.json"}},
      {Platform::Linux, "/home/ann", {"/etc-test/daemon.json", "/home/ann/.config/quor/daemon.json"}},
      {Platform::Linux, "/home/ann/", {"/etc-test/daemon.json", "/home/ann/.config/quor/daemon.json"}},
      // Unset, empty or undecodable: never /tmp, never the working directory.
      {Platform::MacOS, nullptr, {"/etc-test/daemon.json"}},
      {Platform::Linux, nullptr, {"/etc-test/daemon.json"}},
      {Platform::Linux, "", {"/etc-test/daemon.json"}},
      {Platform::Linux, "/home/\xff", {"/etc-test/daemon.json"}},
  };
  // The override applies to every later call in the process, which is why the test sets it back to
  // an empty string; that brings back /etc/quor, as the last two checks show.
  override_system_config_dir("/etc-test");
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    // A null HOME is printed as (unset), because streaming a null char pointer is undefined.
    EXPECT_EQ(daemon_config_candidates(c.platform), c.expected) << (c.home ? c.home : "(unset)");
  }
  override_system_config_dir("");
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(daemon_config_candidates(), std::vector<std::string>{"/etc/quor/daemon.json"});
  EXPECT_EQ(system_config_dir(), "/etc/quor");
}

TEST(DaemonConfigCandidates, EnvironmentCannotMoveTheSystemFiles) {
  // Whoever can set the environment of a root daemon must not be able to point
  // it at another daemon.json or CA notice.
  ScopedEnv etc("QUOR_DAEMON_ETC_DIR", "/tmp/elsewhere");
  ScopedEnv home("HOME", nullptr);
  // QUOR_DAEMON_ETC_DIR has no effect on system_config_dir, and with HOME unset only the fixed
  // system file remains as a candidate.
  EXPECT_EQ(system_config_dir(), "/etc/quor");
  EXPECT_EQ(daemon_config_candidates(), std::vector<std::string>{"/etc/quor/daemon.json"});
}

// Candidates are tried in order until one reads and parses, which is logged at INFO; each
// candidate that fails logs a WARN with its path and error, a missing file logs nothing, and if no
// candidate works the built-in socket path stays.
TEST(LoadDaemonConfig, TakesTheFirstUsableCandidateAndLogsWhy) {
  TempDir dir;
  const std::string valid = R"({"socket_path":"/first.sock"})";
  const std::string also_valid = R"({"socket_path":"/second.sock"})";
  struct Case {
    const char* name;
    std::optional<std::string> first;  // absent: no file
    std::optional<std::string> second;
    std::string socket_path;
    std::vector<std::string> events;
  };
  const std::string second_path = dir / "2/daemon.json";
  const std::vector<Case> cases{
      {"none", std::nullopt, std::nullopt, "/var/run/quor.sock", {}},
      {"first_wins", valid, also_valid, "/first.sock", {"INFO quor_daemon: loaded config path=" + (dir / "1/daemon.json")}},
      {"invalid_then_valid",
       "{",
       also_valid,
       "/second.sock",
       {"WARN quor_daemon: failed to parse config path=" + (dir / "1/daemon.json") +
            " error=EOF while parsing an object at line 1 column 1",
        "INFO quor_daemon: loaded config path=" + second_path}},
      {"not_utf8",
       "{\"data_dir\":\"\xff\"}",
       std::nullopt,
       "/var/run/quor.sock",
       {"WARN quor_daemon: failed to read config path=" + (dir / "1/daemon.json") +
        " error=stream did not contain valid UTF-8"}},
      {"empty_object", "{}", std::nullopt, "/var/run/quor.sock",
       {"INFO quor_daemon: loaded config path=" + (dir / "1/daemon.json")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are removed each round so that files from the previous case cannot satisfy this
    // one.
    std::filesystem::remove_all(dir / "1");
    std::filesystem::remove_all(dir / "2");
    if (c.first) write_file(dir / "1/daemon.json", *c.first);
    if (c.second) write_file(second_path, *c.second);
    // A fresh capture for each case, so events holds only what this load logged.
    LogCapture log;
    DaemonConfig config = load_daemon_config({dir / "1/daemon.json", second_path});
    EXPECT_EQ(config.socket_path, c.socket_path);
    EXPECT_EQ(log.events(), c.events);
  }
}

// A directory in place of the file is a read failure: one WARN with the OS error, and the result
// equals the built-in config.
TEST(LoadDaemonConfig, DirectoryAtTheCandidateIsAReadFailure) {
  TempDir dir;
  std::filesystem::create_directories(dir / "daemon.json");
  LogCapture log;
  DaemonConfig config = load_daemon_config({dir / "daemon.json"});
  EXPECT_EQ(config, builtin_daemon_config());
  EXPECT_EQ(log.events(),
            std::vector<std::string>{"WARN quor_daemon: failed to read config path=" + (dir / "daemon.json") +
                                     " error=Is a directory (os error 21)"});
}

}  // namespace
}  // namespace quor
