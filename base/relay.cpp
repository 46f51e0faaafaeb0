#include "base/relay.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/posix_compat.h"
#include "base/utf8.h"

namespace quor {

// ---- LineBuffer ----

LineBuffer::~LineBuffer() { delete[] data_; }

char* LineBuffer::prepare(size_t n) {
  if (capacity_ - end_ >= n) return data_ + end_;
  size_t used = end_ - begin_;
  if (begin_ > 0 && used + n <= capacity_ && used <= capacity_ / 2) {
    std::memmove(data_, data_ + begin_, used);
  } else {
    size_t cap = std::max(capacity_ * 2, used + n);
    char* fresh = new char[cap];
    if (used > 0) std::memcpy(fresh, data_ + begin_, used);
    delete[] data_;
    data_ = fresh;
    capacity_ = cap;
  }
  scanned_ -= begin_;
  begin_ = 0;
  end_ = used;
  return data_ + end_;
}

void LineBuffer::commit(size_t n) { end_ += n; }

void LineBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
  commit(bytes.size());
}

std::optional<std::string_view> LineBuffer::peek_line() {
  if (scanned_ < begin_) scanned_ = begin_;
  if (scanned_ >= end_) return std::nullopt;
  const void* nl = std::memchr(data_ + scanned_, '\n', end_ - scanned_);
  if (nl == nullptr) {
    scanned_ = end_;
    return std::nullopt;
  }
  scanned_ = static_cast<size_t>(static_cast<const char*>(nl) - data_);
  return std::string_view(data_ + begin_, scanned_ + 1 - begin_);
}

void LineBuffer::consume(size_t n) {
  begin_ += n;
  if (begin_ >= end_) {
    begin_ = end_ = scanned_ = 0;
  } else if (scanned_ < begin_) {
    scanned_ = begin_;
  }
}

// ---- Relay ----

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr const char* kWriteZero = "write zero";

enum class InState { Open, Eof, Failed };

struct Input {
  int fd = -1;
  bool socket = false;
  LineBuffer buf;
  // Bytes read while a line of either side was being handled; the buffer's
  // current line must not move under its handler.
  std::string side;
  InState state = InState::Open;
  Error error;
  // How much of buf.rest() is known to be whole valid UTF-8 sequences. Bytes
  // are checked as they arrive, while they are still in the cache; a long line
  // read again when complete cost as much as the rest of the relay.
  size_t utf8_checked = 0;
  bool require_utf8 = true;

  void check_new_bytes() {
    std::string_view rest = buf.rest();
    if (utf8_checked < rest.size()) utf8_checked += valid_utf8_prefix(rest.substr(utf8_checked));
  }
  // `line` is the start of buf.rest().
  bool line_is_utf8(std::string_view line) const {
    return utf8_checked >= line.size() || is_valid_utf8(line.substr(utf8_checked));
  }
  void consume(size_t n) {
    buf.consume(n);
    utf8_checked = utf8_checked > n ? utf8_checked - n : 0;
  }

  bool open() const { return fd >= 0 && state == InState::Open; }
};

enum class OutMode {
  NonBlocking,  // our own descriptor, or a private reopening of an inherited pipe
  Socket,       // inherited socket: per-call non-blocking sends
  Chunked,      // inherited pipe or terminal: at most PIPE_BUF after POLLOUT
  Blocking,     // regular file or device that never pushes back
};

struct Output {
  int fd = -1;
  UniqueFd reopened;
  OutMode mode = OutMode::Blocking;
  bool writable = false;  // Chunked: poll said so since the last write
  bool is_server = false;
  // Small lines wait here until the loop is about to sleep, the buffer is
  // full, or a caller flushes: one write for many lines.
  std::string pending;
};

constexpr size_t kBatchBytes = 64 * 1024;
constexpr size_t kLookEveryLines = 64;
constexpr size_t kLookEveryBytes = 64 * 1024;
constexpr size_t kOtherSideBound = 1 << 20;

bool is_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The inherited output stays blocking for whoever else shares it; we find a
// way to write it without ever blocking for long.
void setup_inherited_output(Output& out, int fd, bool reopen) {
  out.fd = fd;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    out.mode = OutMode::Blocking;
    return;
  }
  if (S_ISSOCK(st.st_mode)) {
    out.mode = OutMode::Socket;
  } else if (S_ISFIFO(st.st_mode)) {
#ifdef __linux__
    if (reopen) {
    // Opening the pipe again gives a file description of our own.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int again = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (again >= 0) {
      out.reopened.reset(again);
      out.fd = again;
      out.mode = OutMode::NonBlocking;
      return;
    }
    }
#else
    (void)reopen;
#endif
    out.mode = OutMode::Chunked;
  } else if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !::isatty(fd))) {
    out.mode = OutMode::Blocking;
  } else {
    out.mode = OutMode::Chunked;
  }
}

}  // namespace

struct Relay::Impl {
  RelayIo io;
  RelayOptions options;
  std::minstd_rand rng;
  Input agent;
  Input server;
  Output agent_out;
  Output server_in;
  bool child_ended = false;
  bool extra_ready = false;
  bool server_write_failed = false;
  std::vector<char> scratch;
  // Lines handled since the loop last looked for input.
  size_t handled_lines = 0;
  size_t handled_bytes = 0;

  Impl(RelayIo io_in, RelayOptions opts) : io(io_in), options(opts) {
    uint32_t seed = options.seed != 0 ? options.seed : std::random_device{}();
    rng.seed(seed);
    if (options.read_chunk == 0) options.read_chunk = 64 * 1024;
    scratch.resize(options.read_chunk);
    agent.fd = io.agent_in;
    agent.require_utf8 = options.require_utf8 && !options.agent_lines_any_bytes;
    server.require_utf8 = options.require_utf8;
    agent.socket = agent.fd >= 0 && is_socket(agent.fd);
    server.fd = io.server_out;
    if (server.fd >= 0) set_nonblocking(server.fd);
#ifdef F_SETPIPE_SZ
    // Larger pipes to the child: fewer wake-ups for large lines.
    if (io.server_out >= 0) ::fcntl(io.server_out, F_SETPIPE_SZ, 1 << 20);
    if (io.server_in >= 0) ::fcntl(io.server_in, F_SETPIPE_SZ, 1 << 20);
#endif
    setup_inherited_output(agent_out, io.agent_out, options.reopen_pipe_output);
    server_in.fd = io.server_in;
    server_in.mode = OutMode::NonBlocking;
    server_in.is_server = true;
    if (server_in.fd >= 0) set_nonblocking(server_in.fd);
  }

  // One read from an input. `side` keeps the main buffer still.
  void read_into(Input& in, bool side) {
    if (!in.open()) return;
    // Bytes read aside while a write waited (a flush before the loop sleeps)
    // came first.
    if (!side) merge_side(in);
    char* dst = side ? scratch.data() : in.buf.prepare(options.read_chunk);
    ssize_t n;
    if (in.socket) {
      n = ::recv(in.fd, dst, options.read_chunk, MSG_DONTWAIT);
    } else {
      n = ::read(in.fd, dst, options.read_chunk);
    }
    if (n > 0) {
      if (side) {
        in.side.append(dst, static_cast<size_t>(n));
      } else {
        in.buf.commit(static_cast<size_t>(n));
        if (in.require_utf8) in.check_new_bytes();
      }
    } else if (n == 0) {
      in.state = InState::Eof;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      in.state = InState::Failed;
      in.error = Error::os(errno);
    }
  }

  void merge_side(Input& in) {
    if (in.side.empty()) return;
    in.buf.append(in.side);
    if (in.require_utf8) in.check_new_bytes();
    if (in.side.capacity() > (1u << 20)) {
      std::string().swap(in.side);
    } else {
      in.side.clear();
    }
  }

  ssize_t try_write(Output& out, const char* p, size_t n) {
    switch (out.mode) {
      case OutMode::NonBlocking:
      case OutMode::Blocking:
        return ::write(out.fd, p, n);
      case OutMode::Socket:
        return ::send(out.fd, p, n, MSG_DONTWAIT | kSendNoSignal);
      case OutMode::Chunked:
        if (!out.writable) {
          errno = EAGAIN;
          return -1;
        }
        out.writable = false;
        return ::write(out.fd, p, std::min<size_t>(n, PIPE_BUF));
    }
    return -1;
  }

