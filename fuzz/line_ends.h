#pragma once
// Where common readers end a line, for targets that check what a line reader
// makes of a line the gate forwards.
#include <string_view>
#include <vector>

enum class LineEnds {
  CrLf,    // CR, LF and CR LF: Node's readline, Python's text mode, ReadLine
  Java,    // those and U+0085, U+2028, U+2029: java.util.Scanner
  Python,  // those and VT, FF, FS, GS, RS: str.splitlines()
};

// The pieces between line ends, each without its end; the last piece is kept
// even when empty.
inline std::vector<std::string_view> split_at_line_ends(std::string_view text, LineEnds ends) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    size_t n = 0;
    if (rest.starts_with("\r\n")) {
      n = 2;
    } else if (rest[0] == '\r' || rest[0] == '\n') {
      n = 1;
    } else if (ends != LineEnds::CrLf) {
      if (rest.starts_with("\xC2\x85")) {
        n = 2;
      } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        n = 3;
      } else if (ends == LineEnds::Python && (rest[0] == '\v' || rest[0] == '\f' || rest[0] == '\x1c' ||
                                              rest[0] == '\x1d' || rest[0] == '\x1e')) {
        n = 1;
      }
    }
    if (n == 0) {
      ++i;
      continue;
    }
    out.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  out.push_back(text.substr(start));
  return out;
}
