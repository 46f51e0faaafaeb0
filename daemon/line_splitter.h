#pragma once
// Splits the bytes of one connection into request lines, with a bound on a
// line's length so that a client cannot make the daemon buffer without end.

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

  // A complete line (with its "\n") is valid until the next call.
  Next next(std::string_view& line);

  // What is left when the stream ended: the last line without its "\n".
  std::string_view rest() const { return std::string_view(buffer_).substr(start_); }

 private:
  size_t max_line_;
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
  size_t prepared_ = 0;
};

}  // namespace quor