  // Waits until `out` can take bytes, reading both inputs meanwhile. The peer
  // behind `out` may be waiting for us to read what it writes, so its input
  // is read without limit; the other input only up to a bound, since nothing
  // there can be waiting on this write.
  void wait_writable(Output& out) {
    Input& peer = out.is_server ? server : agent;
    Input& other = out.is_server ? agent : server;
    std::array<pollfd, 3> fds{};
    fds[0] = {out.fd, POLLOUT, 0};
    nfds_t n = 1;
    int peer_slot = -1, other_slot = -1;
    if (peer.open()) {
      peer_slot = static_cast<int>(n);
      fds[n++] = {peer.fd, POLLIN, 0};
    }
    // Counted with what is already buffered from it: the side is merged after
    // every line, and a slow reader must not let the other input pile up.
    if (other.open() && other.side.size() + other.buf.rest().size() < kOtherSideBound) {
      other_slot = static_cast<int>(n);
      fds[n++] = {other.fd, POLLIN, 0};
    }
    if (::poll(fds.data(), n, -1) < 0) return;
    if (peer_slot >= 0 && fds[static_cast<size_t>(peer_slot)].revents != 0) read_into(peer, true);
    if (other_slot >= 0 && fds[static_cast<size_t>(other_slot)].revents != 0) read_into(other, true);
    if (fds[0].revents != 0) out.writable = true;
  }

  Status write_batched(Output& out, std::string_view bytes) {
    if (out.pending.size() + bytes.size() <= kBatchBytes) {
      out.pending.append(bytes);
      return {};
    }
    if (Status st = flush(out); !st) return st;
    if (bytes.size() < kBatchBytes) {
      out.pending.append(bytes);
      return {};
    }
    return write_all(out, bytes);
  }

  Status flush(Output& out) {
    if (out.pending.empty()) return {};
    std::string bytes;
    bytes.swap(out.pending);
    Status st = write_all(out, bytes);
    bytes.clear();
    if (out.pending.empty()) out.pending.swap(bytes);  // keep the capacity
    return st;
  }

  Status flush_all() {
    Status a = flush(agent_out);
    Status b = flush(server_in);
    if (!a) return a;
    return b;
  }

