/*
 * Checks parse_args against a table of command lines. Each case yields either Args, whose id and
 * optional paths are compared, or an ArgsExit, whose status, stream and text start are compared. A
 * second test looks in the help text for each option's line.
 */
#include <gtest/gtest.h>

#include "bridge/args.h"

namespace quor {
namespace {

TEST(BridgeArgs, CommandLineTable) {
  struct Case {
    std::vector<std::string> argv;
    int status;  // -1: a run
    // Only the start of the exit text is compared, so usage or help text that follows it can
    // change freely.
    std::string id, mcp_dir, audit_db, text_start;
  };
  // Cases cover the bare id, the "--opt value" and "--opt=value" forms, "--" ending the options,
  // status 2 errors and status 0 version or help output.
  const Case cases[] = {
      {{"b", "files"}, -1, "files", "", "", ""},
      {{"b", "--mcp-dir", "/r", "files", "--audit-db", "/a.db"}, -1, "files", "/r", "/a.db", ""},
      {{"b", "--mcp-dir=/r", "--", "-odd"}, -1, "-odd", "/r", "", ""},
      {{"b"}, 2, "", "", "", "error: the following required arguments were not provided:\n  <MCP_ID>\n\nUsage: "},
      {{"b", "--bogus", "x"}, 2, "", "", "", "error: unexpected argument '--bogus' found"},
      {{"b", "x", "y"}, 2, "", "", "", "error: unexpected argument 'y' found"},
      {{"b", "x", "--mcp-dir"}, 2, "", "", "", "error: a value is required for '--mcp-dir <MCP_DIR>'"},
      {{"b", "-m", "x"}, 2, "", "", "", "error: unexpected argument '-m' found"},
      {{"b", "--version"}, 0, "", "", "", "quor-mcp-bridge 1.10.21\n"},
      {{"b", "x", "-V"}, 0, "", "", "", "quor-mcp-bridge 1.10.21\n"},
      {{"b", "-h"}, 0, "", "", "", "MCP security bridge \xE2\x80\x94 proxies MCP servers through quor's security pipeline\n"},
      // A flag given as an option's value is that value.
      {{"b", "--mcp-dir", "--help", "x"}, -1, "x", "--help", "", ""},
      // Paths need not be UTF-8; the id and other arguments must be.
      {{"b", "--mcp-dir", "/r\xff", "--audit-db=/a\xfe.db", "files"}, -1, "files", "/r\xff", "/a\xfe.db", ""},
      {{"b", "x\xff"}, 2, "", "", "", "error: invalid UTF-8 was detected in one or more arguments"},
      {{"b", "--bogus\xff", "x"}, 2, "", "", "", "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.argv);
    std::string shown;
    // The arguments joined by spaces are printed with each failure, so the failing case can be
    // told apart.
    for (const auto& a : c.argv) shown += a + " ";
    if (c.status < 0) {
      ASSERT_TRUE(std::holds_alternative<Args>(r)) << shown << std::get<ArgsExit>(r).text;
      const Args& a = std::get<Args>(r);
      EXPECT_EQ(a.mcp_id, c.id) << shown;
      // An unset optional compares as "", so the table writes "no override" as an empty string.
      EXPECT_EQ(a.mcp_dir.value_or(""), c.mcp_dir) << shown;
      EXPECT_EQ(a.audit_db.value_or(""), c.audit_db) << shown;
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgsExit>(r)) << shown;
      const ArgsExit& e = std::get<ArgsExit>(r);
      EXPECT_EQ(e.status, c.status) << shown;
      // Only the status 2 errors go to stderr; version and help exits print to stdout.
      EXPECT_EQ(e.to_stderr, c.status == 2) << shown;
      // substr stops at the text's end, so a text shorter than the expected start fails the
      // comparison.
      EXPECT_EQ(e.text.substr(0, c.text_start.size()), c.text_start) << shown;
    }
  }
}

TEST(BridgeArgs, HelpNamesEveryOption) {
  auto r = parse_args({"b", "--help"});
  const std::string& text = std::get<ArgsExit>(r).text;
  // Each string must appear somewhere in the help text; find returns npos when it is absent.
  for (const char* s : {"MCP server ID to bridge (must be installed in ~/.quor/mcp/)",
                        "Override the MCP directory (default: ~/.quor/mcp/)", "Override the audit database path",
                        "--mcp-dir <MCP_DIR>", "--audit-db <AUDIT_DB>", "<MCP_ID>"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace quor
