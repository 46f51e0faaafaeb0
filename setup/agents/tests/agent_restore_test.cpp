#include "setup/agents/agent_restore.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "agents/agent_config_rewrite.h"

namespace quor {
namespace {

const ShimTarget kTarget{"/usr/local/bin/quor-shim", "/var/run/quor.sock", "https://api.example.test"};

// What the daemon writes for `text`.
std::string rewritten(std::string_view text, const ShimTarget& target = kTarget) {
  auto document = parse_json(text);
  EXPECT_TRUE(document.ok()) << text;
  drop_repeated_members(*document);
  EXPECT_TRUE(wrap_mcp_servers(*document, target));
  return format_agent_config(*document);
}

std::string compact(std::string_view text) {
  auto document = parse_json(text);
  EXPECT_TRUE(document.ok()) << text;
  return to_json(*document);
}

AgentRestore restore(std::string_view current, std::optional<std::string_view> original,
                     std::vector<std::string> shim_paths = {}) {
  auto r = restore_agent_config_text({current, original, std::move(shim_paths)});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : AgentRestore{};
}

// Originals as agents write them: their own layout, key order, repeated
// names, text that is not ASCII, entries the rewrite leaves alone.
const char* const kOriginals[] = {
    "{\"mcpServers\":{\"fs\":{\"command\":\"npx\",\"args\":[\"-y\",\"@mcp/fs\",\"/tmp\"]}}}",
    "{\n    \"theme\": \"dark\",\n    \"mcpServers\": {\n        \"git\": {\"command\": \"uvx\", \"env\": {\"TOKEN\": "
    "\"s\u00e9cr\u00e8t\"}},\n        \"web\": {\"url\": \"https://mcp.example.test\"},\n        \"mine\": "
    "{\"command\": \"/usr/local/bin/quor-shim\", \"args\": [\"x\"]}\n    }\n}\n",
    "{\"mcpServers\":{\"a\":{\"command\":\"old\"},\"a\":{\"command\":\"new\",\"args\":\"not a list\"}}}",
};

TEST(RestoreAgentConfigText, WhatTheRewriteWroteUntouchedGetsItsOriginalBytesBack) {
  for (const char* original : kOriginals) {
    AgentRestore r = restore(rewritten(original), original);
    EXPECT_EQ(r.kind, AgentRestore::Kind::Original) << original;
    EXPECT_EQ(r.text, original);
  }
  // A shim path without the marker in its name, as daemon.json may set it.
  ShimTarget custom{"/opt/guard/shim", "/run/q.sock", "https://api.example.test"};
  AgentRestore r = restore(rewritten(kOriginals[0], custom), kOriginals[0], {"/opt/guard/shim"});
  EXPECT_EQ(r.kind, AgentRestore::Kind::Original);
  EXPECT_EQ(r.text, kOriginals[0]);
}

TEST(RestoreAgentConfigText, AnEditAfterTheRewriteStaysAndOnlyTheWrappingGoes) {
  const std::string original =
      R"({"mcpServers":{"fs":{"command":"npx","args":["-y","@mcp/fs"],"env":{"KEEP":"1"}},"gh":{"command":"gh-mcp"}}})";
  // The user added an argument to fs, a variable to gh, and a new server of
  // their own; the rewrite's text is otherwise as written.
  std::string current = rewritten(original);
  auto edit = [&](std::string_view from, std::string_view to) {
    size_t at = current.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    current.replace(at, from.size(), to);
  };
  edit("\"@mcp/fs\"", "\"@mcp/fs\",\n        \"/home/me/src\"");
  edit("\"QUOR_SERVER_ID\": \"gh\"", "\"GH_TOKEN\": \"t\",\n        \"QUOR_SERVER_ID\": \"gh\"");
  edit("\"mcpServers\": {", "\"mcpServers\": {\n    \"added\": {\"command\": \"node\", \"args\": [\"a.js\"]},");

  AgentRestore r = restore(current, original);
  ASSERT_EQ(r.kind, AgentRestore::Kind::Unwrapped);
  EXPECT_EQ(compact(r.text),
            R"({"mcpServers":{"added":{"command":"node","args":["a.js"]},)"
            R"("fs":{"args":["-y","@mcp/fs","/home/me/src"],"command":"npx","env":{"KEEP":"1"}},)"
            R"("gh":{"command":"gh-mcp","env":{"GH_TOKEN":"t"}}}})");
}

TEST(RestoreAgentConfigText, UnwrappingPutsBackWhatTheRewriteReplacedOrCreated) {
  struct Case {
    const char* original;  // the entry "s" before the rewrite; null: no copy kept
    const char* current;   // the entry "s" now
    const char* restored;
  } cases[] = {
      // No copy kept: "args" and "env" that end up empty go.
      {nullptr,
       R"({"command":"/usr/local/bin/quor-shim","args":["srv"],"env":{"QUOR_SERVER_ID":"s","QUOR_SOCKET":"/s","QUOR_API":"a"}})",
       R"({"command":"srv"})"},
      {nullptr, R"({"command":"/usr/local/bin/quor-shim","args":["srv","--x"],"env":{"A":"1","QUOR_API":"a"}})",
       R"({"command":"srv","args":["--x"],"env":{"A":"1"}})"},
      // The copy says the entry had an empty list and an empty environment.
      {R"({"command":"srv","args":[],"env":{}})",
       R"({"command":"/usr/local/bin/quor-shim","args":["srv"],"env":{"QUOR_SERVER_ID":"s","QUOR_SOCKET":"/s","QUOR_API":"a","NEW":"1"}})",
       R"({"command":"srv","args":[],"env":{"NEW":"1"}})"},
      {R"({"command":"srv","args":[],"env":{}})",
       R"({"command":"/usr/local/bin/quor-shim","args":["srv"],"env":{"QUOR_SERVER_ID":"s","QUOR_SOCKET":"/s","QUOR_API":"a"}})",
       R"({"command":"srv","args":[],"env":{}})"},
      // Arguments that were no list, and variables of the same names the
      // rewrite overwrote, come back as they were.
      {R"({"command":"srv","args":"--flag","env":{"QUOR_SOCKET":"/mine"}})",
       R"({"command":"/usr/local/bin/quor-shim","args":["srv"],"env":{"QUOR_SOCKET":"/s","QUOR_SERVER_ID":"s","QUOR_API":"a","X":"2"}})",
       R"({"command":"srv","args":"--flag","env":{"QUOR_SOCKET":"/mine","X":"2"}})"},
      // An environment that is no object was left alone by the rewrite.
      {R"({"command":"srv","env":"x"})", R"({"command":"/usr/local/bin/quor-shim","args":["srv"],"env":"x","y":1})",
       R"({"command":"srv","env":"x","y":1})"},
  };
  for (const Case& c : cases) {
    std::string current = std::string(R"({"mcpServers":{"s":)") + c.current + "}}";
    std::optional<std::string> original;
    if (c.original) original = std::string(R"({"other":true,"mcpServers":{"s":)") + c.original + "}}";
    AgentRestore r = restore(current, original ? std::optional<std::string_view>(*original) : std::nullopt);
    EXPECT_EQ(r.kind, AgentRestore::Kind::Unwrapped) << c.current;
    EXPECT_EQ(compact(r.text), std::string(R"({"mcpServers":{"s":)") + c.restored + "}}") << c.current;
  }
}

TEST(RestoreAgentConfigText, TheDaemonRewroteAgainAfterAServerWasAdded) {
  const std::string original = R"({"mcpServers":{"a":{"command":"one"}}})";
  std::string second = rewritten(original);
  // The user added "b"; at its next start the daemon wrapped it too.
  auto document = parse_json(second);
  document->find("mcpServers")->set("b", Json(JsonObject{{"command", Json("two")}}));
  std::string current = rewritten(to_json(*document));
  AgentRestore r = restore(current, original);
  ASSERT_EQ(r.kind, AgentRestore::Kind::Unwrapped);
  EXPECT_EQ(compact(r.text), R"({"mcpServers":{"a":{"command":"one"},"b":{"command":"two"}}})");
}

TEST(RestoreAgentConfigText, FilesWithoutTheShimStayAndBrokenOnesAreNotGuessedAt) {
  for (const char* text : {R"({"mcpServers":{"a":{"command":"npx"}}})", R"({"mcpServers":[]})", "[1,2]",
                           "not json at all", R"({"mcpServers":{"b":{"command":"/usr/local/bin/quor-mcp-bridge"}}})"}) {
    AgentRestore r = restore(text, std::nullopt);
    EXPECT_EQ(r.kind, AgentRestore::Kind::Unchanged) << text;
  }
  for (const char* text : {"{\"mcpServers\": {\"a\": {\"command\": \"/usr/local/bin/quor-shim\",}}}",
                           R"({"mcpServers":{"a":{"command":"/usr/local/bin/quor-shim","args":[]}}})",
                           R"({"mcpServers":{"a":{"command":"/usr/local/bin/quor-shim","args":[3]}}})",
                           R"({"mcpServers":{"a":{"command":"/usr/local/bin/quor-shim"}}})"}) {
    EXPECT_FALSE(restore_agent_config_text({text, std::nullopt, {}}).ok()) << text;
  }
}

}  // namespace
}  // namespace quor
