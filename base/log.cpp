/*
 * Builds one text line per log event and writes it to a single process-wide descriptor. LogFilter
 * turns a spec into prefix directives and picks the longest match for each target; format_log_line
 * renders time, level, target, escaped message and fields, with optional colour codes.
 * init_logging fills the shared Logger under its mutex and then raises g_installed, which
 * log_enabled and log_event check before anything else.
 */
#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/json.h"
#include "base/utf8.h"

namespace quor {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "?";
}

namespace {

// Lowercases only ASCII letters, so "Info" and "DEBUG" both match; other bytes are kept.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The numbers match LogLevel's values, with "off" as 0, below every level, so a directive set to
// off passes nothing.
std::optional<int> parse_level(std::string_view s) {
  std::string l = lower(s);
  if (l == "off") return 0;
  if (l == "error") return 1;
  if (l == "warn") return 2;
  if (l == "info") return 3;
  if (l == "debug") return 4;
  if (l == "trace") return 5;
  return std::nullopt;
}

// Targets are non-empty runs of letters, digits and "_:-.", such as "net::tcp"; any other byte
// makes the whole spec fail to parse.
bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view spec) {
  LogFilter filter;
  size_t start = 0;
  // The <= lets an empty spec, or one ending in a comma, still read its last (empty) item.
  // Example: "info, net=debug" gives directives {"",3} and {"net",4}.
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    std::string_view item = trim_ascii(spec.substr(start, comma == std::string_view::npos ? spec.size() - start
                                                                                          : comma - start));
    if (!item.empty()) {
      size_t eq = item.find('=');
      // A bare word is tried first as a level for every target, else as a target enabled up to
      // trace (5).
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          filter.directives_.push_back({"", *level});
        } else if (valid_target(item)) {
          filter.directives_.push_back({std::string(item), 5});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = item.substr(0, eq);
        auto level = parse_level(item.substr(eq + 1));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

LogFilter LogFilter::from_env_value(const char* value, std::string_view default_spec) {
  if (value != nullptr && is_valid_utf8(value)) {
    // A set but unparsable value falls back to the default just as an unset one does; if the
    // default fails too, the empty filter logs nothing.
    if (auto f = parse(value)) return *f;
  }
  auto f = parse(default_spec);
  return f ? *f : LogFilter();
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  // Matching is a plain byte prefix of the target. With {"",3} and {"net",4}, target "net::tcp"
  // picks the longer "net", so Debug passes and Trace does not; no match at all means disabled.
  for (const auto& d : directives_) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    // Later directives of the same length win.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best != nullptr && static_cast<int>(level) <= best->max_level;
}

LogValue::LogValue(double v) : rendered_(format_json_float(v)) {}

namespace {

// Control characters are escaped so that a value cannot forge a line.
void append_escaped(std::string& out, std::string_view s) {
  // Bytes 0x80 and above pass unchanged, so UTF-8 text stays readable; ESC (0x1b) becomes \x1b.
  static const char hex[] = "0123456789abcdef";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
}

}  // namespace

void LogValue::append_to(std::string& out) const {
  // Text goes in unquoted, list elements each quoted and escaped. The list is held by pointer, so
  // the vector must outlive this call.
  if (text_) {
    append_escaped(out, *text_);
  } else if (list_ != nullptr) {
    out += '[';
    for (size_t i = 0; i < list_->size(); ++i) {
      if (i) out += ", ";
      out += '"';
      append_escaped(out, (*list_)[i]);
      out += '"';
    }
    out += ']';
  } else {
    out += rendered_;
  }
}

std::string format_log_line(UtcTime time, LogLevel level, std::string_view target, std::string_view message,
                            LogFields fields, bool colour) {
  std::string line;
  line.reserve(128);
  auto style = [&](const char* code) {
    if (colour) line += code;
  };
  // ANSI codes: dim timestamp, level in red, yellow, green, blue or magenta, dim target, italic
  // field names, each followed by a reset.
  style("\x1b[2m");
  line += format_rfc3339(time);
  style("\x1b[0m");
  line += ' ';
  switch (level) {
    case LogLevel::Error: style("\x1b[31m"); break;
    case LogLevel::Warn: style("\x1b[33m"); break;
    case LogLevel::Info: style("\x1b[32m"); break;
    case LogLevel::Debug: style("\x1b[34m"); break;
    case LogLevel::Trace: style("\x1b[35m"); break;
  }
  line += log_level_name(level);
  style("\x1b[0m");
  line += ' ';
  style("\x1b[2m");
  line += target;
  line += ':';
  style("\x1b[0m");
  line += ' ';
  append_escaped(line, message);
  for (const auto& [name, value] : fields) {
    line += ' ';
    style("\x1b[3m");
    line += name;
    style("\x1b[0m");
    line += '=';
    value.append_to(line);
  }
  line += '\n';
  return line;
}

namespace {

// State shared by init_logging, log_enabled and log_event; every field is read or written under
// mutex.
struct Logger {
  std::mutex mutex;
  int fd = -1;
  LogFilter filter;
  bool colour = true;
  const Clock* clock = nullptr;
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: logging may run during exit
  return *l;
}

// Read without the lock, so logging before init_logging returns at once without touching the
// Logger.
std::atomic<bool> g_installed{false};

}  // namespace

void init_logging(int fd, LogFilter filter, bool colour, const Clock* clock) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  l.fd = fd;
  l.filter = std::move(filter);
  l.colour = colour;
  l.clock = clock;
  g_installed = true;
}

void init_logging(int fd, std::string_view default_spec) {
  const char* no_color = std::getenv("NO_COLOR");
  bool colour = !(no_color != nullptr && *no_color != '\0' && is_valid_utf8(no_color));
  init_logging(fd, LogFilter::from_env_value(std::getenv(kLogEnvVar), default_spec), colour);
}

bool log_enabled(LogLevel level, std::string_view target) {
  if (!g_installed) return false;
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  return l.filter.enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message, LogFields fields) {
  if (!g_installed) return;
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  if (l.fd < 0 || !l.filter.enabled(level, target)) return;
  UtcTime now = l.clock != nullptr ? l.clock->now() : SystemClock::instance().now();
  std::string line = format_log_line(now, level, target, message, fields, l.colour);
  const char* p = line.data();
  size_t left = line.size();
  // The mutex is held through the writes, so lines from different threads never interleave; short
  // writes resume where they stopped, EINTR retries, and any other error drops the rest of the
  // line.
  while (left > 0) {
    ssize_t n = ::write(l.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace quor
