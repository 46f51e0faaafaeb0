#pragma once
// Structured log events: a level, a target (the emitting module's path), a
// fixed message and named fields, written as one line each.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace quor {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view log_level_name(LogLevel level);

// Directives "target=level", "level" or "target", comma separated; the longest
// matching target prefix decides.
class LogFilter {
 public:
  // Absent when any directive does not parse. Empty items are skipped, so an
  // empty text gives a filter that passes nothing.
  static std::optional<LogFilter> parse(std::string_view spec);
  // The filter for the value of the log variable: unset, not UTF-8 or invalid
  // values fall back to `default_spec`.
  static LogFilter from_env_value(const char* value, std::string_view default_spec);

  bool enabled(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty matches every target
    int max_level;       // 0 = off
  };
  std::vector<Directive> directives_;
};

// One field value: text, a list of texts, a number or a boolean.
class LogValue {
 public:
  LogValue(const char* s) : text_(s) {}                   // NOLINT
  LogValue(std::string_view s) : text_(s) {}              // NOLINT
  LogValue(const std::string& s) : text_(s) {}            // NOLINT
  LogValue(const std::vector<std::string>& l) : list_(&l) {}  // NOLINT
  LogValue(bool b) : rendered_(b ? "true" : "false") {}   // NOLINT
  LogValue(int v) : rendered_(std::to_string(v)) {}       // NOLINT
  LogValue(long v) : rendered_(std::to_string(v)) {}      // NOLINT
  LogValue(long long v) : rendered_(std::to_string(v)) {}  // NOLINT
  LogValue(unsigned v) : rendered_(std::to_string(v)) {}  // NOLINT
  LogValue(unsigned long v) : rendered_(std::to_string(v)) {}  // NOLINT
  LogValue(unsigned long long v) : rendered_(std::to_string(v)) {}  // NOLINT
  LogValue(double v);                                     // NOLINT

  void append_to(std::string& out) const;

 private:
  std::optional<std::string_view> text_;
  const std::vector<std::string>* list_ = nullptr;
  std::string rendered_;
};

using LogFields = std::initializer_list<std::pair<std::string_view, LogValue>>;

// Installs the process-wide logger: events go to `fd` (one write per line),
// filtered by QUOR_LOG or `default_spec`; colour unless NO_COLOR is non-empty.
void init_logging(int fd, std::string_view default_spec);
// For tests: an explicit filter, colour and clock.
void init_logging(int fd, LogFilter filter, bool colour, const Clock* clock = nullptr);

bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message, LogFields fields = {});

// The text of one line, without writing it.
std::string format_log_line(UtcTime time, LogLevel level, std::string_view target, std::string_view message,
                            LogFields fields, bool colour);

// The name of the log filter variable, the same in every program.
inline constexpr const char* kLogEnvVar = "QUOR_LOG";

}  // namespace quor
