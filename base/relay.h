#pragma once
// The line relay between an agent (our standard input and output) and a server
// child (its standard input and output): one poll loop, one persistent buffer
// per input, a random fair start among ready events, and writes that keep
// reading both inputs so two large lines in flight cannot deadlock. Callers
// decide what to do with each line through callbacks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/process.h"

namespace quor {

// Bytes read from one input; hands out whole lines (line feed included) and,
// once the input ended, the unterminated rest.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();

  // Space for at least `n` more bytes at the end; commit() what was filled.
  char* prepare(size_t n);
  void commit(size_t n);
  void append(std::string_view bytes);

  // The next complete line, or none. The view stays valid until consume() or
  // the next prepare()/append().
  std::optional<std::string_view> peek_line();
  bool has_line() { return peek_line().has_value(); }
  void consume(size_t n);
  // Everything not yet consumed.
  std::string_view rest() const { return {data_ + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // no line feed in [begin_, scanned_)
};

// The descriptors the relay works on. The agent's are inherited and stay
// blocking; the server's are ours and are made non-blocking.
struct RelayIo {
  int agent_in = 0;
  int agent_out = 1;
  int server_in = -1;
  int server_out = -1;
  // The server process, whose end is one of the loop's events; optional.
  ChildProcess* child = nullptr;
  // A further descriptor whose readiness is an event (a signal's pipe).
  int extra_fd = -1;
  // Closes `server_in` for its owner, so the server sees the end of its
  // input (used when the agent's input ends; see agent_end_drain_ms).
  std::function<void()> close_server_in;
};

struct RelayCallbacks {
  // One complete line from either side, exactly as read. A failure (a write
  // error) ends the relay.
  std::function<Status(std::string_view line)> agent_line;
  std::function<Status(std::string_view line)> server_line;
  // `extra_fd` became readable; the callback must consume what made it so.
  std::function<Status()> extra_event;
};

enum class RelayEnding {
  AgentClosed,      // end of the agent's input
  ServerClosed,     // end of the server's output
  AgentReadError,   // including a line that is not UTF-8 (see RelayOptions)
  ServerReadError,
  HandlerFailed,    // a callback returned an error (a failed write)
  ChildExited,
};

struct RelayResult {
  RelayEnding ending = RelayEnding::AgentClosed;
  Error error;                      // read errors and HandlerFailed
  std::optional<int> child_status;  // exit code of the child, when it ended
  // ChildExited: relaying the child's last output stopped at a read error of
  // its output (then in `error`).
  bool drain_read_error = false;
};

// How long the shim and the bridge still relay, and audit, what a server
// writes after the agent's input has ended.
inline constexpr int kAgentEndDrainMs = 2000;

struct RelayOptions {
  // Seed of the fair start; 0 takes one from the system.
  uint32_t seed = 0;
  // After the child ended: how long its output is still read and relayed, in
  // case a grandchild keeps the pipe open.
  int child_drain_ms = 1000;
  // After the server's output ended: how long to wait for the child's status.
  int child_exit_wait_ms = 1000;
  // When the agent's input ends: 0 ends the relay at once; otherwise the
  // server's input is closed and what the server still writes is handled,
  // until it closes its output or ends, for at most this long. The ending
  // is still AgentClosed.
  int agent_end_drain_ms = 0;
  // A line that is not UTF-8 is a read error of its input.
  bool require_utf8 = true;
  // ... except on the agent's input, whose every line goes to `agent_line`:
  // its reader refuses such a line while reading it.
  bool agent_lines_any_bytes = false;
  size_t read_chunk = 256 * 1024;
  // Write an inherited pipe through a private non-blocking opening of it where
  // the system allows; otherwise in PIPE_BUF pieces after each POLLOUT.
  bool reopen_pipe_output = true;
};

class Relay {
 public:
  explicit Relay(RelayIo io, RelayOptions options = {});
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Runs until one ending. Each ready event is handled to completion before
  // the next wait. When the child ends, what it already wrote is relayed
  // through `server_line` first.
  RelayResult run(const RelayCallbacks& callbacks);

  // Queue a whole line for one side. Small lines are gathered and written
  // together before the loop next waits (or when a caller flushes); large ones
  // go out at once. Writing reads both inputs meanwhile, so two large lines in
  // flight cannot deadlock. A write that accepts no bytes is an error too; an
  // error may surface at a later call.
  Status write_to_agent(std::string_view bytes);
  Status write_to_server(std::string_view bytes);
  // Writes everything queued; call it before anything that may wait long.
  Status flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor
