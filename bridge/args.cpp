/*
 * Parses the bridge's command line into either the settings for a run (Args) or something to print
 * and exit with (ArgsExit), in two passes over argv. The first pass only looks for help or version
 * anywhere before "--", so they win over any error the second pass would report. The second pass
 * fills the two path options and the single MCP ID, and returns status-2 usage errors for unknown,
 * repeated or valueless options and for a missing or extra ID. Path values may hold any bytes;
 * every other argument must be valid UTF-8.
 */
#include "bridge/args.h"

#include "base/utf8.h"

namespace quor {

namespace {

constexpr const char* kUsage = "Usage: quor-mcp-bridge [OPTIONS] <MCP_ID>";

std::string help_text() {
  return std::string(
             "MCP security bridge \xE2\x80\x94 proxies MCP servers through quor's security pipeline\n\n") +
         kUsage +
         "\n\n"
         "Arguments:\n"
         "  <MCP_ID>  MCP server ID to bridge (must be installed in ~/.quor/mcp/)\n\n"
         "Options:\n"
         "      --mcp-dir <MCP_DIR>    Override the MCP directory (default: ~/.quor/mcp/)\n"
         "      --audit-db <AUDIT_DB>  Override the audit database path\n"
         "  -h, --help                 Print help\n"
         "  -V, --version              Print version\n";
}

// Every usage error goes to stderr with status 2 and ends with the same usage line and pointer to
// --help.
ArgsExit usage_error(const std::string& message) {
  return ArgsExit{"error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n", 2, true};
}

}  // namespace

std::variant<Args, ArgsExit> parse_args(const std::vector<std::string>& argv) {
  // Help and version win wherever they stand, as long as they are options.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Anything after "--" is positional, so "bridge -- -h" names a server "-h" instead of asking
    // for help.
    if (a == "--") break;
    if (a == "-h" || a == "--help") return ArgsExit{help_text(), 0, false};
    if (a == "-V" || a == "--version") return ArgsExit{std::string(kBridgeName) + " " + kBridgeVersion + "\n", 0, false};
    // Skipping the value keeps a path such as "--mcp-dir -h" from being read as a help request.
    if (a == "--mcp-dir" || a == "--audit-db") ++i;  // its value is not a flag
  }
  Args args;
  bool have_id = false;
  bool options_done = false;
  // The two options take paths, which need not be UTF-8; everything else must be.
  auto not_text = [] { return usage_error("invalid UTF-8 was detected in one or more arguments"); };
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
      continue;
    }
    // A lone "-" is not an option, so it falls through and is taken as the MCP ID.
    if (!options_done && a.size() > 1 && a[0] == '-') {
      std::string name = a, value;
      bool inline_value = false;
      // Only long options split at the first '=': "--audit-db=/x/a.db" gives name "--audit-db" and
      // value "/x/a.db"; an unknown "--foo=bar" is still reported whole.
      if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inline_value = true;
      }
      std::optional<std::string>* slot = nullptr;
      const char* shown = nullptr;
      if (name == "--mcp-dir") {
        slot = &args.mcp_dir;
        shown = "--mcp-dir <MCP_DIR>";
      } else if (name == "--audit-db") {
        slot = &args.audit_db;
        shown = "--audit-db <AUDIT_DB>";
      } else {
        // Invalid bytes in an unknown option give the UTF-8 error, so they are never echoed back
        // in the message.
        if (!is_valid_utf8(a)) return not_text();
        return usage_error("unexpected argument '" + a + "' found");
      }
      // A repeat is refused even when both values are the same.
      if (slot->has_value())
        return usage_error(std::string("the argument '") + shown + "' cannot be used multiple times");
      if (!inline_value) {
        if (i + 1 >= argv.size())
          return usage_error(std::string("a value is required for '") + shown + "' but none was supplied");
        // The next argument is taken as the value even if it starts with '-' or is "--".
        value = argv[++i];
      }
      *slot = value;
      continue;
    }
    if (!is_valid_utf8(a)) return not_text();
    if (have_id) return usage_error("unexpected argument '" + a + "' found");
    args.mcp_id = a;
    have_id = true;
  }
  if (!have_id) return usage_error("the following required arguments were not provided:\n  <MCP_ID>");
  return args;
}

}  // namespace quor
