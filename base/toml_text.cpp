#include "base/toml_text.h"

#include <algorithm>
#include <string>

namespace quor {

namespace {

bool ascii(unsigned char c) { return c < 0x80; }

TomlTextFault fault_at(std::string_view text, size_t at) {
  TomlTextFault f;
  for (size_t i = 0; i < at; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++f.line;
      f.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++f.column;
    }
  }
  return f;
}

// Quotes that close a multi-line string: three, and up to two more before
// them that still belong to the string.
size_t closing_run(std::string_view text, size_t i, char quote) {
  size_t run = 0;
  while (i + run < text.size() && text[i + run] == quote) ++run;
  return run >= 3 ? std::min<size_t>(run, 5) : 0;
}

bool in_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '+' || c == '.' || c == ':';
}

bool ends_value(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ']' || c == '}' || c == ',' || c == '#';
}

bool may_precede_string(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '[' || c == '{' || c == ',' || c == '.';
}

}  // namespace

std::optional<TomlTextFault> find_toml_text_fault(std::string_view text) {
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Code;
  const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  size_t i = start;
  const size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (in) {
      case In::Code:
        if (!ascii(c)) return fault_at(text, i);
        if ((c == '+' || c == '-' || (c >= '0' && c <= '9')) && (i == start || !in_word(text[i - 1]))) {
          // What starts like a number is read up to a value's end before it
          // is judged, quotes and all.
          for (size_t j = i + 1; j < n && !ends_value(text[j]); ++j) {
            if (text[j] == '"' || text[j] == '\'') return fault_at(text, j);
          }
        }
        if (c == '#') {
          in = In::Comment;
        } else if (c == '"' || c == '\'') {
          // A quote right after a number, a date or a word starts no string:
          // the library reads on through it, and through what follows, to
          // name the bad token in its error.
          if (i > start && !may_precede_string(text[i - 1])) return fault_at(text, i);
          if (text.substr(i, 3) == std::string(3, static_cast<char>(c))) {
            in = c == '"' ? In::MultiBasic : In::MultiLiteral;
            i += 3;
            continue;
          }
          in = c == '"' ? In::Basic : In::Literal;
        }
        ++i;
        break;
      case In::Comment:
        if (c == '\n') in = In::Code;
        ++i;
        break;
      case In::Literal:
        if (c == '\'' || c == '\n') in = In::Code;
        ++i;
        break;
      case In::MultiLiteral:
        if (size_t run = closing_run(text, i, '\''); run > 0) {
          in = In::Code;
          i += run;
        } else {
          ++i;
        }
        break;
      case In::Basic:
      case In::MultiBasic: {
        if (c == '\\') {
          // The escaped character, or the white space a line-ending
          // backslash trims, is looked at as white space.
          size_t j = i + 1;
          if (in == In::MultiBasic) {
            while (j < n && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
          }
          if (j < n && !ascii(static_cast<unsigned char>(text[j]))) return fault_at(text, j);
          i = j == i + 1 ? j + 1 : j;
          break;
        }
        if (in == In::Basic) {
          if (c == '"' || c == '\n') in = In::Code;
          ++i;
        } else if (size_t run = closing_run(text, i, '"'); run > 0) {
          in = In::Code;
          i += run;
        } else {
          ++i;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

std::string toml_text_fault_message(const TomlTextFault& fault) {
  return "unexpected character at line " + std::to_string(fault.line) + " column " +
         std::to_string(fault.column);
}

}  // namespace quor
