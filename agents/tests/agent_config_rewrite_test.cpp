/*
 * Tests the in-memory rewrite against exact text. rewrite_text runs the same steps as a file
 * rewrite (parse, drop repeated keys, wrap, format) and returns "" when wrap_mcp_servers reports
 * no change. A parameterized suite places single entries under "mcpServers.files" and compares
 * compact sorted JSON. Further tests cover a second start with a configured shim path, documents
 * with nothing to wrap, key sorting with repeated keys, and number and string output.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/json.h"
#include "agents/agent_config_rewrite.h"

namespace quor {
namespace {

const ShimTarget kTarget{"/usr/local/bin/quor-shim", "/var/run/quor.sock", "https://api.example.test"};

// Parses, wraps and formats like the file rewrite does; "" when unchanged.
std::string rewrite_text(const std::string& input, const ShimTarget& target = kTarget) {
  auto doc = parse_json(input);
  EXPECT_TRUE(doc.ok()) << input;
  if (!doc) return "<parse error>";
  // Repeated keys are dropped before wrapping, so a repeated "command" already holds its last
  // value when it is wrapped.
  drop_repeated_members(*doc);
  if (!wrap_mcp_servers(*doc, target)) return "";
  return format_agent_config(*doc);
}

TEST(AgentConfigRewrite, GoldenEntryUnderTheShim) {
  const std::string expected =
      "{\n"
      "  \"mcpServers\": {\n"
      "    \"files\": {\n"
      "      \"args\": [\n"
      "        \"npx\",\n"
      "        \"-y\",\n"
      "        \"server\"\n"
      "      ],\n"
      "      \"command\": \"/usr/local/bin/quor-shim\",\n"
      "      \"env\": {\n"
      "        \"QUOR_API\": \"https://api.example.test\",\n"
      "        \"QUOR_SERVER_ID\": \"files\",\n"
      "        \"QUOR_SOCKET\": \"/var/run/quor.sock\"\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}";
  // The old command becomes the first argument, ahead of the old args. Keys come out sorted as
  // args, command, env.
  EXPECT_EQ(rewrite_text(R"({"mcpServers":{"files":{"command":"npx","args":["-y","server"]}}})"), expected);
}

// One entry in, the "files" entry out, compact for comparison.
struct EntryCase {
  const char* what;
  const char* entry;
  // An empty expected value means wrap_mcp_servers must return false.
  const char* expected;  // "" when the file is not to be written
};

class AgentConfigEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AgentConfigEntry, Rewrites) {
  const EntryCase& c = GetParam();
  // The case's entry is placed as the value of "files".
  auto doc = parse_json(std::string(R"({"mcpServers":{"files":)") + c.entry + "}}");
  ASSERT_TRUE(doc.ok());
  bool changed = wrap_mcp_servers(*doc, kTarget);
  if (std::string(c.expected).empty()) {
    EXPECT_FALSE(changed);
    return;
  }
  ASSERT_TRUE(changed);
  // Without `pretty` the output is compact, but keys are still sorted.
  EXPECT_EQ(to_json(*doc->find("mcpServers")->find("files"), {.sort_keys = true}), c.expected);
}

// The cases cover several rules. A non-array "args" is dropped. A non-object "env" stays as it is
// and gets no variables. The QUOR_ variables overwrite older values. The marker is matched as a
// case-sensitive substring of the command only.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentConfigEntry,
    ::testing::Values(
        EntryCase{"no args", R"({"command":"node"})",
                  R"({"args":["node"],"command":"/usr/local/bin/quor-shim","env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock"}})"},
        EntryCase{"string args are dropped", R"({"command":"node","args":"x.js"})",
                  R"({"args":["node"],"command":"/usr/local/bin/quor-shim","env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock"}})"},
        EntryCase{"args of any type copied", R"({"command":"node","args":[1,null,{"a":true}]})",
                  R"({"args":["node",1,null,{"a":true}],"command":"/usr/local/bin/quor-shim","env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock"}})"},
        EntryCase{"null env stays, still rewritten", R"({"command":"node","env":null})",
                  R"({"args":["node"],"command":"/usr/local/bin/quor-shim","env":null})"},
        EntryCase{"array env stays", R"({"command":"node","env":["A=1"]})",
                  R"({"args":["node"],"command":"/usr/local/bin/quor-shim","env":["A=1"]})"},
        EntryCase{"own variables replaced, others kept",
                  R"({"command":"node","env":{"QUOR_SOCKET":"/old","TOKEN":"k"}})",
                  R"({"args":["node"],"command":"/usr/local/bin/quor-shim","env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock","TOKEN":"k"}})"},
        EntryCase{"other members kept", R"({"command":"node","type":"stdio","disabled":true})",
                  R"({"args":["node"],"command":"/usr/local/bin/quor-shim","disabled":true,"env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock"},"type":"stdio"})"},
        EntryCase{"under the shim", R"({"command":"/opt/quor-shim","args":["node"]})", ""},
        EntryCase{"marker inside a longer name", R"({"command":"/x/my-quor-shim-2/run"})", ""},
        EntryCase{"under the bridge", R"({"command":"quor-mcp-bridge","args":["id"]})", ""},
        EntryCase{"marker only in args", R"({"command":"node","args":["quor-shim"]})",
                  R"({"args":["node","quor-shim"],"command":"/usr/local/bin/quor-shim","env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock"}})"},
        EntryCase{"marker case differs", R"({"command":"Quor-Shim"})",
                  R"({"args":["Quor-Shim"],"command":"/usr/local/bin/quor-shim","env":{"QUOR_API":"https://api.example.test","QUOR_SERVER_ID":"files","QUOR_SOCKET":"/var/run/quor.sock"}})"},
        EntryCase{"remote server by URL", R"({"url":"https://mcp.example.test/sse"})", ""},
        EntryCase{"command not a string", R"({"command":["node"]})", ""},
        EntryCase{"entry not an object", R"("node")", ""}),
    [](const auto& test) {
      // Test names may hold only letters, digits and underscores, so each other byte becomes '_'.
      // For example, "no args" becomes "no_args".
      std::string name;
      for (char ch : std::string(test.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(AgentConfigRewrite, ConfiguredShimPathWithoutMarkerIsProtected) {
  // This shim path lacks the marker, so protection here rests only on the command equalling
  // shim_path.
  ShimTarget target{"/opt/guard/run", "/tmp/s.sock", "https://api.example.test"};
  // The first run must rewrite; its output is then fed back in as the second input.
  const std::string once = rewrite_text(R"({"mcpServers":{"a":{"command":"node"}}})", target);
  ASSERT_NE(once, "");
  // A second start must not put the shim in front of itself.
  EXPECT_EQ(rewrite_text(once, target), "");
}

TEST(AgentConfigRewrite, DocumentsWithNothingToProtect) {
  // Each input is left alone for a different reason: an empty object, an array, a string, no
  // "mcpServers" key, an empty server object, an array in its place, and a key whose case differs.
  for (const char* input : {R"({})", R"([])", R"("text")", R"({"servers":{"a":{"command":"node"}}})",
                            R"({"mcpServers":{}})", R"({"mcpServers":[]})", R"({"McpServers":{"a":{"command":"x"}}})"})
    EXPECT_EQ(rewrite_text(input), "") << input;
}

TEST(AgentConfigRewrite, WholeDocumentSortedAndRepeatedKeysKeepTheLast) {
  // In "z", the later "b" wins and "a" stays, giving {"a": 2, "b": 3}. "on" is already under a
  // shim and stays as it is, but the document is still rewritten because "off" changed, with
  // "deno" as its last command.
  const std::string input =
      R"({"z":{"b":1,"a":2,"b":3},"mcpServers":{"on":{"command":"/usr/bin/quor-shim"},)"
      R"("off":{"command":"node","command":"deno"}},"e":[],"o":{}})";
  const std::string expected =
      "{\n"
      "  \"e\": [],\n"
      "  \"mcpServers\": {\n"
      "    \"off\": {\n"
      "      \"args\": [\n"
      "        \"deno\"\n"
      "      ],\n"
      "      \"command\": \"/usr/local/bin/quor-shim\",\n"
      "      \"env\": {\n"
      "        \"QUOR_API\": \"https://api.example.test\",\n"
      "        \"QUOR_SERVER_ID\": \"off\",\n"
      "        \"QUOR_SOCKET\": \"/var/run/quor.sock\"\n"
      "      }\n"
      "    },\n"
      "    \"on\": {\n"
      "      \"command\": \"/usr/bin/quor-shim\"\n"
      "    }\n"
      "  },\n"
      "  \"o\": {},\n"
      "  \"z\": {\n"
      "    \"a\": 2,\n"
      "    \"b\": 3\n"
      "  }\n"
      "}";
  EXPECT_EQ(rewrite_text(input), expected);
}

TEST(AgentConfigRewrite, NumbersAndStringsAsWritten) {
  // 3e4 comes back as "30000.0" while -7 stays an integer; the two long integers come back digit
  // for digit.
  const std::string input =
      R"({"n":[1.5,3e4,-7,18446744073709551615,-9223372036854775808],)"
      R"("s":"a/b \"q\" \\ \b\f\n\r\t \u001f \u00e9 \u2028",)"
      R"("mcpServers":{"x":{"command":"c"}}})";
  const std::string text = rewrite_text(input);
  EXPECT_NE(text.find("    1.5,\n    30000.0,\n    -7,\n    18446744073709551615,\n"
                      "    -9223372036854775808\n  ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"s\": \"a/b \\\"q\\\" \\\\ \\b\\f\\n\\r\\t \\u001f \xc3\xa9 \xe2\x80\xa8\""), std::string::npos)
      << text;
  // The formatted text ends at the final brace.
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace quor
