/*
 * Writes prefixed diagnostic lines to a test sink or to standard error, with one lock serialising
 * both paths.
 */
#include "gui/gui_log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quor {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

GuiLogSink& sink() {
  static GuiLogSink s;
  return s;
}

}  // namespace

std::string errorLine(const Error& error) {
  std::string line = error.message();
  for (const std::string& cause : error.causes()) line += ": " + cause;
  return line;
}

void gui_log(std::string_view text) {
  std::string line = "[quor-gui] ";
  line.append(text);
  // The lock is held across the sink call or the write, so lines from different threads never
  // interleave.
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(line);
    return;
  }
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  // Loops over partial writes and retries on EINTR. On any other failure or a zero-byte write, it
  // drops the rest.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void set_gui_log_sink(GuiLogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace quor
