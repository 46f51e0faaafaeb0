#pragma once
// Connections to a port on 127.0.0.1 under one deadline, and the check that a
// connection reached a socket of our own account before anything is sent.
#include <chrono>
#include <cstdint>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

using SteadyClock = std::chrono::steady_clock;

// Waits for `events` on `fd` until the deadline; ETIMEDOUT when it passes.
Status wait_for_fd(int fd, short events, SteadyClock::time_point deadline);

// A non-blocking socket connected to 127.0.0.1:port; the OS error otherwise
// (ECONNREFUSED when nothing listens).
Result<UniqueFd> connect_loopback(std::uint16_t port, SteadyClock::time_point deadline);

// connect_loopback() whose connection reached a socket of our effective uid.
// One that reached another account is closed before a byte goes out, and the
// error says so (`reached_another_account` is set when asked for).
Result<UniqueFd> connect_own_loopback(std::uint16_t port, SteadyClock::time_point deadline,
                                      bool* reached_another_account = nullptr);

}  // namespace quor
