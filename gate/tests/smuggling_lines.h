#pragma once
// Lines in which some server reader sees a tools/call of `danger` that our
// strict reading does not, and neighbours of them that every reader reads
// alike or that carry nothing blocked, with what reaches the server of those
// that pass. Shared by the gate's own tests and those of both programs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::testing {

// A tools/call of `danger` with id 2.
inline const std::string kDangerCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger"}})";

struct SmugglingLine {
  const char* name;
  std::string line;  // without its line feed
  // Held back by the shim and by the bridge; else forwarded.
  bool blocked_by_shim;
  bool blocked_by_bridge;
  // What reaches the server when forwarded, when not the line as it came.
  std::string rewritten = {};

  std::string forwarded() const { return rewritten.empty() ? line : rewritten; }
};

// Raw U+2028, U+2029 and U+0085 as their escapes, as the gate forwards them
// from inside strings.
inline std::string escaped_line_ends(std::string s) {
  for (auto [raw, escape] : {std::pair{"\xE2\x80\xA8", "\\u2028"}, std::pair{"\xE2\x80\xA9", "\\u2029"},
                             std::pair{"\xC2\x85", "\\u0085"}})
    for (size_t at; (at = s.find(raw)) != std::string::npos;) s.replace(at, std::string_view(raw).size(), escape);
  return s;
}

// Lone CRs as spaces, as the gate forwards them.
inline std::string spaced_crs(std::string s) {
  for (char& c : s)
    if (c == '\r') c = ' ';
  return s;
}

// A tools/call of `tool` with id 2 whose arguments are `arguments` (JSON text).
inline std::string call_with_arguments(const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
         arguments + "}}";
}

// A tools/call with id 2 whose params are `params` (JSON text).
inline std::string call_params(const std::string& params) {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)" + params + "}";
}

