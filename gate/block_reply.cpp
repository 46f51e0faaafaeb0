/*
 * Builds what the gate sends back in place of a held-back line: readable messages that end with
 * the server id, JSON-RPC error replies in one of two member orders, and one array that gathers a
 * batch's answers. error_reply writes the error object itself and adds no line feed, while
 * block_reply and held_answer_reply add code -32600 and a line feed.
 */
#include "gate/block_reply.h"

#include "gate/agent_line.h"

namespace quor {

namespace {
// Compact, with sorted members, so an object id is written the same way in both reply forms.
constexpr JsonWriteOptions kSorted{.pretty = false, .sort_keys = true};

// Example: ("quor: unreadable line refused", "fs") gives "quor: unreadable line refused for 'fs'";
// nothing is escaped here, since error_reply escapes the whole message.
std::string for_server(std::string out, std::string_view server_id) {
  out += " for '";
  out += server_id;
  out += "'";
  return out;
}
}  // namespace

std::string block_message(std::string_view tool_text, std::string_view reason, std::string_view server_id) {
  std::string out = "quor: tool '";
  out += tool_text;
  out += "' ";
  out += reason;
  return for_server(std::move(out), server_id);
}

std::string refused_line_message(std::string_view server_id) {
  return for_server("quor: unreadable line refused", server_id);
}

std::string held_with_batch_message(std::string_view server_id) {
  return for_server("quor: request refused with its batch, which holds a blocked call,", server_id);
}

std::string error_reply(const Json& id, int code, std::string_view message, BlockReplyForm form) {
  // The message goes through append_json_string, so a quote or control character from a tool name
  // stays inside the JSON string.
  std::string error = "{\"code\":" + std::to_string(code) + ",\"message\":";
  append_json_string(error, message);
  error += "}";
  std::string out;
  // SortedKeys writes error, id, jsonrpc in alphabetical order; the other form writes jsonrpc and
  // id first.
  if (form == BlockReplyForm::SortedKeys) {
    out = "{\"error\":" + error + ",\"id\":";
    append_json(out, id, kSorted);
    out += ",\"jsonrpc\":\"2.0\"}";
  } else {
    out = "{\"jsonrpc\":\"2.0\",\"id\":";
    append_json(out, id, kSorted);
    out += ",\"error\":" + error + "}";
  }
  return out;
}

std::string block_reply(const Json& id, std::string_view message, BlockReplyForm form) {
  return error_reply(id, kBlockedCode, message, form) + "\n";
}

std::optional<std::string> held_answer_reply(std::string_view text, std::string_view server_id, BlockReplyForm form) {
  std::optional<Json> id = answered_request_id(text);
  // No reply when answered_request_id finds no answered request in the text.
  if (!id) return std::nullopt;
  return error_reply(*id, kBlockedCode, for_server("quor: the agent's answer was held back", server_id), form) + "\n";
}

std::string batch_reply(const std::vector<std::string>& replies) {
  // An empty vector gives "[]" and a line feed.
  std::string out = "[";
  for (size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) out += ',';
    out += replies[i];
  }
  out += "]\n";
  return out;
}

}  // namespace quor
