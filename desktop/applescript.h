#pragma once
// AppleScript texts of the macOS programs: shell commands run with
// administrator privileges through osascript. Every path is quoted for the
// shell and the whole command again for the AppleScript string literal.

#include <string>
#include <string_view>
#include <vector>

namespace quor {

// 'text' for a POSIX shell, each ' inside written as '\''.
std::string shell_single_quoted(std::string_view text);

// "text" as an AppleScript string literal: \ and " get a backslash before them.
std::string applescript_string_literal(std::string_view text);

// do shell script "<command>" with administrator privileges
std::string admin_shell_script(std::string_view shell_command);

// /usr/bin/osascript -e <statement>
std::vector<std::string> osascript_argv(std::string statement);

}  // namespace quor
