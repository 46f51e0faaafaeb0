#pragma once
// The poller's schedule: a 150 ms tick; the status on every 13th tick; the
// version on status polls 0, 30, 60, ... when that poll reached the gateway;
// an animation tick posted on every tick, after that tick's status.
#include <chrono>
#include <cstdint>
#include <functional>

#include "tray/protection_status.h"

namespace quor {

// What one status poll hands to the main thread.
struct StatusUpdate {
  ProtectionStatus status;
  bool update_available = false;

  friend bool operator==(const StatusUpdate&, const StatusUpdate&) = default;
};

inline constexpr std::chrono::milliseconds kPollTick{150};
inline constexpr std::uint64_t kTicksPerStatusPoll = 13;
inline constexpr std::uint64_t kStatusPollsPerVersionPoll = 30;

struct PollerHooks {
  std::function<ProtectionStatus()> fetch_status;
  std::function<bool()> fetch_version;
  // Both post to the main queue and never wait.
  std::function<void(StatusUpdate)> post_status;
  std::function<void()> post_tick;
  std::function<void(std::chrono::milliseconds)> sleep;
};

class Poller {
public:
  explicit Poller(PollerHooks hooks) : hooks_(std::move(hooks)) {}

  // One tick, its sleep included.
  void run_tick();
  [[noreturn]] void run();

private:
  PollerHooks hooks_;
  std::uint64_t tick_ = 0;
  std::uint64_t status_polls_ = 0;
  bool update_available_ = false;
};

// Body of the poller thread: the real gateway, the real clock.
[[noreturn]] void poll_loop(std::function<void(StatusUpdate)> post_status, std::function<void()> post_tick);

}  // namespace quor
