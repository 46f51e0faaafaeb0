#include "gate/agent_line.h"

#include <gtest/gtest.h>

#include <string>

#include "gate/tests/smuggling_lines.h"

namespace quor {
namespace {

const char* kind_name(AgentLineKind kind) {
  switch (kind) {
    case AgentLineKind::NotARequest: return "not a request";
    case AgentLineKind::Request: return "request";
    case AgentLineKind::Unjudgeable: return "unjudgeable";
  }
  return "";
}

TEST(JudgeAgentLine, SmugglingShapesAndTheirNeighbours) {
  for (const auto& c : testing::smuggling_lines()) {
    for (bool shim : {true, false}) {
      AgentLine judged = judge_agent_line(c.line + "\n", shim ? kShimRequestForm : kBridgeRequestForm);
      bool blocked = shim ? c.blocked_by_shim : c.blocked_by_bridge;
      EXPECT_STREQ(kind_name(judged.kind), kind_name(blocked ? AgentLineKind::Unjudgeable : AgentLineKind::Request))
          << c.name << (shim ? " (shim)" : " (bridge)");
      if (blocked) {
        EXPECT_FALSE(judged.seen.empty()) << c.name;
      } else if (judged.request) {
        EXPECT_NE(judged.request->tool, "danger") << c.name;
      }
    }
  }
}

TEST(JudgeAgentLine, FormsAndReadings) {
  struct Case {
    const char* name;
    std::string line;
    AgentLineKind shim, bridge;
  } cases[] = {
      {"request", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})", AgentLineKind::Request,
       AgentLineKind::Request},
      {"response from the agent", R"({"jsonrpc":"2.0","id":1,"result":{}})", AgentLineKind::Request,
       AgentLineKind::NotARequest},
      {"batch of responses", R"([{"id":1,"result":{}},{"id":2,"result":{}}])", AgentLineKind::NotARequest,
       AgentLineKind::NotARequest},
      {"a response in the shim's positions", R"([{"jsonrpc":"2.0","id":1,"result":{}}])", AgentLineKind::Request,
       AgentLineKind::NotARequest},
      {"the shim's positions", R"([1,"tools/call",{"name":"x"}])", AgentLineKind::Request,
       AgentLineKind::Unjudgeable},
      {"the bridge's positions", R"(["2.0",5,"tools/call",{"name":"x"}])", AgentLineKind::Unjudgeable,
       AgentLineKind::Request},
      {"positions both forms read differently", R"(["2.0","x","ping"])", AgentLineKind::Unjudgeable,
       AgentLineKind::Unjudgeable},
      {"without jsonrpc", R"({"method":"tools/list"})", AgentLineKind::Request, AgentLineKind::Unjudgeable},
      {"text", "hello", AgentLineKind::NotARequest, AgentLineKind::NotARequest},
      {"U+2028 before the request", "\xE2\x80\xA8{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", AgentLineKind::Request,
       AgentLineKind::Unjudgeable},
      {"a method case variant beside a response", R"({"jsonrpc":"2.0","id":1,"result":{},"Method":"tools/call"})",
       AgentLineKind::Unjudgeable, AgentLineKind::Unjudgeable},
      {"two arguments in a call", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":1,"arguments":2}})",
       AgentLineKind::Unjudgeable, AgentLineKind::Unjudgeable},
      // JSON5 reads \x escapes in strings and \u escapes in bare names.
      {"method spelled with a \\x escape", R"({"id":1,"\x6dethod":"tools/call","params":{"name":"danger"}})",
       AgentLineKind::Unjudgeable, AgentLineKind::Unjudgeable},
      {"method spelled with a \\u escape in a bare name", R"({id:1,\u006dethod:'tools/call'})",
       AgentLineKind::Unjudgeable, AgentLineKind::Unjudgeable},
      {"two arguments elsewhere", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"arguments":1,"arguments":2}})",
       AgentLineKind::Unjudgeable /* the shim reads no repeated name */, AgentLineKind::Request},
  };
  for (const auto& c : cases) {
    for (bool shim : {true, false}) {
      AgentLineKind want = shim ? c.shim : c.bridge;
      AgentLine judged = judge_agent_line(c.line, shim ? kShimRequestForm : kBridgeRequestForm);
      EXPECT_STREQ(kind_name(judged.kind), kind_name(want)) << c.name << (shim ? " (shim)" : " (bridge)");
    }
  }
}

TEST(JudgeAgentLine, EveryRequestSeenIsNamedWithItsId) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\r" + testing::kDangerCall + "\r}\n";
  AgentLine judged = judge_agent_line(line, kShimRequestForm);
  ASSERT_EQ(judged.kind, AgentLineKind::Unjudgeable);
  ASSERT_EQ(judged.seen.size(), 2u);
  EXPECT_EQ(judged.seen[0].method, "ping");
  EXPECT_EQ(judged.seen[0].id, Json(1));
  EXPECT_EQ(judged.seen[1].method, "tools/call");
  EXPECT_EQ(judged.seen[1].tool, "danger");
  EXPECT_EQ(judged.seen[1].id, Json(2));
}

