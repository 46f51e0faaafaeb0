/*
 * Tests start_gateway with scripted hooks for the probe, the launch and the pause, so no process
 * is started and no time passes. The results show its order. It makes one probe, launches the
 * first executable candidate if the gateway is down, then takes a 500 ms pause before each further
 * probe, with at most 24 pauses.
 */
#include "setup/gateway_start.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A scripted gateway: down until `up_after` probes have been made (never
// when negative); records what start_gateway did.
struct Recorder {
  int up_after = -1;
  int probes = 0;
  std::vector<std::string> launched;
  std::vector<std::chrono::milliseconds> sleeps;

  // The probe counts its calls and answers true from call up_after + 1 on. For example, up_after 5
  // makes calls 1 to 5 false and call 6 true. With up_after negative it neither counts nor answers
  // true.
  GatewayStartHooks hooks() {
    return {[this] { return up_after >= 0 && ++probes > up_after; },
            [this](const std::string& program) { launched.push_back(program); },
            [this](std::chrono::milliseconds d) { sleeps.push_back(d); }};
  }
};

std::string executable(const TempDir& dir, const std::string& name) {
  std::string path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// up_after 0 makes the first probe succeed, so nothing is launched and no pause is taken.
TEST(StartGateway, AlreadyUpAnswersAtOnceWithoutStartingAnything) {
  TempDir dir;
  Recorder r;
  r.up_after = 0;
  auto outcome = start_gateway({executable(dir, "quor")}, "help@example.test", r.hooks());
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(r.launched.empty());
  EXPECT_TRUE(r.sleeps.empty());
}

TEST(StartGateway, StartsTheFirstExecutableCandidateAndWaitsUntilItAnswers) {
  TempDir dir;
  std::string plain = dir / "plain";
  std::ofstream(plain) << "not executable";
  std::string second = executable(dir, "second");
  std::string third = executable(dir, "third");
  Recorder r;
  r.up_after = 5;  // the first probe and four more fail
  // The missing file and the non-executable one are skipped. Only second is launched, and third
  // never is.
  auto outcome = start_gateway({dir / "missing", plain, second, third}, "help@example.test", r.hooks());
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(r.launched, std::vector<std::string>{second});
  // One pause follows each of the five failed probes, then the sixth probe answers.
  EXPECT_EQ(r.sleeps, std::vector<std::chrono::milliseconds>(5, 500ms));
}

TEST(StartGateway, NeverUpFailsAfterTwentyFourPausesWithTheSupportText) {
  TempDir dir;
  for (bool with_front_end : {true, false}) {
    Recorder r;
    std::vector<std::string> candidates{dir / "missing"};
    if (with_front_end) candidates.push_back(executable(dir, "quor"));
    auto outcome = start_gateway(candidates, "help@example.test", r.hooks());
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error,
              "The quor protection service could not start. Please restart your Mac and open quor again - if this "
              "keeps happening, contact help@example.test.");
    EXPECT_EQ(r.launched.size(), with_front_end ? 1u : 0u);
    // 24 pauses of 500 ms, 12 seconds in all, pass whether or not there was a candidate to launch.
    // The error ends with the support contact that was passed in.
    EXPECT_EQ(r.sleeps, std::vector<std::chrono::milliseconds>(24, 500ms));
  }
}

TEST(StartGateway, StartResultDetailHasItsThreeKeysInOrder) {
  // The keys come out as success, output, error; output is empty in both cases, and to_json
  // escapes the quotes in the error.
  EXPECT_EQ(to_json(start_result_detail({true, ""})), R"({"success":true,"output":"","error":""})");
  EXPECT_EQ(to_json(start_result_detail({false, "it \"failed\""})),
            R"({"success":false,"output":"","error":"it \"failed\""})");
}

}  // namespace
}  // namespace quor
