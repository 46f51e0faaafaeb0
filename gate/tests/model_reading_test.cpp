/*
 * Tests model_requests, a lenient scan that finds each object or positional array in a line that
 * some JSON reader could take as a request, including lines read_request refuses. Each result
 * carries what was seen (id, method, tool) plus flags for ambiguity and for members reached
 * through __proto__. The cases cover batches, repeated and escaped names, case-folded and NUL-cut
 * member names, prototype merging, deep nesting and line-end characters. match_gate_member, which
 * maps a member name to the gate member a lenient reader would take it for, is checked on its own.
 */
#include "gate/model_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gate/request_reader.h"

namespace quor {
namespace {

// Returns only the first request the scan reports, or nothing when it finds none.
std::optional<SeenRequest> first_request(std::string_view line) {
  auto all = model_requests(line);
  if (all.empty()) return std::nullopt;
  return all.front().seen;
}

TEST(ModelRequests, FindRequestsTheRequestReaderRejects) {
  struct Case {
    const char* name;
    std::string line;
    bool request;
    std::string id;  // request_id_key or ""
    std::string tool;
  } cases[] = {
      {"batch of one", R"([{"id":1,"method":"tools/call","params":{"name":"x"}}])", true, "1", "x"},
      {"batch of two", R"([{"id":1,"method":"ping"},{"id":2,"method":"tools/call","params":{"name":"y"}}])", true,
       "1", ""},
      {"duplicate names keep the last", R"({"id":4,"method":"tools/call","params":{"name":"y","name":"x"}})", true,
       "4", "x"},
      {"escaped member name", R"({"id":3,"\u006dethod":"tools/call","x":1,"x":2})", true, "3", ""},
      {"positional with repeat", R"([6,"tools/call",{"name":"x","name":"y"}])", true, "6", "y"},
      {"method of another type", R"({"id":7,"method":{"a":1},"b":1,"b":2})", true, "7", ""},
      {"string id", R"({"id":"s","method":"tools/call","params":{"name":"x"},"id2":1,"id2":1})", true, "\"s\"", "x"},
      {"object id is unreadable", R"({"id":{"k":1},"method":"m","k":1,"k":1})", true, "", ""},
      {"no method", R"({"id":1,"result":{},"result":{}})", false, "", ""},
      {"batch of responses", R"([{"id":1,"result":{}},{"id":2,"result":{}}])", false, "", ""},
      {"positional, too long", R"([1,"tools/call",{},4])", true, "1", ""},
      {"method only as a value", R"([1,2,3,"method",{"a":1,"a":2}])", false, "", ""},
      // Read by the bridge's positions (jsonrpc, id, method, params).
      {"method where the longer form has it", R"([1,2,"method",{"a":1,"a":2}])", true, "2", ""},
      {"null", "null", false, "", ""},
  };
  for (const auto& c : cases) {
    auto all = model_requests(c.line);
    // The repeated member names in the rows, such as "name" twice, keep the last value, as a
    // generic reader would.
    ASSERT_EQ(!all.empty(), c.request) << c.name;
    if (all.empty()) continue;
    // Only the first result is checked, so for the batch of two the row expects the ping with id 1
    // and no tool.
    const SeenRequest* r = &all.front().seen;
    // An object id yields no id here, so the row expects "". A four-element array is read by the
    // bridge's positions, so [1,2,"method",{...}] has id 2. Five elements with the string at index
    // three yield nothing.
    EXPECT_EQ(r->id ? request_id_key(*r->id) : "", c.id) << c.name;
    EXPECT_EQ(r->tool.value_or(""), c.tool) << c.name;
  }
}

// As a reader that merges the request into defaults reads it: the members
// of `__proto__` (of the request, or of its params) show through.
TEST(ModelRequests, PrototypeMembersShowThrough) {
  // prototype is the expected flag for a request that drew any member through __proto__.
  struct Case {
    const char* name;
    std::string line;
    std::string method;
    std::string tool;
    std::string id;  // request_id_key or ""
    bool prototype;
  } cases[] = {
      {"method behind it", R"({"id":21,"__proto__":{"method":"tools/call"},"params":{"name":"x"}})", "tools/call", "x",
       "21", true},
      {"params behind it", R"({"id":5,"__proto__":{"method":"tools/call","params":{"name":"x"}}})", "tools/call", "x",
       "5", true},
      {"id behind it", R"({"__proto__":{"id":9,"method":"tools/call","params":{"name":"x"}}})", "tools/call", "x", "9",
       true},
      {"escaped", R"({"id":1,"__pro\u0074o__":{"method":"tools/call","params":{"name":"x"}}})", "tools/call", "x", "1",
       true},
      {"behind itself", R"({"id":1,"__proto__":{"__proto__":{"method":"tools/call","params":{"name":"x"}}}})",
       "tools/call", "x", "1", true},
      {"name behind the params' one", R"({"id":1,"method":"tools/call","params":{"__proto__":{"name":"x"}}})",
       "tools/call", "x", "1", true},
      {"no method anywhere", R"({"id":"s1","result":{},"__proto__":{}})", "", "", "\"s1\"", true},
      {"inside the arguments", R"({"id":1,"method":"tools/call","params":{"name":"e","arguments":{"__proto__":{"name":"x"}}},"a":1,"a":1})",
       "tools/call", "e", "1", false},
  };
  for (const auto& c : cases) {
    auto all = model_requests(c.line);
    // Each line gives exactly one result. Even the line with no method anywhere is reported, since
    // it does hold a __proto__ member, while the earlier "no method" row gives none.
    ASSERT_EQ(all.size(), 1u) << c.name;
    const SeenRequest& r = all.front().seen;
    // Members behind __proto__ fill in the method, params, id or tool the request itself lacks.
    // This also holds two levels deep and under an escaped spelling of the name.
    EXPECT_EQ(r.method.value_or(""), c.method) << c.name;
    EXPECT_EQ(r.tool.value_or(""), c.tool) << c.name;
    EXPECT_EQ(r.id ? request_id_key(*r.id) : "", c.id) << c.name;
    // A __proto__ inside a call's arguments is not followed and does not set the flag, so the tool
    // stays "e".
    EXPECT_EQ(all.front().prototype, c.prototype) << c.name;
  }
}

TEST(ModelRequests, DeepNestingAndObjectsInsideObjects) {
  std::string deep = R"({"id":9,"method":"tools/call","params":{"name":"deep","arguments":)";
  deep += std::string(3000, '[') + std::string(3000, ']') + "}}";
  // 3000 nested arrays exceed the shim reader's nesting limit, so read_request refuses the line,
  // yet the scan still reports the call and its tool.
  EXPECT_FALSE(read_request(deep, kShimRequestForm).has_value());
  auto r = first_request(deep);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool, "deep");

