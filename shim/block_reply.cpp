/*
 * Builds the error line the shim sends back to the agent instead of forwarding a blocked call.
 */
#include "shim/block_reply.h"

namespace quor {

// For tool "rm", reason "x" and server "fs", this yields quor: tool 'rm' x for 'fs'.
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

std::string block_reply(const Json& id, std::string_view message) {
  Json error(JsonObject{});
  // -32600 is the JSON-RPC code for an invalid request.
  error.set("code", -32600);
  error.set("message", std::string(message));
  Json reply(JsonObject{});
  reply.set("error", std::move(error));
  reply.set("id", id);
  reply.set("jsonrpc", "2.0");
  JsonWriteOptions options;
  // With keys sorted, error, id and jsonrpc appear in that order; the trailing newline ends the
  // reply as one line.
  options.sort_keys = true;
  std::string out = to_json(reply, options);
  out += '\n';
  return out;
}

}  // namespace quor
