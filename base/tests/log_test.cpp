/*
 * Checks that a log filter built from an environment value and a fallback directive decides per
 * level and target, and that one log line is laid out as time, level, target, message and escaped
 * fields.
 */
#include <gtest/gtest.h>

#include "base/log.h"

namespace quor {
namespace {

TEST(LogFilter, DirectivesFromTheEnvironment) {
  // The fallback is used only when the value is unset or holds an invalid directive; an empty or
  // all-comma value enables nothing, not even Error.
  const char* deflt = "quor_shim=info";
  // The rows show that a bare level covers every target, a target's directive also covers names
  // under it after ::, and the longer match wins. They also show that a bare target enables even
  // Trace and that level names are read regardless of case.
  const struct {
    const char* value;  // nullptr: unset
    LogLevel level;
    const char* target;
    bool enabled;
  } cases[] = {
      {nullptr, LogLevel::Info, "quor_shim", true},
      {nullptr, LogLevel::Debug, "quor_shim", false},
      {nullptr, LogLevel::Error, "other", false},
      {"", LogLevel::Error, "quor_shim", false},
      {",,,", LogLevel::Error, "quor_shim", false},
      {"quor_shim=debug", LogLevel::Debug, "quor_shim", true},
      {"quor_shim=debug", LogLevel::Trace, "quor_shim", false},
      {"quor_shim=verbose", LogLevel::Info, "quor_shim", true},   // invalid: default
      {"quor_shim=verbose", LogLevel::Debug, "quor_shim", false},
      {"info,bad target=x", LogLevel::Info, "quor_shim", true},  // invalid: default
      {"warn", LogLevel::Warn, "anything", true},
      {"warn", LogLevel::Info, "anything", false},
      {"warn,quor_mcp_bridge=debug", LogLevel::Debug, "quor_mcp_bridge::registry", true},
      {"quor_mcp_bridge=debug,quor_mcp_bridge::registry=error", LogLevel::Warn, "quor_mcp_bridge::registry", false},
      {"quor_mcp_bridge=debug,quor_mcp_bridge::registry=error", LogLevel::Debug, "quor_mcp_bridge", true},
      {"quor_shim", LogLevel::Trace, "quor_shim", true},
      {"quor_shim=off", LogLevel::Error, "quor_shim", false},
      {"INFO", LogLevel::Info, "x", true},
  };
  for (const auto& c : cases) {
    LogFilter f = LogFilter::from_env_value(c.value, deflt);
    EXPECT_EQ(f.enabled(c.level, c.target), c.enabled)
        << (c.value ? c.value : "(unset)") << " " << log_level_name(c.level) << " " << c.target;
  }
}

TEST(LogLine, LayoutEscapesAndColour) {
  std::vector<std::string> tools = {"read", "wr\"ite"};
  UtcTime t{1700000000, 0};
  // The newline in a field value comes out as backslash-n, which keeps the whole entry on one
  // line.
  EXPECT_EQ(format_log_line(t, LogLevel::Warn, "quor_shim", "tool call BLOCKED by manifest whitelist",
                            {{"server_id", "fs"}, {"tool", "x\ny"}}, false),
            "2023-11-14T22:13:20+00:00 WARN quor_shim: tool call BLOCKED by manifest whitelist server_id=fs "
            "tool=x\\ny\n");
  EXPECT_EQ(format_log_line(t, LogLevel::Info, "t", "m", {{"tools", tools}, {"n", 2}, {"ms", 1.5}}, false),
            "2023-11-14T22:13:20+00:00 INFO t: m tools=[\"read\", \"wr\"ite\"] n=2 ms=1.5\n");
  std::string coloured = format_log_line(t, LogLevel::Info, "t", "m", {}, true);
  // Only the presence of an escape introducer is checked, not which colour codes are used.
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
}

}  // namespace
}  // namespace quor