  Status write_all(Output& out, std::string_view bytes) {
    if (out.fd < 0) return fail(Error::os(EBADF));
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = try_write(out, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return fail(Error(kWriteZero));
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_writable(out);
        continue;
      }
      int err = errno;
      if (out.is_server) server_write_failed = true;
      return fail(Error::os(err));
    }
    return {};
  }

  static RelayResult ending(RelayEnding kind, Error error = {}) {
    RelayResult r;
    r.ending = kind;
    r.error = std::move(error);
    return r;
  }

  // Handles the next thing an input has: a line, its unterminated rest, its
  // end or its error. Returns a result when the relay must end.
  std::optional<RelayResult> handle_input(Input& in, bool is_agent, const std::function<Status(std::string_view)>& cb) {
    std::optional<std::string_view> line = in.buf.peek_line();
    if (!line && in.state == InState::Eof && !in.buf.empty()) line = in.buf.rest();
    if (line) {
      if (in.require_utf8 && !in.line_is_utf8(*line)) {
        return ending(is_agent ? RelayEnding::AgentReadError : RelayEnding::ServerReadError, Error(kNotUtf8));
      }
      Status st = cb ? cb(*line) : Status{};
      ++handled_lines;
      handled_bytes += line->size();
      in.consume(line->size());
      if (!st) return ending(RelayEnding::HandlerFailed, std::move(st).error());
      return std::nullopt;
    }
    if (in.state == InState::Eof) return ending(is_agent ? RelayEnding::AgentClosed : RelayEnding::ServerClosed);
    return ending(is_agent ? RelayEnding::AgentReadError : RelayEnding::ServerReadError, in.error);
  }

  bool input_ready(Input& in) { return in.buf.has_line() || (in.fd >= 0 && in.state != InState::Open); }

  // Handles what the server still writes, up to its end of output or
  // `deadline`; with `child`, also up to the child's end, after which only
  // what it already wrote is taken. The ending that stopped it, if handling
  // a line or reading failed.
  std::optional<RelayResult> drain_server(const RelayCallbacks& cb, std::chrono::steady_clock::time_point deadline,
                                          ChildProcess* child) {
    bool child_gone = false;
    while (server.fd >= 0) {
      merge_side(server);
      merge_side(agent);
      if (server.buf.has_line() || (server.state != InState::Open && !server.buf.empty())) {
        if (auto r = handle_input(server, false, cb.server_line)) return r;
        continue;
      }
      if (server.state != InState::Open) break;
      if (!flush(agent_out)) break;
      if (!server.side.empty()) continue;  // read while the flush waited
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::array<pollfd, 2> fds{};
      fds[0] = {server.fd, POLLIN, 0};
      nfds_t n = 1;
      bool watch_child = child != nullptr && !child_gone && child->exit_fd() >= 0;
      if (watch_child) fds[n++] = {child->exit_fd(), POLLIN, 0};
      int rc = ::poll(fds.data(), n, child_gone ? 0 : static_cast<int>(left.count()));
      if (rc < 0 && errno != EINTR) break;
      if (rc == 0 && child_gone) break;
      if (rc > 0 && fds[0].revents != 0) read_into(server, false);
      if (watch_child && fds[1].revents != 0) child_gone = true;
    }
    return std::nullopt;
  }

  static std::chrono::steady_clock::time_point after(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }

  // The child ended: relay what it already wrote, up to its end of output or
  // the drain bound, then report its status.
  RelayResult finish_after_child(const RelayCallbacks& cb, int status) {
    RelayResult result = ending(RelayEnding::ChildExited);
    result.child_status = status;
    auto r = drain_server(cb, after(options.child_drain_ms), nullptr);
    if (r && r->ending == RelayEnding::ServerReadError) {
      result.drain_read_error = true;
      result.error = std::move(r->error);
    }
    Status flushed = flush(agent_out);
    (void)flushed;
    return result;
  }

  // The agent's input ended: the server gets the end of its own and what it
  // still answers is handled, up to its end of output, its end or the bound.
  RelayResult drain_after_agent(const RelayCallbacks& cb) {
    Status sent = flush(server_in);  // what the agent wrote last goes first
    (void)sent;
    server_in.pending.clear();
    if (io.close_server_in) io.close_server_in();
    server_in.fd = -1;
    auto r = drain_server(cb, after(options.agent_end_drain_ms), io.child);
    (void)r;  // a failed read or write ends the drain; the agent's end stays the ending
    Status flushed = flush(agent_out);
    (void)flushed;
    return ending(RelayEnding::AgentClosed);
  }

  RelayResult run(const RelayCallbacks& cb) {
    RelayResult r = run_loop(cb);
    if (r.ending == RelayEnding::HandlerFailed && server_write_failed) {
      // The server is gone, the agent is not: what it was already answered reaches it.
      Status flushed = flush(agent_out);
      (void)flushed;
    }
    if (r.ending == RelayEnding::HandlerFailed || r.ending == RelayEnding::ChildExited) return r;
    // What was handled before the end is written before the end.
    if (Status st = flush_all(); !st) {
      if (server_write_failed && io.child != nullptr) {
        if (auto status = io.child->wait_for(options.child_exit_wait_ms)) return finish_after_child(cb, *status);
      }
      return ending(RelayEnding::HandlerFailed, std::move(st).error());
    }
    return r;
  }

  RelayResult run_loop(const RelayCallbacks& cb) {
    ChildProcess* child = io.child;
    bool child_polled_by_fd = child != nullptr && child->exit_fd() >= 0;
    std::vector<size_t> sources = {0, 1};
    if (child != nullptr) sources.push_back(2);
    if (io.extra_fd >= 0) sources.push_back(3);
    for (;;) {
      merge_side(agent);
      merge_side(server);
      if (child != nullptr && !child_ended && !child_polled_by_fd && child->try_wait()) child_ended = true;

      std::array<bool, 4> ready = {input_ready(agent), input_ready(server), child_ended, extra_ready};
      bool any_ready = ready[0] || ready[1] || ready[2] || ready[3];

      if (!any_ready) {
        if (Status st = flush_all(); !st) {
          RelayResult r = ending(RelayEnding::HandlerFailed, std::move(st).error());
          if (server_write_failed && child != nullptr) {
            if (auto status = child->wait_for(options.child_exit_wait_ms)) return finish_after_child(cb, *status);
          }
          return r;
        }
        // A flush that waited for a slow reader read both inputs aside
        // meanwhile; what it read must not wait for unrelated input.
        merge_side(agent);
        merge_side(server);
        ready = {input_ready(agent), input_ready(server), child_ended, extra_ready};
        any_ready = ready[0] || ready[1] || ready[2] || ready[3];
      }

      std::array<pollfd, 4> fds{};
      std::array<int, 4> slot{-1, -1, -1, -1};
      nfds_t n = 0;
      auto add = [&](int which, int fd) {
        slot[static_cast<size_t>(which)] = static_cast<int>(n);
        fds[n++] = {fd, POLLIN, 0};
      };
      if (agent.open() && !ready[0]) add(0, agent.fd);
      if (server.open() && !ready[1]) add(1, server.fd);
      if (child_polled_by_fd && !child_ended) add(2, child->exit_fd());
      if (io.extra_fd >= 0 && !extra_ready) add(3, io.extra_fd);

      int timeout = any_ready ? 0 : (child != nullptr && !child_polled_by_fd && !child_ended ? 20 : -1);
      // While lines are buffered, new input is looked for only every so often:
      // a poll per small line cost more than relaying the line.
      bool look = !any_ready || handled_lines >= kLookEveryLines || handled_bytes >= kLookEveryBytes;
      if (look && (n > 0 || timeout > 0)) {
        handled_lines = 0;
        handled_bytes = 0;
        int rc = ::poll(fds.data(), n, timeout);
        if (rc < 0 && errno != EINTR) return ending(RelayEnding::AgentReadError, Error::os(errno));
        if (rc > 0) {
          auto fired = [&](int which) {
            int s = slot[static_cast<size_t>(which)];
            return s >= 0 && fds[static_cast<size_t>(s)].revents != 0;
          };
          if (fired(0)) read_into(agent, false);
          if (fired(1)) read_into(server, false);
          if (fired(2)) child_ended = true;
          if (fired(3)) extra_ready = true;
        }
      }

      ready = {input_ready(agent), input_ready(server), child_ended, extra_ready};
      // A uniform start among the sources this relay has, so none is favoured.
      size_t start = static_cast<size_t>(rng() % sources.size());
      for (size_t k = 0; k < sources.size(); ++k) {
        size_t which = sources[(start + k) % sources.size()];
        if (!ready[which]) continue;
        std::optional<RelayResult> end;
        switch (which) {
          case 0:
            end = handle_input(agent, true, cb.agent_line);
            if (end && end->ending == RelayEnding::AgentClosed && options.agent_end_drain_ms > 0)
              return drain_after_agent(cb);
            break;
          case 1:
            end = handle_input(server, false, cb.server_line);
            if (end && end->ending == RelayEnding::ServerClosed && child != nullptr) {
              end->child_status = child->wait_for(options.child_exit_wait_ms);
            }
            break;
          case 2:
            return finish_after_child(cb, child->wait());
          case 3:
            extra_ready = false;
            if (cb.extra_event) {
              Status st = cb.extra_event();
              if (!st) end = ending(RelayEnding::HandlerFailed, std::move(st).error());
            }
            break;
        }
        if (end) {
          // A write to a server that has just died: its status tells more.
          if (end->ending == RelayEnding::HandlerFailed && server_write_failed && child != nullptr) {
            if (auto status = child->wait_for(options.child_exit_wait_ms)) return finish_after_child(cb, *status);
          }
          return std::move(*end);
        }
        break;
      }
    }
  }
};

Relay::Relay(RelayIo io, RelayOptions options) : impl_(std::make_unique<Impl>(io, options)) {}
Relay::~Relay() = default;

RelayResult Relay::run(const RelayCallbacks& callbacks) { return impl_->run(callbacks); }
Status Relay::write_to_agent(std::string_view bytes) { return impl_->write_batched(impl_->agent_out, bytes); }
Status Relay::write_to_server(std::string_view bytes) { return impl_->write_batched(impl_->server_in, bytes); }
Status Relay::flush() { return impl_->flush_all(); }

}  // namespace quor
