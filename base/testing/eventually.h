#pragma once
// Waiting in a test for what another thread or process brings about: the
// condition is asked again and again, and the limit is only a safety net.

#include <chrono>
#include <functional>
#include <thread>

namespace quor::testing {

// Whether `done` held before `limit` passed.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quor::testing
