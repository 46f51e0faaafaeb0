#pragma once
// What the gate makes of one agent line. A line that strict JSON cannot read
// as one value never reaches the server: real readers are too many to model
// (stream decoders that join lines, lenient and JSON5 readers), and no MCP
// client writes such a line. A line it can read reaches the server only when
// no plausible server reader sees in it a request that the gate would block
// or cannot judge: the strict reading decides only when every reader that
// sees a request sees that same one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/model_reading.h"
#include "gate/request_reader.h"

namespace quor {

enum class AgentLineKind {
  NotARequest,  // white space, or one value no reader sees a request in: forwarded
  Unreadable,   // not one JSON value: refused
  Request,      // readable, and no reader sees another request: gated
  Batch,        // an array of objects: each element judged, the line passes whole or not at all
  Unjudgeable,  // some reader sees a request the strict reading does not match
};

struct AgentLine {
  AgentLineKind kind = AgentLineKind::NotARequest;
  std::optional<JsonRpcRequest> request;  // Request
  // Unjudgeable: every request some reader sees, in line order of the
  // readings, each to be blocked.
  std::vector<SeenRequest> seen;
  std::vector<AgentLine> elements;  // Batch, in order
  // The value's text within the line (or the element's): what is read again
  // when it is held back.
  std::string_view text;
  // Unreadable: why, and the id when every reader that reads one reads it.
  std::string error;
  std::optional<Json> id;
  // The line as it goes to the server when it passes, when that differs from
  // what came: see forwarded().
  std::string rewritten;

  // What reaches the server of `line` (the judged line) when it passes:
  // every reader sees one line in it, with the same members as the gate.
  std::string_view forwarded(std::string_view line) const { return rewritten.empty() ? line : rewritten; }
};

// A line that passes goes to the server in one reading that every reader
// shares: a raw U+2028, U+2029 or U+0085 inside a string as its \u escape and
// a lone CR as a space (forwarded()); the JSON value does not change. White
// space around the value is JSON's own: a line that reads only after a wider
// trim is unreadable, and so is a line that is not UTF-8.
AgentLine judge_agent_line(std::string_view line, const RequestForm& form);

// When a held-back line (or element) is the agent's answer to a request of
// the server, that request's id, read as every reader reads it: an object
// with `result` or `error`, no name a reader takes for a method, and one id
// (a string or a number), read cleanly up to where it closes or the text
// ends. The gate answers the server then, so its request does not wait for
// ever.
std::optional<Json> answered_request_id(std::string_view text);

// The ids a blocked request of an unjudgeable line is answered with: each id
// some reader reads, unless the line's answers so far (their keys in
// `answered`) hold it already, since two readers may see one request.
std::vector<Json> ids_to_answer(const SeenRequest& request, std::vector<std::string>& answered);

}  // namespace quor
