#pragma once
// Lines in which some server reader sees a tools/call of `danger` that our
// strict reading does not, and neighbours of them that every reader reads
// alike or that carry nothing blocked. Shared by the gate's own tests and
// those of both programs.

#include <string>
#include <vector>

namespace quor::testing {

// A tools/call of `danger` with id 2.
inline const std::string kDangerCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger"}})";

struct SmugglingLine {
  const char* name;
  std::string line;  // without its line feed
  // Held back by the shim and by the bridge; else forwarded as it is.
  bool blocked_by_shim;
  bool blocked_by_bridge;
};

inline std::vector<SmugglingLine> smuggling_lines() {
  const std::string& call = kDangerCall;
  return {
      // A Python text-mode reader ends a line at a lone CR.
      {"inner call after a lone CR, as a member",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\r" + call + "\r}", true, true},
      {"inner call after a lone CR, as params",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":\r" + call + "\r}", true, true},
      {"inner call after a lone CR, as id", "{\"jsonrpc\":\"2.0\",\"id\":\r" + call + "\r,\"method\":\"ping\"}", true,
       true},
      {"inner call between lone CRs in braces", "{\r" + call + "\r}", true, true},
      {"inner call after U+2028 in strings",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"a\":\"\xE2\x80\xA8\",\"b\":\"\xE2\x80\xA8" + call +
           "\xE2\x80\xA8\"}",
       true, true},
      // Go's encoding/json and .NET match member names without regard to case.
      {"method in capitals", R"({"jsonrpc":"2.0","id":1,"METHOD":"tools/call","params":{"name":"danger"}})", true, true},
      {"a second method in another case",
       R"({"jsonrpc":"2.0","id":1,"method":"ping","Method":"tools/call","params":{"name":"danger"}})", true, true},
      {"name in capitals", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"NAME":"danger"}})", true, true},
      {"params in another case", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","Params":{"name":"danger"}})", true,
       true},
      {"params with U+017F", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","paramſ":{"name":"danger"}})", true,
       true},
      {"a second name in another case",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","Name":"danger"}})", true, true},
      {"a second params in another case",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"},"PARAMS":{"name":"danger"}})", true,
       true},
      {"id with U+0131", R"({"jsonrpc":"2.0","id":1,"ıd":3,"method":"tools/call","params":{"name":"echo"}})", true,
       true},
      // A reader that runs a batch, or reads an array by position.
      {"call where the bridge's positional form has its id", "[\"2.0\"," + call + ",\"ping\"]", true, true},
      {"call where the bridge's positional form has its params", "[\"2.0\",1,\"ping\"," + call + "]", true, true},
      {"call where the shim's positional form has its params", "[1,\"ping\"," + call + "]", true, true},
      // A reader that skips comments.
      {"comment hiding the method",
       R"({"jsonrpc":"2.0","id":1,/*"*/"method":"tools/call","params":{"name":"danger"}})", true, true},
      {"comment hiding a second name",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"/*","name":"danger"*/}})", true, true},

      // Lines strict JSON cannot read: a stream decoder joins a request split
      // across lines, Gson reads a bare word with a quote in it, JSON5 ends a
      // line comment at U+2028.
      {"the first half of a split request", R"({"jsonrpc":"2.0","id":2,)", true, true},
      {"the second half of a split request", R"("method":"tools/call","params":{"name":"danger","arguments":{}}})",
       true, true},
      {"one member of a request on a line", R"("method":"tools/call",)", true, true},
      {"a bare word with a single quote", R"({"jsonrpc":"2.0","id":2,"x":a'b,"method":"tools/call","params":{"name":"danger"}})",
       true, true},
      {"a bare name with a single quote", R"({"jsonrpc":"2.0","id":2,a'b:1,"method":"tools/call","params":{"name":"danger"}})",
       true, true},
      {"a bare word with a double quote", R"({"jsonrpc":"2.0","id":2,"x":a"b,"method":"tools/call","params":{"name":"danger"}})",
       true, true},
      {"Gson's = and ; separators", R"({"jsonrpc"="2.0";"id"=2;"method"=>"tools/call";"params"={"name"="danger"}})",
       true, true},
      {"a line comment ended by U+2028",
       "{\"jsonrpc\":\"2.0\",\"id\":2, // '\xE2\x80\xA8\"method\":\"tools/call\",\"params\":{\"name\":\"danger\"}}", true,
       true},
      {"a line comment ended by U+2029",
       "{\"jsonrpc\":\"2.0\",\"id\":2, // \xE2\x80\xA9\"method\":\"tools/call\",\"params\":{\"name\":\"danger\"}}", true,
       true},
      {"NaN beside a call", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger","arguments":{"n":NaN}}})",
       true, true},
      // A C server reads a name as a C string, up to its NUL.
      {"a tool name ending in an escaped NUL", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger\u0000"}})",
       true, true},
      {"a tool name with an escaped NUL inside", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger\u0000x"}})",
       true, true},
      {"a tool name with an escaped DEL", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo\u007f"}})",
       true, true},
      // A batch with a blocked call is held back whole.
      {"a batch with a blocked call", R"([{"jsonrpc":"2.0","id":3,"method":"tools/list"},)" + call + "]", true, true},

      // Neighbours every reader reads alike.
      {"the inner call as a plain member", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":" + call + "}",
       false, false},
      {"an allowed call ending in CR LF",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\r", false, false},
      {"U+2028 and a lone-CR escape inside arguments",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"t\":"
       "\"a\xE2\x80\xA8{}\\r\xE2\x80\xA9" "b\"}}}",
       false, false},
      {"comment marks inside strings",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"t":"/*\"*/ // #"}}})",
       false, false},
      {"names in capitals inside the arguments",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"NAME":"danger","METHOD":"tools/call"}}})",
       false, false},
      {"names that only begin like the gate's",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","names":["danger"]},"methods":1})",
       false, false},
      {"an escaped member name", R"({"jsonrpc":"2.0","id":3,"\u006dethod":"tools/call","params":{"name":"echo"}})",
       false, false},
      {"JSON5 text beside a raw U+2028 in an argument",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"t\":"
       "\"\xE2\x80\xA8{method:'tools/call',params:{name:'danger'}}\xE2\x80\xA8 // '\"}}}",
       false, false},
      {"repeated names inside the arguments",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"a":1,"a":2}}})", false,
       false},
      {"a batch of allowed requests",
       R"([{"jsonrpc":"2.0","id":3,"method":"tools/list"},{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo"}}])",
       false, false},
      {"an escaped NUL in an argument", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"t":"a\u0000b"}}})",
       false, false},
  };
}

}  // namespace quor::testing
