// The stand-in gateway on a free port of the host's loopback (never 18400).
#include "desktop/testing/fake_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/run_program.h"
#include "base/unique_fd.h"

namespace quor::testing {
namespace {

// Sends `request`, then reads until the service closes or `limit_ms` passes.
// Nullopt when the limit passed first.
std::optional<std::string> exchange(std::uint16_t port, const std::string& request, int limit_ms = 5000) {
  // UniqueFd closes the socket on every return path. Connect and send failures come back as the
  // marker strings "<refused>" and "<send failed>", not as nullopt, so only a timeout yields
  // nullopt.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("<refused>");
  // MSG_NOSIGNAL makes a send to a peer that already closed fail with an error instead of raising
  // SIGPIPE in the test process. A short send is not retried and counts as a failure.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::string("<send failed>");
  std::string answer;
  char buf[65536];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    // The limit applies to each wait for data, not to the whole exchange. A timeout (0) and a poll
    // error (-1) both return nullopt and drop whatever was already read.
    if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    // Zero from recv means the service closed, which ends the answer. An error (-1) also ends it,
    // keeping the bytes read so far.
    if (n <= 0) return answer;
    answer.append(buf, static_cast<size_t>(n));
  }
}

std::string get(std::string_view path) {
  // HTTP/1.0 with "Connection: close" asks the service to close after answering, and that close is
  // what exchange waits for.
  return "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Splits at the first CRLF CRLF. An answer without one, such as raw bytes or a head ending in LF
// LF, gives an empty body.
std::string body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

class FakeGatewayTest : public ::testing::Test {
protected:
  // Port 0 lets the system pick a free port, which port() then reports. Because ASSERT is used in
  // SetUp, the test is abandoned if start fails.
  void SetUp() override { ASSERT_TRUE(gateway.start(0)); }
  // Declared before gateway, so it is constructed first and destroyed last.
  TempHome home;
  FakeGateway gateway;
};

TEST_F(FakeGatewayTest, ServesDefaultsAndRecordsEveryRequestByteForByte) {
  auto status = exchange(gateway.port(), get("/api/consumer/status"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *status;
  auto body = parse_json(body_of(*status));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body->find("reachable"), Json(true));
  EXPECT_EQ(body_of(*exchange(gateway.port(), get("/api/consumer/version"))), R"({"out_of_date":false})");
  EXPECT_NE(exchange(gateway.port(), get("/app?x=1"))->find("<html>"), std::string::npos);
  EXPECT_NE(exchange(gateway.port(), get("/nothing"))->find(" 404 "), std::string::npos);
  // A head ending in LF LF is a whole request too.
  exchange(gateway.port(), "GET /health HTTP/1.0\n\n");

  auto requests = gateway.requests();
  // Five requests are recorded: the four above plus the LF LF one. The 404 request is recorded
  // too.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].bytes, get("/api/consumer/status"));
  // The request was "/app?x=1", but the recorded path has no query.
  EXPECT_EQ(requests[2].path, "/app");
  EXPECT_EQ(requests[4].method, "GET");
  EXPECT_EQ(requests[4].bytes, "GET /health HTTP/1.0\n\n");
}

TEST_F(FakeGatewayTest, ScriptedListsRawBytesPaddingAndSilence) {
  // Each path maps either to one answer or to a list of answers used in turn. An answer can use
  // "raw" to send its bytes with no head, "pad" to append spaces, "hang" to never answer, or
  // "close" to close without sending anything.
  gateway.set_answers(R"({
    "/health": [{"status": 503}, {"raw": "no head at all"}],
    "/api/consumer/status": {"status": 404, "json": {}, "pad": 3},
    "/api/consumer/version": {"raw_b64": "SFRUUC8xLjAgMjAwIE9LCgp7fQ=="},
    "/slow": {"hang": true},
    "/gone": {"close": true}})");
  EXPECT_NE(exchange(gateway.port(), get("/health"))->find(" 503 "), std::string::npos);
  EXPECT_EQ(*exchange(gateway.port(), get("/health")), "no head at all");
  EXPECT_EQ(*exchange(gateway.port(), get("/health")), "no head at all");  // the last one repeats
  // "pad": 3 appends three spaces to the "{}" body.
  EXPECT_EQ(body_of(*exchange(gateway.port(), get("/api/consumer/status"))), "{}   ");
  EXPECT_EQ(*exchange(gateway.port(), get("/api/consumer/version")), "HTTP/1.0 200 OK\n\n{}");
  // A short 300 ms limit keeps this case quick; nullopt shows the service neither answered nor
  // closed.
  EXPECT_EQ(exchange(gateway.port(), get("/slow"), 300), std::nullopt);
  EXPECT_EQ(*exchange(gateway.port(), get("/gone")), "");
  // A new script starts its lists again.
  gateway.set_answers(R"({"/health": [{"status": 201}, {"status": 202}]})");
  // After set_answers, the list starts again at its first entry (201), not at the old script's
  // position.
  EXPECT_NE(exchange(gateway.port(), get("/health"))->find(" 201 "), std::string::npos);
}

TEST_F(FakeGatewayTest, PageEventsAreRecorded) {
  // Content-Length 13 matches the 13 bytes of {"event":"x"}.
  exchange(gateway.port(), "POST /__fake/event HTTP/1.1\r\nContent-Length: 13\r\n\r\n{\"event\":\"x\"}");
  auto events = gateway.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("body")->as_string(), R"({"event":"x"})");
}

TEST(FakeGatewayFrontEnd, RecordsRunsInitialisesHomeAndFollowsItsScript) {
  TempHome home;
  FakeGateway gateway;
  std::string bin = home.path() + "/bin";
  // Puts programs named quor and xdg-open under bin. The test runs them from there, and each run
  // is recorded by the gateway.
  FakeGateway::link_programs(bin, {"quor", "xdg-open"});
  // The script is keyed by the arguments joined with a space. An unscripted "init" still exits 0
  // and creates home.quor().
  gateway.set_front_end(R"({"mcp list": {"exit": 4, "stdout": "scripted\n"}})");
  auto run = [&](std::vector<std::string> argv) {
    auto done = run_program(std::move(argv));
    EXPECT_TRUE(done.ok());
    // A failed run_program gives (-1, "") so the comparisons fail instead of dereferencing an
    // error.
    return done.ok() ? std::make_pair(done->status, done->out) : std::make_pair(-1, std::string());
  };
  EXPECT_EQ(run({bin + "/quor", "init"}).first, 0);
  EXPECT_TRUE(std::filesystem::is_directory(home.quor()));
  EXPECT_EQ(run({bin + "/quor", "mcp", "list"}), std::make_pair(4, std::string("scripted\n")));
  EXPECT_EQ(run({bin + "/xdg-open", "http://localhost:18400"}).first, 0);

  auto commands = gateway.commands();
  ASSERT_EQ(commands.size(), 3u);
  // The recorded argv leaves out the program name.
  EXPECT_EQ(*commands[0].find("argv"), Json(JsonArray{"init"}));
  EXPECT_EQ(commands[0].find("env")->find("HOME")->as_string(), home.path());
  EXPECT_EQ(commands[2].find("program")->as_string(), "xdg-open");
  EXPECT_EQ(*commands[2].find("argv"), Json(JsonArray{"http://localhost:18400"}));
}

}  // namespace
}  // namespace quor::testing
