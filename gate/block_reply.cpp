#include "gate/block_reply.h"

namespace quor {

namespace {
constexpr JsonWriteOptions kSorted{.pretty = false, .sort_keys = true};
}

std::string block_message(std::string_view tool_text, std::string_view reason, std::string_view server_id) {
  std::string out = "quor: tool '";
  out += tool_text;
  out += "' ";
  out += reason;
  out += " for '";
  out += server_id;
  out += "'";
  return out;
}

std::string block_reply(const Json& id, std::string_view message, BlockReplyForm form) {
  std::string out;
  if (form == BlockReplyForm::SortedKeys) {
    out = "{\"error\":{\"code\":-32600,\"message\":";
    append_json_string(out, message);
    out += "},\"id\":";
    append_json(out, id, kSorted);
    out += ",\"jsonrpc\":\"2.0\"}\n";
  } else {
    out = "{\"jsonrpc\":\"2.0\",\"id\":";
    append_json(out, id, kSorted);
    out += ",\"error\":{\"code\":-32600,\"message\":";
    append_json_string(out, message);
    out += "}}\n";
  }
  return out;
}

}  // namespace quor
