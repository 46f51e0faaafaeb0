#pragma once
// A check of TOML text before it reaches the TOML library. Debian's toml++
// 3.3.0 reaches an "unreachable" point (undefined behaviour) when it asks
// whether some characters beyond ASCII are white space (U+00A1 and many
// more): it asks for every character outside strings and comments, and for
// the first one after a backslash in a multi-line basic string, and when it
// reads on through a quote after a number or a word to judge or name a token.
// TOML 1.0 allows such characters only inside strings and comments, so text
// that has one anywhere else is refused here, as a parse error; so is one
// right after a backslash (and the white space a line-ending backslash trims)
// in a basic string, which valid TOML hardly ever needs, and a quote where no
// string can start or within what starts like a number.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct TomlTextFault {
  size_t line = 1;    // from 1
  size_t column = 1;  // in characters, from 1
};

// The first character the library must not be given, if any. A byte-order
// mark at the start is allowed.
std::optional<TomlTextFault> find_toml_text_fault(std::string_view text);

// "unexpected character at line L column C"
std::string toml_text_fault_message(const TomlTextFault& fault);

}  // namespace quor
