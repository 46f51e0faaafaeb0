#pragma once
// Splits the bytes of one connection into request lines, with a bound on a
// line's length so that a client cannot make the daemon buffer without end.
// A line past the bound is reported once and its bytes are skipped up to its
// line feed, so the lines after it are read as usual.

#include <cstddef>
#include <string>
#include <string_view>

namespace quor {

// Longest line accepted, its line feed not counted.
inline constexpr size_t kMaxIpcLineBytes = 1u << 20;

class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line_bytes = kMaxIpcLineBytes) : max_line_(max_line_bytes) {}

  enum class Next { Line, NeedMore, TooLong };

  // Room for the next read; fill it and call commit() with the count.
  char* prepare(size_t size);
  void commit(size_t size);

  // A complete line (with its "\n") is valid until the next call. TooLong
  // comes once per over-long line; its bytes are then dropped as they arrive.
  Next next(std::string_view& line);

  // True while a line has begun and not ended (also one being skipped).
  bool partial() const { return skipping_ || buffer_.size() > start_; }

  // What is left when the stream ended: the last line without its "\n"
  // (nothing while a too long line is skipped).
  std::string_view rest() const { return skipping_ ? std::string_view() : std::string_view(buffer_).substr(start_); }

  // Memory held for the current line.
  size_t capacity() const { return buffer_.capacity(); }

 private:
  size_t max_line_;
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
  size_t prepared_ = 0;
  bool skipping_ = false;  // inside a line that was too long
};

}  // namespace quor
