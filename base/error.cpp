/*
 * Builds Error values from OS error numbers, wraps them in context, and renders the exit report.
 * context() moves the current message to the front of the cause list, so causes always read
 * outermost first.
 */
#include "base/error.h"

#include <cstdio>

#include "base/posix_compat.h"

namespace quor {

std::string os_error_text(int errnum) {
  return strerror_text(errnum) + " (os error " + std::to_string(errnum) + ")";
}

Error Error::os(int errnum) {
  Error e(os_error_text(errnum));
  e.os_code_ = errnum;
  return e;
}

Error Error::os(int errnum, std::string context) {
  return Error::os(errnum).context(std::move(context));
}

Error Error::context(std::string context) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(context));
}

// With message "open failed" and cause "no such file", context("load config") gives message "load
// config" and causes ["open failed", "no such file"]. The OS code carries over unchanged.
Error Error::context(std::string context) && {
  Error outer(std::move(context));
  outer.causes_.reserve(causes_.size() + 1);
  outer.causes_.push_back(std::move(message_));
  for (auto& c : causes_) outer.causes_.push_back(std::move(c));
  outer.os_code_ = os_code_;
  return outer;
}

namespace {

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
    if (!first) out += indent;
    out += line;
    out += '\n';
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  const auto& causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    ";
    append_indented(out, causes[0], "    ");
    return out;
  }
  for (size_t i = 0; i < causes.size(); ++i) {
    char idx[32];
    // "%5zu: " takes seven columns, as in "    0: ". The seven-space indent of a cause's later
    // lines matches that width.
    std::snprintf(idx, sizeof idx, "%5zu: ", i);
    out += idx;
    append_indented(out, causes[i], "       ");
  }
  return out;
}

}  // namespace quor
