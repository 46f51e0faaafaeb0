#pragma once
// Tests' handle on tests/fake_gateway/fake_gateway.py: a state folder, the
// service started on a port, scripted answers and the recorded requests,
// front-end runs and page events. Usage:
//
//   quor::testing::FakeGateway gateway;           // state folder; sets QUOR_FAKE_GATEWAY_DIR
//   gateway.set_answers(R"({"/api/consumer/status": {"json": {"tools_total": 3}}})");
//   ASSERT_TRUE(gateway.start(18400));            // desktop tests: private network namespace
//   ... run the program under test ...
//   gateway.wait_for_requests("/api/consumer/status", 1);
//   EXPECT_EQ(gateway.requests_to("/api/consumer/status")[0].bytes, "GET ...");
//
// link_programs() puts links to the fake under other names (quor, xdg-open,
// quor-setup) into a folder that a test puts first in PATH; their runs land
// in commands(). The answer format is described at the top of the script.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/testing/temp_home.h"

namespace quor::testing {

struct RecordedRequest {
  std::string method;  // empty when the connection closed before a whole head
  std::string path;    // without the query
  std::string bytes;   // exactly as received
};

class FakeGateway {
public:
  FakeGateway();
  ~FakeGateway();  // stops the service
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  // The script itself, and the interpreter that runs it.
  static std::string script_path();
  static constexpr const char* kPython = "/usr/bin/python3";
  // Links named `names` to the script inside `folder` (created when missing).
  static void link_programs(const std::string& folder, const std::vector<std::string>& names);

  const std::string& state_dir() const { return dir_.path(); }

  // Starts `quor start --port <port>` and waits until it listens (port 0:
  // any free port). False, with a test failure added, when it does not.
  // With `uid`, the service runs as that account (its state folder becomes
  // that account's), which needs canRunAsAnotherAccount().
  enum class Listen {
    Loopback,  // on 127.0.0.1
    AnyV6Only,  // on [::] with IPV6_V6ONLY: takes no connection to 127.0.0.1
    Once,  // on 127.0.0.1; accepts one connection, closes its listener, answers it
  };
  bool start(std::uint16_t port, std::optional<uid_t> uid = std::nullopt, Listen listen = Listen::Loopback);
  // Whether this process may start one as another account: root with every
  // uid of the system (not a user namespace that maps one uid).
  static bool canRunAsAnotherAccount();
  // An account that is not ours, for a service of another account.
  static constexpr uid_t kOtherUid = 65534;
  void stop();
  std::uint16_t port() const { return port_; }

  // Replaces answers.json / front_end.json (written whole, then renamed).
  void set_answers(std::string_view json);
  void set_front_end(std::string_view json);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until at least `count` requests to `path` were recorded.
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Lines of commands.jsonl and events.jsonl, as read.
  std::vector<Json> commands() const;
  std::vector<Json> events() const;
  bool wait_for_commands(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
  void write_state_file(const std::string& name, std::string_view text);
  std::vector<Json> read_lines(const std::string& name) const;

  TempDir dir_{"quor-fake-gateway"};
  ScopedEnv env_;
  std::optional<ChildProcess> service_;
  std::uint16_t port_ = 0;
};

}  // namespace quor::testing
