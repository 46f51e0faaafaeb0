#pragma once
// Doubles for the lock's tests: a secret store in memory, a settable clock, a
// main queue on virtual time and an authenticator answered by the test.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "desktop/alerts.h"
#include "desktop/main_queue.h"
#include "desktop/owner_authenticator.h"
#include "desktop/secret_store.h"

namespace quor::testing {

class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<SecretBytes>> load(const std::string& service, const std::string& account) override {
    ++loads;
    if (fail_load) return fail(Error("The keyring is locked"));
    auto it = items.find({service, account});
    if (it == items.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(it->second);
  }
  Status store(const std::string& service, const std::string& account, std::span<const uint8_t> value) override {
    if (fail_store) return fail(Error("Access denied"));
    items[{service, account}] = SecretBytes(value.begin(), value.end());
    return {};
  }
  Status remove(const std::string& service, const std::string& account) override {
    if (fail_remove) return fail(Error("Access denied"));
    items.erase({service, account});
    return {};
  }

  std::map<std::pair<std::string, std::string>, SecretBytes> items;
  bool fail_load = false, fail_store = false, fail_remove = false;
  int loads = 0;
};

class FixedClock final : public Clock {
 public:
  UtcTime now() const override { return {seconds, 0}; }
  int64_t seconds = 0;
};

// Timers fire only when the test advances time; posted work runs on run_posted().
// Work may be posted from any thread; everything else is the test thread's.
class ManualMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  TimerId add_timer(std::chrono::milliseconds period, std::function<bool()> tick) override {
    TimerId id = next_++;
    timers_[id] = {now_ + period, period, std::move(tick)};
    return id;
  }
  void cancel_timer(TimerId id) override { timers_.erase(id); }

  void run_posted() {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (posted_.empty()) return;
      auto task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
    }
  }
  size_t posted_count() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  // Moves virtual time forward, firing every timer that falls due on the way.
  void advance(std::chrono::milliseconds by) {
    auto end = now_ + by;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.at <= end && (due == timers_.end() || it->second.at < due->second.at)) due = it;
      if (due == timers_.end()) break;
      now_ = due->second.at;
      TimerId id = due->first;
      auto tick = due->second.tick;  // the tick may cancel or add timers
      bool again = tick();
      auto still = timers_.find(id);
      if (still == timers_.end()) continue;
      if (again) still->second.at = now_ + still->second.period;
      else timers_.erase(still);
    }
    now_ = end;
  }
  size_t timer_count() const { return timers_.size(); }
  // Time left until the earliest timer, if any.
  std::optional<std::chrono::milliseconds> next_due() const {
    std::optional<std::chrono::milliseconds> best;
    for (const auto& [id, t] : timers_)
      if (!best || t.at - now_ < *best) best = t.at - now_;
    return best;
  }

 private:
  struct Timer {
    std::chrono::milliseconds at, period;
    std::function<bool()> tick;
  };
  std::map<TimerId, Timer> timers_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;  // guarded by mutex_
  std::chrono::milliseconds now_{0};
  TimerId next_ = 1;
};

class ScriptedAuthenticator final : public OwnerAuthenticator {
 public:
  void authenticate(std::string reason, std::function<void(OwnerAuthResult)> done) override {
    reasons.push_back(std::move(reason));
    pending.push_back(std::move(done));
  }
  // Answers the oldest open request, as the main loop would deliver it.
  void answer(OwnerAuthResult::Outcome outcome, std::string reason = {}) {
    auto done = std::move(pending.front());
    pending.pop_front();
    done(OwnerAuthResult{outcome, std::move(reason)});
  }

  std::vector<std::string> reasons;
  std::deque<std::function<void(OwnerAuthResult)>> pending;
};

// Records every alert; answers with the scripted answers in turn, then with
// the first button.
class ScriptedAlerts final : public Alerts {
 public:
  AlertAnswer run(const Alert& alert) override {
    shown.push_back(alert);
    if (answers.empty()) return AlertAnswer{0, {}};
    AlertAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<Alert> shown;
  std::deque<AlertAnswer> answers;
};

}  // namespace quor::testing
