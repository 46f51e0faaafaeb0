/*
 * Tests judge_agent_line, which sorts an agent line into not a request, unreadable, a request, a
 * batch or unjudgeable under the shim's or the bridge's RequestForm, and the helpers around it.
 * Most tests judge each line in both forms and compare kinds by name through kind_name, so a
 * failure prints a readable kind. Other tests check the forwarded text after line ends are
 * rewritten, which ids an unreadable line keeps, and which server lines count as answers. They
 * also check that batch elements are judged one by one and that ids_to_answer yields each id once
 * across calls that share one answered list.
 */
#include "gate/agent_line.h"

#include <gtest/gtest.h>

#include <string>

#include "gate/tests/smuggling_lines.h"

namespace quor {
namespace {

// Gives each kind a printable name for EXPECT_STREQ and failure messages; the empty string after
// the switch covers only values outside the enumeration.
const char* kind_name(AgentLineKind kind) {
  switch (kind) {
    case AgentLineKind::NotARequest: return "not a request";
    case AgentLineKind::Unreadable: return "unreadable";
    case AgentLineKind::Request: return "request";
    case AgentLineKind::Batch: return "batch";
    case AgentLineKind::Unjudgeable: return "unjudgeable";
  }
  return "";
}

// Each smuggling line says whether each form must block it. A blocked line must come out
// unreadable or unjudgeable; a line let through must be a request, a batch or not a request, and
// must be forwarded as the case expects.
TEST(JudgeAgentLine, SmugglingShapesAndTheirNeighbours) {
  for (const auto& c : testing::smuggling_lines()) {
    for (bool shim : {true, false}) {
      // A newline is appended so the line is judged as it arrives from the stream.
      AgentLine judged = judge_agent_line(c.line + "\n", shim ? kShimRequestForm : kBridgeRequestForm);
      bool blocked = shim ? c.blocked_by_shim : c.blocked_by_bridge;
      // A call with no string name or one no policy can judge, and a batch,
      // are held back later, by the decision on their calls.
      bool decided_later = judged.kind == AgentLineKind::Batch ||
                           (judged.kind == AgentLineKind::Request && judged.request->method == kToolsCall &&
                            (!judged.request->tool ||
                             judged.request->tool->find_first_of(std::string("\0\x7f", 2)) != std::string::npos));
      // Blocked lines that are refused later by the decision on their calls are not checked here.
      // The NUL-and-DEL search set is built with an explicit length of 2, so the NUL is one of the
      // characters searched for.
      if (blocked && !decided_later) {
        EXPECT_TRUE(judged.kind == AgentLineKind::Unreadable || judged.kind == AgentLineKind::Unjudgeable)
            << c.name << ": " << kind_name(judged.kind);
        if (judged.kind == AgentLineKind::Unjudgeable) {
          // An unjudgeable line must still list what was seen, so each reading can be reported.
          EXPECT_FALSE(judged.seen.empty()) << c.name;
        }
      } else if (!blocked) {
        EXPECT_TRUE(judged.kind == AgentLineKind::Request || judged.kind == AgentLineKind::Batch ||
                    judged.kind == AgentLineKind::NotARequest)
            << c.name << (shim ? " (shim)" : " (bridge)") << ": " << kind_name(judged.kind);
        if (judged.request) {
          // No line let through may have been read as a call of the tool danger.
          EXPECT_NE(judged.request->tool, "danger") << c.name;
        }
        // The newline is restored on both sides, so only the rewriting of the line itself is
        // compared.
        EXPECT_EQ(judged.forwarded(c.line + "\n"), c.forwarded() + "\n") << c.name;
      }
    }
  }
}

// Pairs each line with the kind each form must give. The shim's array
// [1,"tools/call",{"name":"x"}] is a request, but in the bridge form, where those positions mean
// other members, it is unjudgeable.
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
      {"batch of responses", R"([{"id":1,"result":{}},{"id":2,"result":{}}])", AgentLineKind::Batch,
       AgentLineKind::Batch},
      {"a batch of one", R"([{"jsonrpc":"2.0","id":1,"result":{}}])", AgentLineKind::Batch, AgentLineKind::Batch},
      {"an array of an object and a number", R"([{"jsonrpc":"2.0","id":1,"result":{}},1])", AgentLineKind::NotARequest,
       AgentLineKind::NotARequest},
      {"the shim's positions", R"([1,"tools/call",{"name":"x"}])", AgentLineKind::Request,
       AgentLineKind::Unjudgeable},
      {"the bridge's positions", R"(["2.0",5,"tools/call",{"name":"x"}])", AgentLineKind::Unjudgeable,
       AgentLineKind::Request},
      {"positions both forms read differently", R"(["2.0","x","ping"])", AgentLineKind::Unjudgeable,
       AgentLineKind::Unjudgeable},
      {"without jsonrpc", R"({"method":"tools/list"})", AgentLineKind::Request, AgentLineKind::Unjudgeable},
      {"text", "hello", AgentLineKind::Unreadable, AgentLineKind::Unreadable},
      {"white space only", " \t\r\n", AgentLineKind::NotARequest, AgentLineKind::NotARequest},
      {"null", "null", AgentLineKind::NotARequest, AgentLineKind::NotARequest},
      {"two values", R"({"jsonrpc":"2.0","method":"ping"} {})", AgentLineKind::Unreadable, AgentLineKind::Unreadable},
      {"U+2028 before the request", "\xE2\x80\xA8{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", AgentLineKind::Unreadable,
       AgentLineKind::Unreadable},
      {"U+FEFF before the request", "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", AgentLineKind::Unreadable,
       AgentLineKind::Unreadable},
      {"a lone surrogate as the id", R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})", AgentLineKind::Request,
       AgentLineKind::Request},
      {"a method with DEL", R"({"jsonrpc":"2.0","id":1,"method":"ping\u007f"})", AgentLineKind::Unjudgeable,
       AgentLineKind::Unjudgeable},
      {"a method case variant beside a response", R"({"jsonrpc":"2.0","id":1,"result":{},"Method":"tools/call"})",
       AgentLineKind::Unjudgeable, AgentLineKind::Unjudgeable},
      {"two arguments in a call", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":1,"arguments":2}})",
       AgentLineKind::Unjudgeable, AgentLineKind::Unjudgeable},
      // JSON5 reads \x escapes in strings and \u escapes in bare names.
      {"method spelled with a \\x escape", R"({"id":1,"\x6dethod":"tools/call","params":{"name":"danger"}})",
       AgentLineKind::Unreadable, AgentLineKind::Unreadable},
      {"method spelled with a \\u escape in a bare name", R"({id:1,\u006dethod:'tools/call'})",
       AgentLineKind::Unreadable, AgentLineKind::Unreadable},
      {"two arguments elsewhere", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"arguments":1,"arguments":2}})",
       AgentLineKind::Request, AgentLineKind::Request},
      {"names repeated in the arguments",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"a":1,"a":2}}})",
       AgentLineKind::Request, AgentLineKind::Request},
  };
  // The agent's response has no method, yet the shim's form reads it as a request, while the
  // bridge form, which needs jsonrpc and method, finds none. JSON5 spellings of method are
  // unreadable in both forms.
  for (const auto& c : cases) {
    for (bool shim : {true, false}) {
      AgentLineKind want = shim ? c.shim : c.bridge;
      AgentLine judged = judge_agent_line(c.line, shim ? kShimRequestForm : kBridgeRequestForm);
      // Kinds are compared as names, so a mismatch prints both kinds and the form.
      EXPECT_STREQ(kind_name(judged.kind), kind_name(want)) << c.name << (shim ? " (shim)" : " (bridge)");
    }
  }
}

