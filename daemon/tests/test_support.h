#pragma once
// Helpers shared by the daemon's tests: temporary directories, a captured log
// and a blocking client for the daemon's socket.

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "base/posix_compat.h"
#include "base/testing/temp_home.h"
#include "base/time.h"
#include "ipc/report_chain.h"

namespace quor::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> sorted_file_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process umask for the life of the object, e.g. 0 to show that a
// mode comes from the code and not from the umask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A uid that names no account: the owner, in a test, of another account's files.
inline uid_t unused_uid() {
  uid_t uid = 4000;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime t) : time(t) {}
  UtcTime now() const override { return time; }
  UtcTime time;
};

// Routes log events into a file for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "debug") : clock_(UtcTime{1'700'000'000, 0}) {
    std::string templ = (std::filesystem::temp_directory_path() / "quor-log-XXXXXX").string();
    fd_ = ::mkstemp(templ.data());
    path_ = templ;
    init_logging(fd_, *LogFilter::parse(filter), false, &clock_);
  }
  ~LogCapture() {
    init_logging(-1, *LogFilter::parse(""), false);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::vector<std::string> lines() const { return split_lines(read_file(path_)); }
  // Lines without the time stamp, e.g. "WARN quor_daemon: failed to read config error=...".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  FixedClock clock_;
  int fd_ = -1;
  std::string path_;
};

// One blocking connection to a Unix socket.
class Client {
 public:
  static std::optional<Client> connect(const std::string& path) {
    int fd = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    timeval tv{30, 0};  // a hung daemon fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return Client(fd);
  }
  Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pending_(std::move(o.pending_)) {}
  Client(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), kSendNoSignal);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // The next reply line without its line feed; none at end of stream.
  std::optional<std::string> read_line() {
    while (true) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string request(std::string_view line) {
    if (!send(std::string(line) + "\n")) return "<send failed>";
    return read_line().value_or("<closed>");
  }
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  void shutdown_receive() { ::shutdown(fd_, SHUT_RD); }
  // Bytes that arrived and were not read yet.
  size_t unread_bytes() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
  }
  // True when the daemon closed its side (end of stream or reset).
  bool closed_by_peer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  explicit Client(int fd) : fd_(fd) {}
  int fd_;
  std::string pending_;
};

// Walks flushed records in order from `start` the way a reader checking the
// chain would: a gap record says where the chain resumes. Returns what broke
// it, or "" when every hash holds.
inline std::string check_audit_chain(const std::vector<Json>& records, std::string start = std::string(64, '0')) {
  std::string previous = std::move(start);
  for (size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i];
    if (r.find("records_dropped") != nullptr) {
      previous = r.find("entry_hash")->as_string();
      continue;
    }
    auto text = [&](const char* key) { return r.find(key)->as_string(); };
    std::optional<std::string> tool;
    if (!r.find("tool_name")->is_null()) tool = text("tool_name");
    std::string expected = report_chain_hash(previous, text("server_id"), text("method"), tool, text("gate"),
                                             text("verdict"), text("timestamp"));
    if (text("entry_hash") != expected) return "chain broken at record " + std::to_string(i);
    previous = expected;
  }
  return "";
}

inline std::string audit_line(std::string_view server, std::string_view timestamp,
                              std::string_view verdict = "allowed", std::string_view extra = "") {
  std::string line = R"({"type":"audit","server_id":")" + std::string(server) +
                     R"(","method":"tools/call","tool_name":"read","gate":"audit","verdict":")" +
                     std::string(verdict) + R"(","timestamp":")" + std::string(timestamp) + "\"";
  line += extra;
  line += "}";
  return line;
}

}  // namespace quor::testing
