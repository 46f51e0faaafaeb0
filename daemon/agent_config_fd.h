#pragma once
// Small descriptor helpers for the agent configuration rewrite, which works
// relative to directory handles so that no symbolic link is followed.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quor {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close error, which can carry a failed write-back.
  Status close();

 private:
  int fd_ = -1;
};

// Reads the whole file behind `fd` from its current offset.
Result<std::string> read_all_fd(int fd);
// Writes all bytes, retrying short writes and interruptions.
Status write_all_fd(int fd, std::string_view bytes);

}  // namespace quor