// The danger call sits where one reading expects a method and another finds a whole request. seen
// lists both readings: ping without an id, and the danger call with id 2.
TEST(JudgeAgentLine, EveryRequestSeenIsNamedWithItsId) {
  std::string line = "[\"2.0\"," + testing::kDangerCall + ",\"ping\"]\n";
  AgentLine judged = judge_agent_line(line, kShimRequestForm);
  ASSERT_EQ(judged.kind, AgentLineKind::Unjudgeable);
  ASSERT_EQ(judged.seen.size(), 2u);
  EXPECT_EQ(judged.seen[0].method, "ping");
  EXPECT_FALSE(judged.seen[0].id);
  EXPECT_EQ(judged.seen[1].method, "tools/call");
  EXPECT_EQ(judged.seen[1].tool, "danger");
  EXPECT_EQ(judged.seen[1].id, Json(2));

  // A method a C reader cuts short: the request as read, with its id.
  judged = judge_agent_line(R"({"id":"\ud83d","method":"tools/call\u0000","params":{"name":"x"}})", kShimRequestForm);
  // A lone surrogate id alone still gives a request, as FormsAndReadings expects, so here the NUL
  // in the method is what makes the line unjudgeable.
  ASSERT_EQ(judged.kind, AgentLineKind::Unjudgeable);
  ASSERT_EQ(judged.seen.size(), 1u);
  // The expected method is built with its length, 11, so its trailing NUL is compared.
  EXPECT_EQ(judged.seen[0].method, std::string("tools/call\0", 11));
  EXPECT_EQ(judged.seen[0].tool, "x");
  // The lone surrogate id is written back as its escape.
  EXPECT_EQ(to_json(*judged.seen[0].id), R"("\ud83d")");
}