  // Objects inside objects (arguments, results) are never requests: an agent's
  // answer to a server's request passes even when its result names a method.
  EXPECT_FALSE(first_request(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","method":"x"}]}})"));
  // Arrays inside arrays are still searched, so an object two brackets deep is found as a request.
  EXPECT_TRUE(first_request(R"([[{"id":1,"method":"tools/call"}]])"));

  auto all = model_requests(R"({"id":1,"method":"outer","params":{"x":{"id":2,"method":"inner"}},"d":1,"d":1})");
  // The object inside params has its own id and method but is not reported; only the outer request
  // is.
  ASSERT_EQ(all.size(), 1u);
  auto outer = &all.front().seen;
  EXPECT_EQ(outer->method, "outer");
  EXPECT_EQ(request_id_key(*outer->id), "1");

  // A million open brackets: no recursion, no crash.
  EXPECT_FALSE(first_request(std::string(1'000'000, '[')));
}


TEST(MatchGateMember, CaseFoldingAsLenientReadersMatchNames) {
  // exact is the expected flag for a name the gate reads as written, as opposed to one matched
  // only as a lenient reader would.
  struct Case {
    std::string name;
    GateMember member;
    bool exact;
  } cases[] = {
      {"method", GateMember::Method, true},
      {"METHOD", GateMember::Method, false},
      {"Method", GateMember::Method, false},
      {"paramſ", GateMember::Params, false},  // U+017F folds to s
      {"PARAMſ", GateMember::Params, false},
      {"ıd", GateMember::Id, false},  // U+0131 upper-cases to I
      {"İD", GateMember::Id, false},  // U+0130 lower-cases to i
      {"NAME", GateMember::Name, false},
      {"Arguments", GateMember::Arguments, false},
      {"arguments", GateMember::Arguments, true},
      {"jsonrpc", GateMember::None, false},
      {"methods", GateMember::None, false},
      {"m\u00e9thod", GateMember::None, false},
      {"méthod", GateMember::None, false},
      {"ＭＥＴＨＯＤ", GateMember::None, false},  // full-width letters fold to themselves
      {"", GateMember::None, false},
      // A C reader's name ends at a NUL; a reader may drop a lone surrogate.
      {std::string("method\0", 7), GateMember::Method, false},
      {std::string("params\0x", 8), GateMember::Params, false},
      {std::string("NAME\0", 5), GateMember::Name, false},
      {std::string("\0method", 7), GateMember::None, false},
      {"me\xED\xA0\x80thod", GateMember::Method, false},
      {"id\xED\xBF\xBF", GateMember::Id, false},
      {"method\xEF\xBF\xBD", GateMember::None, false},
  };
  for (const auto& c : cases) {
    // exact is true only for the lower-case spellings in the table. Every other match comes from
    // case folding, from a C reader ending the name at its first NUL, or from dropping a lone
    // surrogate.
    MemberMatch m = match_gate_member(c.name);
    EXPECT_EQ(m.member, c.member) << c.name;
    // A name that starts with a NUL is empty to a C reader and matches nothing, like the empty
    // name itself. The last row's bytes are not dropped, so that name matches nothing either.
    EXPECT_EQ(m.exact, c.exact) << c.name;
  }
}

TEST(ModelRequests, EachWayOfReadingFindsItsRequest) {
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger"}})";
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> tools;  // of the requests seen, "" for none
    // True when at least one reported request is flagged: two members that different readers could
    // each take as the same gate member.
    bool ambiguous;                  // any of them
  } cases[] = {
      {"a lone CR is white space", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\r" + call + "\r}\n", {""},
       false},
      {"a method cut at a NUL", R"({"id":1,"method\u0000":"tools/call","params":{"name":"danger"}})", {"danger"}, false},
      {"a NUL-cut name before the name", R"({"id":1,"method":"tools/call","params":{"name\u0000":"danger","name":"x"}})",
       {"x"}, true},
      {"a NUL-cut params before the params",
       R"({"id":1,"method":"tools/call","params\u0000x":{"name":"danger"},"params":{"name":"x"}})", {"x"}, true},
      {"a lone CR before each element of a batch", "[\r" + call + ",\r{\"id\":3,\"method\":\"ping\"}]", {"danger", ""},
       false},
      {"case-varied method", R"({"id":1,"METHOD":"tools/call","params":{"name":"danger"}})", {"danger"}, false},
      {"two methods in two cases", R"({"id":1,"method":"ping","Method":"tools/call"})", {""}, true},
      {"two tool names in two cases", R"({"id":1,"method":"tools/call","params":{"name":"echo","Name":"danger"}})",
       {"danger"}, true},
      {"params in another case", R"({"id":1,"method":"tools/call","paramſ":{"name":"danger"}})", {"danger"}, false},
      {"two arguments", R"({"id":1,"method":"tools/call","params":{"name":"a","arguments":{},"arguments":{}}})", {"a"},
       true},
      {"repeated arguments outside a call", R"({"id":1,"method":"ping","params":{"arguments":{},"arguments":{}}})", {""},
       false},
      {"null after an id", R"({"id":1,"ID":null,"method":"tools/call"})", {""}, true},
      {"id inside a positional array", R"(["2.0",{"id":2,"method":"tools/call","params":{"name":"danger"}},"ping"])",
       {"danger", ""}, false},
      {"params of a positional array", R"(["2.0",1,"ping",{"id":2,"method":"tools/call","params":{"name":"danger"}}])",
       {"danger", ""}, false},
      {"a request of each positional form", R"(["2.0","tools/call","x",{"name":"danger"}])", {"", "danger"}, false},
  };
  for (const auto& c : cases) {
    auto all = model_requests(c.line);
    std::vector<std::string> tools;
    bool ambiguous = false;
    for (const auto& r : all) {
      tools.push_back(r.seen.tool.value_or(""));
      ambiguous |= r.ambiguous;
    }
    // Sorting both lists makes the check ignore the order in which requests are reported.
    std::sort(tools.begin(), tools.end());
    std::vector<std::string> expected = c.tools;
    std::sort(expected.begin(), expected.end());
    // A lone CR is only white space: the call held as a member value is not a request of its own,
    // yet CRs between batch elements still leave both found. NUL-cut and case-varied names count
    // as the member, and a second such name sets the ambiguous flag. Repeated arguments set it
    // only inside a call. An object inside a positional array is reported next to the array
    // itself.
    EXPECT_EQ(tools, expected) << c.name;
    EXPECT_EQ(ambiguous, c.ambiguous) << c.name;
  }
}

