// The schedule with scripted gateway answers and a clock that only counts.
#include "tray/poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace quor {
namespace {

// Runs the poller tick by tick. Each status poll takes the next entry of
// `reachable` (the last repeats); each version poll the next of `out_of_date`.
struct ScriptedRun {
  ScriptedRun(std::vector<bool> r, std::deque<bool> v) : reachable(std::move(r)), out_of_date(std::move(v)) {}

  std::vector<bool> reachable;
  std::deque<bool> out_of_date;

  std::vector<std::string> log;  // "status <poll> <flag>", "version", "tick", "sleep 150"
  std::vector<StatusUpdate> updates;
  std::size_t status_polls = 0;
  std::size_t version_polls = 0;
  std::vector<std::size_t> version_at;  // the status poll number at each version poll

  void run(std::uint64_t ticks) {
    Poller poller(PollerHooks{
        .fetch_status =
            [this] {
              ProtectionStatus s;
              s.reachable = reachable[std::min(status_polls, reachable.size() - 1)];
              s.blocked_calls = status_polls;
              ++status_polls;
              return s;
            },
        .fetch_version =
            [this] {
              ++version_polls;
              version_at.push_back(status_polls - 1);
              bool v = out_of_date.empty() ? false : out_of_date.front();
              if (!out_of_date.empty()) out_of_date.pop_front();
              log.push_back("version");
              return v;
            },
        .post_status =
            [this](StatusUpdate u) {
              log.push_back("status");
              updates.push_back(std::move(u));
            },
        .post_tick = [this] { log.push_back("tick"); },
        .sleep = [this](std::chrono::milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); },
    });
    for (std::uint64_t i = 0; i < ticks; ++i) poller.run_tick();
  }
};

TEST(Poller, StatusEveryThirteenthTickAndEveryTickAnimated) {
  ScriptedRun r{{false}, {}};
  r.run(27);
  std::vector<std::string> first_tick{"status", "tick", "sleep 150"};
  EXPECT_EQ(std::vector<std::string>(r.log.begin(), r.log.begin() + 3), first_tick);
  // Ticks 0, 13 and 26 poll; the others only animate and sleep.
  EXPECT_EQ(r.updates.size(), 3u);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "tick"), 27);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "sleep 150"), 27);
  EXPECT_EQ(r.log[3 + 12 * 2], "status");  // tick 13 begins with its poll
}

TEST(Poller, GatewayDownNeverAsksTheVersion) {
  ScriptedRun r{{false}, {true}};
  r.run(13 * 70);
  EXPECT_EQ(r.version_polls, 0u);
  EXPECT_TRUE(r.version_at.empty());
  for (const auto& u : r.updates) {
    EXPECT_FALSE(u.update_available);
    EXPECT_FALSE(u.status.reachable);
  }
}

TEST(Poller, VersionOnlyOnReachablePollsZeroThirtySixty) {
  struct Case {
    const char* name;
    std::vector<bool> reachable;  // per status poll; the last repeats
    std::vector<std::size_t> version_at;
  };
  std::vector<bool> up_from_5(5, false);
  up_from_5.push_back(true);
  std::vector<bool> poll_30_down(30, true);
  poll_30_down.push_back(false);
  poll_30_down.push_back(true);
  const Case cases[] = {
      {"up from the start", {true}, {0, 30, 60}},
      {"up from poll 5", up_from_5, {30, 60}},
      {"poll 30 fails", poll_30_down, {0, 60}},
  };
  for (const auto& c : cases) {
    ScriptedRun r{c.reachable, {}};
    r.run(13 * 61);
    EXPECT_EQ(r.version_at, c.version_at) << c.name;
  }
}

TEST(Poller, UpdateFlagKeptUntilTheNextVersionPollAndClearedWhenUnreachable) {
  // Polls 0..29 reachable, 30 unreachable, 31..59 reachable, 60.. reachable.
  std::vector<bool> reachable(30, true);
  reachable.push_back(false);
  reachable.push_back(true);
  ScriptedRun r{reachable, {true, true}};
  r.run(13 * 61);
  ASSERT_EQ(r.updates.size(), 61u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_TRUE(r.updates[i].update_available) << i;
  // Cleared at poll 30 and, though reachable again, false until poll 60 asks.
  for (std::size_t i = 30; i < 60; ++i) EXPECT_FALSE(r.updates[i].update_available) << i;
  EXPECT_TRUE(r.updates[60].update_available);
  // Each update carries its poll's whole record.
  EXPECT_EQ(r.updates[7].status.blocked_calls, 7u);
}

TEST(Poller, FailedVersionPollClearsTheFlag) {
  ScriptedRun r{{true}, {true, false}};
  r.run(13 * 31);
  EXPECT_TRUE(r.updates[29].update_available);
  EXPECT_FALSE(r.updates[30].update_available);
}

}  // namespace
}  // namespace quor
