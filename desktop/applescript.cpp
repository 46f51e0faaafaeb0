/*
 * admin_shell_script relies on applescript_string_literal, so its command arrives already
 * shell-quoted.
 */
#include "desktop/applescript.h"

namespace quor {

std::string shell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string applescript_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only backslash and quote are escaped; every other character passes through unchanged.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string admin_shell_script(std::string_view shell_command) {
  return "do shell script " + applescript_string_literal(shell_command) + " with administrator privileges";
}

std::vector<std::string> osascript_argv(std::string statement) {
  return {"/usr/bin/osascript", "-e", std::move(statement)};
}

}  // namespace quor