TEST(ModelRequests, WhatNoReaderTakesForARequest) {
  // Line ends inside it, which the gate forwards as escapes or spaces, end
  // no line: its one request only.
  for (std::string line : {
           std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\r\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}"),
           std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"x\",\"arguments\":"
                       "{\"t\":\"\xE2\x80\xA8{method:'tools/call',params:{name:'danger'}}\xE2\x80\xA8\"}}}"),
           std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"x\",\"arguments\":"
                       "{\"t\":\"\xC2\x85{\\\"method\\\":\\\"tools/call\\\"}\xC2\x85\"}}}"),
       }) {
    // The line-end characters here sit between members or inside a string value. A reader that
    // split at them might take the text after one as a request of its own.
    auto all = model_requests(line);
    // The scan must report only the one outer call, with tool x and no ambiguity flag.
    ASSERT_EQ(all.size(), 1u) << line;
    EXPECT_EQ(all[0].seen.tool, "x") << line;
    EXPECT_FALSE(all[0].ambiguous) << line;
  }
  // Case variants deep in the arguments belong to the tool.
  EXPECT_TRUE(model_requests(R"({"id":1,"result":{"METHOD":"tools/call","Params":{}}})").empty());
  // Neither element of [1,2] is a string that could be a method, so nothing is reported.
  EXPECT_TRUE(model_requests("[1,2]").empty());
}

}  // namespace
}  // namespace quor
