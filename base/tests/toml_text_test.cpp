#include "base/toml_text.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

// Each text the TOML library must not see: it would ask whether its non-ASCII
// character is white space, and toml++ 3.3.0 then reaches an unreachable point.
TEST(TomlTextFault, CharactersTheLibraryMustNotLookAt) {
  const struct {
    std::string text;
    std::optional<std::pair<size_t, size_t>> fault;  // line, column
  } cases[] = {
      {"\xEF\xBB\xAC", std::pair<size_t, size_t>{1, 1}},
      {"\xC2\xA1", std::pair<size_t, size_t>{1, 1}},
      {"a = 1 \xC3\xA9", std::pair<size_t, size_t>{1, 7}},
      {"\xC3\xA9 = 1", std::pair<size_t, size_t>{1, 1}},
      {"a = 1\n\xE3\x80\x81", std::pair<size_t, size_t>{2, 1}},
      {"[\xC3\xA9]", std::pair<size_t, size_t>{1, 2}},
      {"a = [1,\xC3\xA9]", std::pair<size_t, size_t>{1, 8}},
      {"a = { b = 1 \xC3\xA9}", std::pair<size_t, size_t>{1, 13}},
      {"a = 1979-05-27T07:32:00\xC3\xA9", std::pair<size_t, size_t>{1, 24}},
      {"a = \"\xC3\xA9\" \xC3\xA9", std::pair<size_t, size_t>{1, 9}},
      // After a backslash, and after the white space a line-ending one trims.
      {"a = \"\"\"x\\\xC3\xA9\"\"\"", std::pair<size_t, size_t>{1, 10}},
      {"a = \"\"\"x\\ \xC3\xA9\"\"\"", std::pair<size_t, size_t>{1, 11}},
      {"a = \"\"\"x\\\n  \xC3\xA9\"\"\"", std::pair<size_t, size_t>{2, 3}},
      {"a = \"x\\\xC3\xA9\"", std::pair<size_t, size_t>{1, 8}},
      // The string ends where the library ends it.
      {"a = \"\"\"x\"\"\"\"\" \xC3\xA9", std::pair<size_t, size_t>{1, 15}},
      {"a = '''x''''' \xC3\xA9", std::pair<size_t, size_t>{1, 15}},
      {"a = 'x\n\xC3\xA9'", std::pair<size_t, size_t>{2, 1}},
      {"a = \"x\\\"\" \xC3\xA9", std::pair<size_t, size_t>{1, 11}},
      // A quote where no string starts: the library reads on through it.
      {"a = 4\"\xC3\xA9\"", std::pair<size_t, size_t>{1, 6}},
      {"a = 1979-05-27'\xC3\xA9'", std::pair<size_t, size_t>{1, 15}},
      {"a = \"x\"\"y\"", std::pair<size_t, size_t>{1, 8}},
      {"a = 1[\"\xC3\xA9\"]", std::pair<size_t, size_t>{1, 7}},
      {"a = 1=\"\xC3\xA9\"", std::pair<size_t, size_t>{1, 7}},
      {"a = -.'\xC3\xA9'", std::pair<size_t, size_t>{1, 7}},
      {"a = [1.{\"\xC3\xA9\"]", std::pair<size_t, size_t>{1, 9}},
      // Inside strings and comments they are text like any other.
      {"name = \"caf\xC3\xA9\" # caf\xC3\xA9\n", std::nullopt},
      {"\"\xC3\xA9\" = 1\na.\"\xC2\xA1\".b = 2", std::nullopt},
      {"a = '\xC3\xA9\\'", std::nullopt},
      {"a = '''\xC3\xA9\n\xC2\xA1'''", std::nullopt},
      {"a = \"\"\"x\\\\ \xC3\xA9\"\"\"", std::nullopt},
      {"a = \"\"\"x\\\n  y\xC3\xA9\"\"\"", std::nullopt},
      {"a = \"\"\"\"\"\xC3\xA9\"\"\"", std::nullopt},
      {"\xEF\xBB\xBFtools = [\"r\xC3\xA9\"]", std::nullopt},
      {"a.\"\xC3\xA9\".b=['x',\"y\",{c=\"\xC2\xA1\"}]\n[\"t\"]\n\t\"k\" = 1", std::nullopt},
      {"a = [1, -2, 3.5e+2, 1979-05-27 07:32:00Z, \"\xC3\xA9\"]\nk-1=\"\xC3\xA9\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto fault = find_toml_text_fault(c.text);
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.text;
    if (fault) {
      EXPECT_EQ(fault->line, c.fault->first) << c.text;
      EXPECT_EQ(fault->column, c.fault->second) << c.text;
    }
  }
  EXPECT_EQ(toml_text_fault_message({2, 7}), "unexpected character at line 2 column 7");
}

}  // namespace
}  // namespace quor
