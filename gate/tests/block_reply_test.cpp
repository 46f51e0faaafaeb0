/*
 * Checks three gate pieces against exact expected output. The first is the JSON-RPC error line
 * built by block_message and block_reply in sorted-key form. The second is the audit detail
 * objects for blocked, answered and plain requests. The third is the PendingCalls table of calls
 * still awaiting an answer. Expected values are whole byte strings, so any change to key order,
 * escaping, the error code or the trailing newline fails here.
 */
#include "gate/block_reply.h"

#include <gtest/gtest.h>

#include "gate/audit_details.h"
#include "gate/pending_calls.h"

namespace quor {
namespace {

TEST(BlockReply, ExactBytes) {
  // Each case uses an id of a different JSON type. The last case puts a quote and a newline in the
  // id and a quote in the tool, so escaping is checked in both the message and the id.
  struct Case {
    Json id;
    std::string tool, reason, server;
    std::string bytes;
  } cases[] = {
      {Json(1), "delete_repo", "not in manifest", "github",
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'delete_repo' not in manifest for 'github'\"},"
       "\"id\":1,\"jsonrpc\":\"2.0\"}\n"},
      {Json("abc"), "x", "blocked for this session by policy", "github",
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' blocked for this session by policy for "
       "'github'\"},\"id\":\"abc\",\"jsonrpc\":\"2.0\"}\n"},
      {Json(2.5), "", "not in manifest", "unknown",
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool '' not in manifest for 'unknown'\"},\"id\":2.5,"
       "\"jsonrpc\":\"2.0\"}\n"},
      {Json("q\"\n"), "t\"ab", "blocked by policy", "s",
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 't\\\"ab' blocked by policy for 's'\"},\"id\":\"q\\\"\\n\","
       "\"jsonrpc\":\"2.0\"}\n"},
  };
  for (const auto& c : cases) {
    // SortedKeys writes error, id and jsonrpc in that order and ends the line with a newline.
    EXPECT_EQ(block_reply(c.id, block_message(c.tool, c.reason, c.server), BlockReplyForm::SortedKeys), c.bytes);
  }
}

TEST(AuditDetails, BlockedAndAnswered) {
  ClientIdentity who{"cursor-42", "Cursor", 42};
  JsonWriteOptions sorted;
  sorted.sort_keys = true;
  EXPECT_EQ(to_json(blocked_call_details(who, "github", "tools/call", ""), sorted),
            R"({"action":"mcp_tool_denied","client":"Cursor","mcp_id":"github","method":"tools/call",)"
            R"("session_id":"cursor-42","tool":"","verdict":"blocked"})");
  EXPECT_EQ(to_json(answered_call_details(who, "github", "tools/call", std::string("x"), 12.5), sorted),
            R"({"action":"mcp_request","client":"Cursor","latency_ms":12.5,"mcp_id":"github",)"
            R"("method":"tools/call","session_id":"cursor-42","tool":"x","verdict":"allowed"})");
  // Dividing by zero gives infinity, which JSON cannot hold, so latency_ms comes out null; an
  // absent tool also comes out null rather than being dropped.
  EXPECT_EQ(to_json(answered_call_details(who, "g", "tools/call", std::nullopt, 1.0 / 0.0), sorted),
            R"({"action":"mcp_request","client":"Cursor","latency_ms":null,"mcp_id":"g",)"
            R"("method":"tools/call","session_id":"cursor-42","tool":null,"verdict":"allowed"})");
  // request_details writes no latency_ms member at all.
  EXPECT_EQ(to_json(request_details(who, "files", "prompts/get", std::string("p")), sorted),
            R"({"action":"mcp_request","client":"Cursor","mcp_id":"files","method":"prompts/get",)"
            R"("session_id":"cursor-42","tool":"p","verdict":"allowed"})");
}

TEST(PendingCalls, SameKeyReplacesAndTakeRemoves) {
  PendingCalls p;
  p.remember("1", {"tools/call", std::string("first"), std::nullopt, 1});
  p.remember("1", {"tools/call", std::string("second"), std::nullopt, 2});
  EXPECT_EQ(p.size(), 1u);
  // Keys are compared as text, so "1.0" does not find the entry stored under "1".
  EXPECT_FALSE(p.take("1.0"));
  auto c = p.take("1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tool, "second");
  EXPECT_FALSE(p.take("1"));
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.bytes(), 0u);
}

TEST(PendingCalls, UnansweredCallsAreBoundedOldestFirst) {
  // With room for three entries, remembering ten keeps only the newest three: keys 0 through 6 are
  // gone and 7 through 9 remain.
  PendingCalls p(3, 1 << 20);
  for (int i = 0; i < 10; ++i) p.remember(std::to_string(i), {"tools/call", std::nullopt, std::nullopt, 0});
  EXPECT_EQ(p.size(), 3u);
  EXPECT_FALSE(p.take("6"));
  EXPECT_TRUE(p.take("7"));
  EXPECT_TRUE(p.take("9"));

  // Each entry carries a 3000-character field, so only three fit under the 10,000-byte cap. The
  // byte count is checked after every insert, not just at the end.
  PendingCalls by_bytes(1000, 10'000);
  for (int i = 0; i < 10; ++i) {
    by_bytes.remember(std::to_string(i), {"tools/call", std::nullopt, std::string(3000, 'a'), 0});
    EXPECT_LE(by_bytes.bytes(), 10'000u);
  }
  EXPECT_EQ(by_bytes.size(), 3u);
  EXPECT_TRUE(by_bytes.take("9"));
}

}  // namespace
}  // namespace quor
