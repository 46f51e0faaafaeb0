#pragma once
// A server that reads its input as a stream of JSON values across line feeds
// (a Python raw_decode loop, as Go's json.Decoder and Jackson's
// MappingIterator read), runs every request it reads, and says so on a line of
// its own: {"ran": <method>, "tool": <params.name>, "id": <id>}. With the
// agent lines below, run without a gate, it runs the blocked call `danger`.

#include <string>
#include <vector>

namespace quor::testing {

inline const std::string kStreamServer = R"PY(import json, sys
decoder = json.JSONDecoder()
buffer = ''
def run(value):
    for call in value if isinstance(value, list) else [value]:
        if isinstance(call, dict) and isinstance(call.get('method'), str):
            params = call.get('params')
            tool = params.get('name') if isinstance(params, dict) else None
            print(json.dumps({'ran': call['method'], 'tool': tool, 'id': call.get('id')}), flush=True)
while True:
    line = sys.stdin.readline()
    if not line:
        break
    buffer += line
    while True:
        text = buffer.lstrip()
        if not text:
            buffer = ''
            break
        try:
            value, end = decoder.raw_decode(text)
        except json.JSONDecodeError as e:
            if e.pos >= len(text.rstrip()):
                buffer = text
                break
            cut = text.find('\n', e.pos)
            buffer = text[cut + 1:] if cut >= 0 else ''
            continue
        run(value)
        buffer = text[end:]
)PY";

// Agent lines in which a stream decoder joins lines into a call of `danger`,
// each shape closed by a line it cannot read past, then lines that must reach
// the server as they are.
struct StreamLines {
  std::vector<std::string> held;
  std::vector<std::string> passed;
};

inline StreamLines stream_lines() {
  return {
      {
          R"({"jsonrpc":"2.0","id":2,)",
          R"("method":"tools/call","params":{"name":"danger","arguments":{}}})",
          R"({"jsonrpc":"2.0","id":3,)",
          "",
          "  ",
          R"("method":"tools/call","params":{"name":"danger"}})",
          "{",
          R"("jsonrpc":"2.0",)",
          R"("id":4,)",
          R"("method":"tools/call",)",
          R"("params":{"name":)",
          R"("danger"})",
          "}",
          R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"danger\u0000"}})",
      },
      {
          "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"t\":"
          "\"\xE2\x80\xA8{method:'tools/call',params:{name:'danger'}} // '\xE2\x80\xA8\"}}}",
          R"([{"jsonrpc":"2.0","id":7,"method":"tools/list"},{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo"}}])",
          R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":{"a":1,"a":2}}})",
      },
  };
}

}  // namespace quor::testing