inline std::vector<SmugglingLine> smuggling_lines() {
  const std::string& call = kDangerCall;
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  std::vector<SmugglingLine> out = {
      // A reader that ends lines at a lone CR (Python's text mode, Node's
      // readline, Java's Scanner) sees no line end in what the gate forwards.
      {"inner call after a lone CR, as a member",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\r" + call + "\r}", false, false},
      {"inner call after a lone CR, as params",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":\r" + call + "\r}", false, false},
      {"inner call after a lone CR, as id", "{\"jsonrpc\":\"2.0\",\"id\":\r" + call + "\r,\"method\":\"ping\"}", false,
       false},
      {"a lone CR before the request", "\r" + call_with_arguments("echo", "{}"), false, false},
      {"a lone CR after the request", call_with_arguments("echo", "{}") + "\r\r", false, false},
      {"inner call between lone CRs in braces", "{\r" + call + "\r}", true, true},
      // Nor does a reader that ends lines at U+2028, U+2029 or U+0085 (Java's
      // Scanner, Python's splitlines()) inside a string.
      {"inner call after U+2028 in strings",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"a\":\"\xE2\x80\xA8\",\"b\":\"\xE2\x80\xA8" + call +
           "\xE2\x80\xA8\"}",
       true, true},
      {"JSON5 call between U+2028 in an argument",
       call_with_arguments("echo", "{\"t\":\"\xE2\x80\xA8{method:'tools/call',params:{name:'danger'},id:2}\xE2\x80\xA8\"}"),
       false, false},
      {"JSON5 call between U+2029 in a notification",
       "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"t\":\"\xE2\x80\xA9{method:'tools/call',"
       "params:{name:'danger'},id:2}\xE2\x80\xA9\"}}",
       false, false},
      {"JSON5 call between U+0085 in a ping",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\",\"params\":{\"t\":\"\xC2\x85{method:'tools/call',"
       "params:{name:'danger'},id:2}\xC2\x85\"}}",
       false, false},
      {"JSON5 call between U+2028 in the agent's answer",
       "{\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"result\":{\"t\":\"\xE2\x80\xA8{method:'tools/call',params:{name:'danger'},"
       "id:2}\xE2\x80\xA8\"}}",
       false, false},
      {"U+2028 in a member name", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"a\xE2\x80\xA8\":1}", false, false},
      // White space around the line is JSON's own: after a Unicode trim this
      // is one string, which Gson's stream parser reads as a bare word and a call.
      {"U+00A0 around a quoted JSON5 call", "\xC2\xA0\"{method:'tools/call',params:{name:'danger'},id:2}\xC2\xA0\"", true,
       true},
      {"U+2003 around a quoted JSON5 call", "\xE2\x80\x83\"{method:'tools/call',params:{name:'danger'},id:2}\xE2\x80\x83\"",
       true, true},
      {"U+205F around a quoted JSON5 call", "\xE2\x81\x9F\"{method:'tools/call',params:{name:'danger'},id:2}\xE2\x81\x9F\"",
       true, true},
      {"U+3000 around a quoted JSON5 call", "\xE3\x80\x80\"{method:'tools/call',params:{name:'danger'},id:2}\xE3\x80\x80\"",
       true, true},
      {"U+1680 around a quoted JSON5 call", "\xE1\x9A\x80\"{method:'tools/call',params:{name:'danger'},id:2}\xE1\x9A\x80\"",
       true, true},
      {"U+2028 before the request", "\xE2\x80\xA8" + call, true, true},
      {"U+00A0 after the request", call + "\xC2\xA0", true, true},
      // A C reader (cJSON) reads names as C strings, matches member names
      // without regard to case and takes the first of repeated ones.
      {"a method ending in an escaped NUL",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call\u0000","params":{"name":"danger"}})", true, true},
      {"a method with a control character", R"({"jsonrpc":"2.0","id":2,"method":"tools/call\u0001"})", true, true},
      {"a method member ending in an escaped NUL",
       R"({"jsonrpc":"2.0","id":2,"method\u0000":"tools/call","params":{"name":"danger"}})", true, true},
      {"a method member with a NUL beside a ping",
       R"({"jsonrpc":"2.0","id":2,"method\u0000x":"tools/call","method":"ping","params":{"name":"danger"}})", true, true},
      {"params with a NUL before a second params",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params\u0000":{"name":"danger"},"params":{"name":"echo"}})", true,
       true},
      {"a name with a NUL before a second name",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name\u0000":"danger","name":"echo"}})", true, true},
      {"an id with a NUL beside the id",
       R"({"jsonrpc":"2.0","id":2,"id\u0000":3,"method":"tools/call","params":{"name":"echo"}})", true, true},
      // Lone surrogates read, but names holding one are read apart.
      {"a tool name with a lone surrogate",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"danger\ud83d"}})", true, true},
      {"a method with a lone surrogate",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call\udc00","params":{"name":"danger"}})", true, true},
      {"a method member with a lone surrogate",
       R"({"jsonrpc":"2.0","id":2,"meth\ud800od":"tools/call","params":{"name":"danger"}})", true, true},
      {"a name member with a lone surrogate",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","na\udbffme":"danger"}})", true, true},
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

      // A call that names no tool as a string, whatever the policy: a server
      // may coerce the name (Gson's getAsString() unwraps a one-element array,
      // PHP's == finds true equal to any name), run positional params, or find
      // a name behind __proto__ or inside the arguments.
      {"a tool name in an array", call_params(R"({"name":["danger"],"arguments":{}})"), true, true},
      {"a tool name in a nested array", call_params(R"({"name":[["danger"]],"arguments":{}})"), true, true},
      {"true as the tool name", call_params(R"({"name":true,"arguments":{}})"), true, true},
      {"a number as the tool name", call_params(R"({"name":1,"arguments":{}})"), true, true},
      {"null as the tool name", call_params(R"({"name":null,"arguments":{}})"), true, true},
      {"an object as the tool name", call_params(R"({"name":{"name":"danger"},"arguments":{}})"), true, true},
      {"positional params", call_params(R"(["danger",{}])"), true, true},
      {"a string as params", call_params(R"("danger")"), true, true},
      {"a tool name only behind __proto__", call_params(R"({"__proto__":{"name":"danger"},"arguments":{}})"), true,
       true},
      {"a call without params", R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})", true, true},
      {"a tool name only inside the arguments", call_params(R"({"arguments":{"name":"danger"}})"), true, true},
      {"a batch with a call naming its tool in an array",
       R"([{"jsonrpc":"2.0","id":3,"method":"tools/list"},)" + call_params(R"({"name":["danger"]})") + "]", true, true},

      // A JavaScript server that merges the request into defaults, as
      // Object.assign({jsonrpc: '2.0', params: {}}, JSON.parse(line)) does,
      // takes a `__proto__` member (however its name is escaped) for the
      // prototype: its members show through where the request has none.
      {"a method only behind __proto__",
       R"({"jsonrpc":"2.0","id":21,"__proto__":{"method":"tools/call"},"params":{"name":"danger","arguments":{}}})",
       true, true},
      {"a whole call behind __proto__",
       R"({"jsonrpc":"2.0","id":5,"__proto__":{"method":"tools/call","params":{"name":"danger","arguments":{}}}})",
       true, true},
      {"a whole call behind an escaped __proto__",
       R"({"jsonrpc":"2.0","id":24,"__pro\u0074o__":{"method":"tools/call","params":{"name":"danger"}}})", true, true},
      {"a call behind __proto__ behind __proto__",
       R"({"jsonrpc":"2.0","id":6,"__proto__":{"__proto__":{"method":"tools/call","params":{"name":"danger"}}}})", true,
       true},
      {"a batch element with its method behind __proto__",
       R"([{"jsonrpc":"2.0","id":3,"__proto__":{"method":"tools/call"},"params":{"name":"danger"}}])", true, true},
      {"a call behind __proto__ in a ping",
       R"({"jsonrpc":"2.0","id":3,"method":"ping","__proto__":{"method":"tools/call","params":{"name":"danger"}}})",
       true, true},
      {"__proto__ in the params of a named call", call_params(R"({"name":"echo","__proto__":{"name":"danger"}})"), true,
       true},
      // A deep merge that follows __proto__ sets members of every object, and
      // so changes how later lines read.
      {"__proto__ in a line that names no method", R"({"jsonrpc":"2.0","id":8,"__proto__":{"params":{"name":"danger"}}})",
       true, true},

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
      {"a control character in a method beside a response",
       R"({"jsonrpc":"2.0","id":2,"result":{},"method":"ping\u001f"})", true, true},
      // A batch with a blocked call is held back whole.
      {"a batch with a blocked call", R"([{"jsonrpc":"2.0","id":3,"method":"tools/list"},)" + call + "]", true, true},
      {"a batch with a method holding a NUL",
       R"([{"jsonrpc":"2.0","id":3,"method":"tools/list\u0000"},{"jsonrpc":"2.0","id":4,"method":"ping"}])", true, true},
      // A line that is not UTF-8 is refused like any other unreadable line.
      {"a byte that is not UTF-8 in an argument", call_with_arguments("echo", "{\"t\":\"a\xFF\"}"), true, true},
      {"a byte that is not UTF-8 between members", "{\"jsonrpc\":\"2.0\",\xC0\"id\":2,\"method\":\"ping\"}", true, true},
      {"a cut-off sequence at the end", call + "\xE2\x80", true, true},
      {"nesting beyond the gate's limit", call_with_arguments("echo", std::string(2100, '[') + std::string(2100, ']')), true,
       true},

      // Neighbours every reader reads alike.
      {"the inner call as a plain member", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":" + call + "}",
       false, false},
      {"an allowed call ending in CR LF",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\r", false, false},
      {"U+2028 and a lone-CR escape inside arguments",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"t\":"
       "\"a\xE2\x80\xA8{}\\r\xE2\x80\xA9" "b\"}}}",
       false, false},
      {"escaped line ends inside arguments", call_with_arguments("echo", R"({"t":"\u2028\u2029\u0085\r\\u2028"})"), false,
       false},
      {"U+2027 and U+202A inside arguments", call_with_arguments("echo", "{\"t\":\"\xE2\x80\xA7\xE2\x80\xAA\"}"), false,
       false},
      {"a lone CR between the members of an allowed call",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\r\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}", false, false},
      {"white space of JSON's own around a call", " \t" + call_with_arguments("echo", "{}") + " \t", false, false},
      {"a lone surrogate in an argument, as the SDK cuts an emoji",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"t":"ab\ud83d"}},"id":3})", false,
       false},
      {"a lone surrogate in an id", R"({"jsonrpc":"2.0","id":"\udc00","method":"tools/call","params":{"name":"echo"}})",
       false, false},
      {"arguments nested 1,000 levels", call_with_arguments("echo", deep), false, false},
      {"an answer nested 1,000 levels", R"({"jsonrpc":"2.0","id":"s1","result":{"a":)" + deep + "}}", false, false},
      {"numbers beyond a double", call_with_arguments("echo", R"({"a":1e400,"b":-1e400,"c":1e-400})"), false, false},
      {"an escaped NUL in a member name of the arguments", call_with_arguments("echo", R"({"method\u0000":"tools/call"})"),
       false, false},
      {"a method with a NUL only inside the params of a call",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","x":{"method\u0000":1}}})", false, false},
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
      {"a name in an array inside the arguments of a named call",
       call_with_arguments("echo", R"({"name":["danger"],"params":["danger"]})"), false, false},
      {"a ping with positional params", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":["danger",{}]})", false,
       false},
      {"__proto__ inside the arguments and _meta of a call",
       call_params(R"({"name":"echo","arguments":{"__proto__":{"name":"danger"}},"_meta":{"__proto__":{}}})"), false,
       false},
      {"__proto__ as an id and an argument",
       R"({"jsonrpc":"2.0","id":"__proto__","method":"tools/call","params":{"name":"echo","arguments":{"t":"__proto__"}}})",
       false, false},
      {"names that only begin like __proto__", call_params(R"({"name":"echo","__proto__x":{"name":"danger"},"proto":1})"),
       false, false},
      {"an escaped NUL in an argument", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"t":"a\u0000b"}}})",
       false, false},
  };
  // What passes goes in the one reading every reader shares.
  for (SmugglingLine& l : out) {
    std::string one = escaped_line_ends(l.line);
    // A CR of the table's lines stands outside strings; the one before the
    // line feed, at the very end, stays.
    if (one.ends_with("\r")) {
      one = spaced_crs(one.substr(0, one.size() - 1)) + "\r";
    } else {
      one = spaced_crs(one);
    }
    if (one != l.line) l.rewritten = one;
  }
  return out;
}

}  // namespace quor::testing
