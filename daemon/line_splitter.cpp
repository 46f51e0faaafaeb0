#include "daemon/line_splitter.h"

namespace quor {

char* LineSplitter::prepare(size_t size) {
  // Drop what was handed out before growing, so the buffer holds one line at most.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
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
  size_t from = start_ + scanned_;
  size_t nl = buffer_.find('\n', from);
  if (nl == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    return scanned_ > max_line_ ? Next::TooLong : Next::NeedMore;
  }
  size_t length = nl - start_;
  if (length > max_line_) return Next::TooLong;
  line = std::string_view(buffer_).substr(start_, length + 1);
  start_ = nl + 1;
  scanned_ = 0;
  return Next::Line;
}

}  // namespace quor