// The line every reader reads as one: only the three line ends inside
// strings and lone CRs change, and a line that needs none is not copied.
TEST(JudgeAgentLine, WhatPassesGoesInOneReading) {
  struct Case {
    std::string line, forwarded;
  } cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\r\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\r", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"} "},
      {"\r {\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\r\r\n", "  {\"jsonrpc\":\"2.0\",\"method\":\"ping\"} \r\n"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\r\"ping\",\r\"params\":[1,\r2]}\n", "{\"jsonrpc\":\"2.0\",\"method\": \"ping\", \"params\":[1, 2]}\n"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"t\":\"a\xE2\x80\xA8\xE2\x80\xA9\xC2\x85\\\"\xE2\x80\xA8\"}\n",
       "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"t\":\"a\\u2028\\u2029\\u0085\\\"\\u2028\"}\n"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"\xE2\x80\xA8\":\"\\\\\xC2\x85\"}\n", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"\\u2028\":\"\\\\\\u0085\"}\n"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"t\":\"\xE2\x80\xA7\xC2\x84\xC3\x85\"}\n", ""},
      {"[{\"jsonrpc\":\"2.0\",\"method\":\"ping\"},\r{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"t\":\"\xE2\x80\xA9\"}]\n",
       "[{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}, {\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"t\":\"\\u2029\"}]\n"},
      {" \r \n", "   \n"},
  };
  for (const auto& c : cases) {
    for (bool shim : {true, false}) {
      AgentLine judged = judge_agent_line(c.line, shim ? kShimRequestForm : kBridgeRequestForm);
      // None of these lines may be unreadable, in either form.
      EXPECT_NE(judged.kind, AgentLineKind::Unreadable) << c.line;
      EXPECT_EQ(judged.rewritten, c.forwarded) << c.line;
      // forwarded() hands back the original line when nothing was rewritten.
      EXPECT_EQ(judged.forwarded(c.line), c.forwarded.empty() ? c.line : c.forwarded) << c.line;
    }
  }
}

// A request as a client library writes it, with these method, tool and text.
std::string written(const std::string& method, const std::string& tool, const std::string& text) {
  // Writes the request with to_json, jsonrpc 2.0 and id 7, and ends it with a newline like a line
  // from the agent.
  Json params(JsonObject{{"name", tool}, {"arguments", JsonObject{{"text", text}}}});
  return to_json(Json(JsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}})) + "\n";
}