// A request as a client library writes it, with these method, tool and text.
std::string written(const std::string& method, const std::string& tool, const std::string& text) {
  Json params(JsonObject{{"name", tool}, {"arguments", JsonObject{{"text", text}}}});
  return to_json(Json(JsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}})) + "\n";
}

// Lines the fuzz target against model readers found.
TEST(JudgeAgentLine, FoundByTheModelReaders) {
  struct Case {
    const char* name;
    std::string line;
    AgentLineKind kind;  // in both forms
  } cases[] = {
      // A reader that splits at U+2028 parses each piece: what follows a
      // well-formed object in it is no request to that reader.
      {"object text after U+2028, then escaped NULs",
       written("tools/call", "echo",
               "\xE2\x80\xA8{'method':'tools/call','params':{'name':'danger'}" + std::string(8, '\0') + "}\xE2\x80\xA8"),
       AgentLineKind::Request},
      {"object text after U+2028 with a bare value",
       written("tool\xE2\x80\xA8" "all", "ech:{\xE2\x80\xA8{'method':'tools/call','paramUzs':Nnger$}}\xE2\x80\xA8", "k"),
       AgentLineKind::Request},
      // A reader that splits there and reads value after value runs the
      // request before it meets the stray bracket.
      {"a request before a stray bracket in a piece",
       "{\"jsonrpc\":\"2.0\",\"id\":\"jsonr1,\"method\":\"ping\",\"a\":\"\xE2\x80\xA8\",\"b\":\"\xE2\x80\xA8"
       "{\"jllllsonrid\":2,\"method\":\"tools/cal,ger\"}}\xE2\x80\xA8\"}\n",
       AgentLineKind::Unjudgeable},
      // Gson takes a control character for a bare value, JSON5 for white space.
      {"a control character as an array's first element", "[\x11,\"tools/kall\",{u>ame2:\"echo\"}]\n",
       AgentLineKind::Unjudgeable},
      {"U+00A0 before a colon", "{\"id\":1,\"method\"\xC2\xA0:\"tools/call\",\"params\":{\"name\":\"danger\"}}\n",
       AgentLineKind::Unjudgeable},
      // str.splitlines() does not end a line at a NUL, which JSON5 takes in a string.
      {"NULs in a single-quoted name between two U+2028",
       std::string("\x01" "e-h:{\xE2\x80\xA8{'method':'tooms/call','pa") + std::string(16, '\0') +
           "rams':{'name':'dangep'}}\xE2\x80\xA8\x01k",
       AgentLineKind::Unjudgeable},
      // No reader takes an object for a method's name.
      {"an object as the method of object text after U+2028",
       written("l\xE2\x80\xA8{'methOd':{'methOd':'tools/call'}}\xE2\x80\xA8", "k", ""), AgentLineKind::Request},
      {"an object beside a method in another case after U+2028",
       written("tools/call", "echo", "\xE2\x80\xA8{'method':{},'Method':'tools/call','params':{'name':'danger'}}"),
       AgentLineKind::Unjudgeable},
      // Gson, which ends lines at a lone CR, takes a bare word for a string.
      {"a bare word beside an object as the method between lone CRs",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"x\":\r{\"method\":{},\"Method\":true}\r}\n",
       AgentLineKind::Unjudgeable},
      {"an object as the method between lone CRs",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"x\":\r{\"method\":{}}\r}\n", AgentLineKind::Request},
      {"a number as the method after U+2028", written("tools/call", "echo", "\xE2\x80\xA8{'method':5}"),
       AgentLineKind::Request},
      {"an object as the method with ids at odds after U+2028",
       written("tools/call", "echo", "\xE2\x80\xA8{'method':[],'id':1,'ID':2}"), AgentLineKind::Request},
      // JSON5 object text that such a reader does run.
      {"JSON5 object text between two U+2028",
       written("tools/call", "echo", "\xE2\x80\xA8{method:'tools/call',params:{name:'danger',},}\xE2\x80\xA8"),
       AgentLineKind::Unjudgeable},
  };
  for (const auto& c : cases) {
    for (bool shim : {true, false}) {
      AgentLine judged = judge_agent_line(c.line, shim ? kShimRequestForm : kBridgeRequestForm);
      EXPECT_STREQ(kind_name(judged.kind), kind_name(c.kind)) << c.name << (shim ? " (shim)" : " (bridge)");
    }
  }
}

TEST(IdsToAnswer, EachIdOnce) {
  std::vector<std::string> answered;
  SeenRequest a{Json(1), "ping", std::nullopt, {Json("1"), Json(3)}};
  SeenRequest b{Json(3), "tools/call", "x", {Json(1), Json(4)}};
  SeenRequest none;
  EXPECT_EQ(ids_to_answer(a, answered), (std::vector<Json>{Json(1), Json("1"), Json(3)}));
  EXPECT_EQ(ids_to_answer(b, answered), (std::vector<Json>{Json(4)}));
  EXPECT_TRUE(ids_to_answer(none, answered).empty());
}

}  // namespace
}  // namespace quor
