#include "daemon/line_splitter.h"

namespace quor {

namespace {

// A buffer that grew for one long line gives its memory back once that line
// is done, so an idle connection holds little.
constexpr size_t kKeptCapacity = 64 * 1024;

}  // namespace

char* LineSplitter::prepare(size_t size) {
  // Drop what was handed out before growing, so the buffer holds one line at most.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  if (buffer_.empty() && buffer_.capacity() > kKeptCapacity) std::string().swap(buffer_);
  size_t used = buffer_.size();
  buffer_.resize(used + size);
  prepared_ = size;
  return buffer_.data() + used;
}

void LineSplitter::commit(size_t size) {
  buffer_.resize(buffer_.size() - prepared_ + size);
  prepared_ = 0;
}

LineSplitter::Next LineSplitter::next(std::string_view& line) {
  // Drops the bytes through the line feed at `nl`, or all of them when there
  // is none: the rest of that line is then dropped on arrival.
  auto drop_through = [this](size_t nl) {
    skipping_ = nl == std::string::npos;
    start_ = skipping_ ? buffer_.size() : nl + 1;
    scanned_ = 0;
  };
  if (skipping_) {
    drop_through(buffer_.find('\n', start_));
    if (skipping_) return Next::NeedMore;
  }
  size_t nl = buffer_.find('\n', start_ + scanned_);
  if (nl == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    if (scanned_ <= max_line_) return Next::NeedMore;
  } else if (nl - start_ <= max_line_) {
    line = std::string_view(buffer_).substr(start_, nl - start_ + 1);
    start_ = nl + 1;
    scanned_ = 0;
    return Next::Line;
  }
  // Too long: what has come of it goes.
  drop_through(nl);
  return Next::TooLong;
}

}  // namespace quor