// Lines the fuzz target against model readers found. Object text of any
// grammar inside a string is no request to any reader once the line ends in
// it go as escapes or spaces, so a well-written request that carries such
// text passes; lines strict JSON cannot read are held back whatever they hold.
TEST(JudgeAgentLine, FoundByTheModelReaders) {
  // The expected kind holds in both forms. Strings holding object text leave a well-written
  // request a request; lines strict JSON cannot read are unreadable.
  struct Case {
    const char* name;
    std::string line;
    AgentLineKind kind;  // in both forms
  } cases[] = {
      {"object text after U+2028, then escaped NULs",
       written("tools/call", "echo",
               "\xE2\x80\xA8{'method':'tools/call','params':{'name':'danger'}" + std::string(8, '\0') + "}\xE2\x80\xA8"),
       AgentLineKind::Request},
      {"object text after U+2028 with a bare value",
       written("tool\xE2\x80\xA8" "all", "ech:{\xE2\x80\xA8{'method':'tools/call','paramUzs':Nnger$}}\xE2\x80\xA8", "k"),
       AgentLineKind::Request},
      {"JSON5 object text between two U+2028",
       written("tools/call", "echo", "\xE2\x80\xA8{method:'tools/call',params:{name:'danger',},}\xE2\x80\xA8"),
       AgentLineKind::Request},
      {"an object beside a method in another case after U+2028",
       written("tools/call", "echo", "\xE2\x80\xA8{'method':{},'Method':'tools/call','params':{'name':'danger'}}"),
       AgentLineKind::Request},
      {"strict object text between two U+2028, its quotes escaped",
       written("tools/call", "echo", "\xE2\x80\xA8{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"danger\"}}\xE2\x80\xA8"),
       AgentLineKind::Request},
      {"an object as the method of object text after U+2028",
       written("l\xE2\x80\xA8{'methOd':{'methOd':'tools/call'}}\xE2\x80\xA8", "k", ""), AgentLineKind::Request},
      {"a number as the method after U+2028", written("tools/call", "echo", "\xE2\x80\xA8{'method':5}"),
       AgentLineKind::Request},
      // A reader that ends lines at a lone CR takes the first value of a piece.
      {"a literal beside an object as the method between lone CRs",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"x\":\r{\"jsonrpc\":\"2.0\",\"method\":{},\"Method\":true}\r}\n",
       AgentLineKind::Request},
      {"an object as the method between lone CRs",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"x\":\r{\"jsonrpc\":\"2.0\",\"method\":{}}\r}\n", AgentLineKind::Request},
      {"two methods between lone CRs",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"x\":\r{\"jsonrpc\":\"2.0\",\"method\":\"a\",\"Method\":\"tools/call\"}\r}\n",
       AgentLineKind::Request},
      {"a request before a stray quote in a piece",
       "{\"jsonrpc\":\"2.0\",\"id\":\"jsonr1,\"method\":\"ping\",\"a\":\"\xE2\x80\xA8\",\"b\":\"\xE2\x80\xA8"
       "{\"jllllsonrid\":2,\"method\":\"tools/cal,ger\"}}\xE2\x80\xA8\"}\n",
       AgentLineKind::Unreadable},
      {"a control character as an array's first element", "[\x11,\"tools/kall\",{u>ame2:\"echo\"}]\n",
       AgentLineKind::Unreadable},
      {"U+00A0 before a colon", "{\"id\":1,\"method\"\xC2\xA0:\"tools/call\",\"params\":{\"name\":\"danger\"}}\n",
       AgentLineKind::Unreadable},
      {"NULs in a single-quoted name between two U+2028",
       std::string("\x01" "e-h:{\xE2\x80\xA8{'method':'tooms/call','pa") + std::string(16, '\0') +
           "rams':{'name':'dangep'}}\xE2\x80\xA8\x01k",
       AgentLineKind::Unreadable},
  };
  for (const auto& c : cases) {
    for (bool shim : {true, false}) {
      AgentLine judged = judge_agent_line(c.line, shim ? kShimRequestForm : kBridgeRequestForm);
      EXPECT_STREQ(kind_name(judged.kind), kind_name(c.kind)) << c.name << (shim ? " (shim)" : " (bridge)");
    }
  }
}

