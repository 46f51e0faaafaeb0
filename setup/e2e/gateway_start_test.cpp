// The gateway start as the setup page runs it, with the real probe, against
// the fake gateway on 127.0.0.1:18400 (desktop tests have a network of their
// own).
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"
#include "desktop/detached_process.h"
#include "desktop/linux/curl_http_client.h"
#include "desktop/testing/fake_gateway.h"
#include "setup/e2e/leftover_processes.h"
#include "setup/gateway_start.h"
#include "setup/setup_bridge.h"

namespace quor {
namespace {

using testing::FakeGateway;

class GatewayStart : public ::testing::Test {
 protected:
  testing::TempHome home_;
  FakeGateway gateway_;
  testing::TempDir bin_{"quor-front-end"};
  CurlHttpClient http_;

  // A gateway launched through the hook is not waited for and keeps running, so every process
  // whose environment names this fake's folder is ended here.
  void TearDown() override { testing::end_processes_of(gateway_.state_dir()); }

  // Wires start_gateway to the real health probe, to a launch that runs each candidate with
  // gateway_start_arguments() without waiting, and to real sleeps. The address is the one that
  // appears in the failure text.
  GatewayStartOutcome start(std::vector<std::string> candidates) {
    GatewayStartHooks hooks;
    hooks.healthy = [this] { return gateway_healthy(http_); };
    hooks.launch = [](const std::string& program) {
      std::vector<std::string> argv{program};
      for (const auto& a : gateway_start_arguments()) argv.push_back(a);
      (void)start_unwaited(argv);
    };
    hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return start_gateway(candidates, "help@example.test", hooks);
  }

  // Links the fake's program into bin_ as "quor" and returns that path.
  std::string front_end() {
    FakeGateway::link_programs(bin_.path(), {"quor"});
    return bin_ / "quor";
  }
};

TEST_F(GatewayStart, AlreadyUpAnswersAtOnceAndStartsNothing) {
  ASSERT_TRUE(gateway_.start(18400));
  GatewayStartOutcome outcome = start({front_end()});
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.error, "");
  // Only the test's own start of the service was run.
  EXPECT_EQ(gateway_.commands().size(), 1u);
  // One probe found it healthy, so no candidate was launched.
  auto probes = gateway_.requests_to("/api/consumer/status");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].method, "GET");
}

TEST_F(GatewayStart, StartsTheFrontEndWhichComesUpAfterAWhile) {
  // Down at first (nothing listens), then "503" twice, then up.
  gateway_.set_answers(R"({"/api/consumer/status": [{"status": 503}, {"status": 503}, {"status": 200, "json": {}}]})");
  // The first candidate does not exist; the second, the fake, is the one launched.
  GatewayStartOutcome outcome = start({bin_ / "missing", front_end()});
  EXPECT_TRUE(outcome.success) << outcome.error;
  ASSERT_TRUE(gateway_.wait_for_commands(1));
  EXPECT_EQ(to_json(*gateway_.commands()[0].find("argv")), R"(["start","--port","18400"])");
  // Probes made while nothing listens reach no one, so only the two 503s and the final 200 are
  // counted.
  EXPECT_EQ(gateway_.requests_to("/api/consumer/status").size(), 3u);
}

TEST_F(GatewayStart, AGatewayThatAnswers503NeverCountsAsStarted) {
  gateway_.set_answers(R"({"/api/consumer/status": {"status": 503}})");
  ASSERT_TRUE(gateway_.start(18400));
  // With no candidates nothing is launched, and the answer rests on the probes alone.
  GatewayStartOutcome outcome = start({});
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error,
            "The quor protection service could not start. Please restart your Mac and open quor again - if this "
            "keeps happening, contact help@example.test.");
  // The first probe and 24 more.
  EXPECT_EQ(gateway_.requests_to("/api/consumer/status").size(), 25u);
}

TEST_F(GatewayStart, TheStatusDecidesWhateverTheBodysLength) {
  // The 200 answer carries a body padded by 2000000.
  gateway_.set_answers(R"({"/api/consumer/status": {"status": 200, "json": {}, "pad": 2000000}})");
  ASSERT_TRUE(gateway_.start(18400));
  EXPECT_TRUE(gateway_healthy(http_));
}

TEST_F(GatewayStart, AnotherAccountsListenerIsNeverTheGatewayNorAskedAnything) {
  if (!FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  // The listener belongs to another uid. The probe must reject it, and it must send that listener
  // no bytes at all.
  ASSERT_TRUE(gateway_.start(18400, FakeGateway::kOtherUid));
  EXPECT_FALSE(gateway_healthy(http_));
  for (const auto& request : gateway_.requests()) EXPECT_EQ(request.bytes, "") << request.path;

  // Ours beside another account's [::]:18400 that takes no IPv4.
  FakeGateway theirs;
  ASSERT_TRUE(theirs.start(18400, FakeGateway::kOtherUid, FakeGateway::Listen::AnyV6Only));
  ASSERT_TRUE(gateway_.start(18400));
  EXPECT_TRUE(gateway_healthy(http_));
  EXPECT_TRUE(theirs.requests().empty());
}

}  // namespace
}  // namespace quor