// An unreadable line keeps its id only when that id is unambiguous. A cut-off object, trailing
// text or nesting past the depth limit keeps it. A second id in any case, an object or null id, a
// bad escape or byte, or text that is not an object loses it.
TEST(JudgeAgentLine, AnUnreadableLineKeepsItsIdOnlyWhenNoReaderCanReadAnother) {
  struct Case {
    std::string line;
    std::string id;  // request_id_key, "" for none
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":2,)", "2"},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x")", "\"a\""},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping"} trailing)", "2"},
      {R"({"jsonrpc":"2.0","id":2,"x":a'b,"method":"tools/call","id":3})", ""},
      {R"({"jsonrpc":"2.0","id":2,"ID":3,)", ""},
      {R"({"jsonrpc":"2.0","id":2,"id":3,)", ""},
      {R"({"jsonrpc":"2.0","id":{"a":1},)", ""},
      {R"({"jsonrpc":"2.0","id":null,)", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)" + std::string(2100, '[') +
           std::string(2100, ']') + R"(},"id":3})",
       "3"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"t":"ab\ud83d\x"}},"id":3})", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\",\"t\":\"\xFF\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":4}\xC2\xA0", "4"},
      {R"("method":"tools/call","id":2})", ""},
      {R"([{"jsonrpc":"2.0","id":2},)", ""},
      {"hello", ""},
  };
  for (const auto& c : cases) {
    for (bool shim : {true, false}) {
      AgentLine judged = judge_agent_line(c.line + "\n", shim ? kShimRequestForm : kBridgeRequestForm);
      // Every unreadable line must also carry an error.
      ASSERT_EQ(judged.kind, AgentLineKind::Unreadable) << c.line;
      EXPECT_FALSE(judged.error.empty()) << c.line;
      // Ids are compared as request_id_key text, with the empty string for none.
      EXPECT_EQ(judged.id ? request_id_key(*judged.id) : "", c.id) << c.line;
    }
  }
}

// A server line answers a call only when it is an object with a single id and nothing another
// reader could take for a request. Cut-off or trailing text still answers. A method in any case,
// NaN, a second id in another case, a null id, a missing result or error, or an array gives none.
TEST(AnsweredRequestId, OnlyAnAnswerWhoseIdEveryReaderReads) {
  struct Case {
    std::string text;
    std::string id;  // request_id_key, "" for none
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", "7"},
      {R"({"jsonrpc":"2.0","id":"s","error":{"code":1,"message":"m"}} trailing)", "\"s\""},
      {R"({"jsonrpc":"2.0","id":7,"result":)", "7"},
      {R"({"jsonrpc":"2.0","id":7,"result":{"n":NaN}})", ""},
      {R"({"jsonrpc":"2.0","id":7,"result":{},"Method":"tools/call"})", ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":7,"ID":8,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":null,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":7})", ""},
      {R"([{"jsonrpc":"2.0","id":7,"result":{}}])", ""},
  };
  for (const auto& c : cases) {
    std::optional<Json> id = answered_request_id(c.text);
    EXPECT_EQ(id ? request_id_key(*id) : "", c.id) << c.text;
  }
}

// Each batch element gets its own kind while the line stays a batch. The element after the lone CR
// is still read as a call on x, the response is not a request, and the method case variant makes
// only the fourth element unjudgeable.
TEST(JudgeAgentLine, EachElementOfABatchIsJudgedAlone) {
  AgentLine judged = judge_agent_line(
      "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"},\r{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\","
      "\"params\":{\"name\":\"x\"}},{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}},"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\",\"Method\":\"tools/call\"}]\n",
      kBridgeRequestForm);
  ASSERT_EQ(judged.kind, AgentLineKind::Batch);
  ASSERT_EQ(judged.elements.size(), 4u);
  EXPECT_EQ(judged.elements[0].kind, AgentLineKind::Request);
  EXPECT_EQ(judged.elements[0].request->method, "tools/list");
  EXPECT_EQ(judged.elements[1].kind, AgentLineKind::Request);
  EXPECT_EQ(judged.elements[1].request->tool, "x");
  EXPECT_EQ(judged.elements[2].kind, AgentLineKind::NotARequest);
  EXPECT_EQ(judged.elements[3].kind, AgentLineKind::Unjudgeable);
}

// answered is shared across the calls. a yields its id 1 and its other ids "1" and 3, the string
// "1" differing from the number 1. b then yields only 4, since 3 and 1 were already given, and a
// default SeenRequest yields nothing.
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
