// Compact encoders with members in declared order. Texts that are not valid
// UTF-8 are written with replacement characters: an invalid line would make
// the peer drop the whole connection.

#include <cmath>

#include "base/json.h"
#include "base/utf8.h"
#include "ipc/protocol.h"

namespace quor {
namespace {

// Valid text is escaped straight into the output; only invalid text goes through utf8_lossy first.
void put_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_json_string(out, text);
  } else {
    append_json_string(out, utf8_lossy(text));
  }
}

// `"name":`, preceded by a comma: every member follows at least "type".
void put_name(std::string& out, std::string_view name) {
  // For that reason, begin, put_rule and put_server write their first member without this helper.
  out += ',';
  out += '"';
  out += name;
  out += "\":";
}

// Leaves the object open. encode_ipc_message and encode_ipc_reply add the closing brace after the
// visitor returns, so no encoder may close it itself.
void begin(std::string& out, std::string_view tag) {
  out += "{\"type\":\"";
  out += tag;
  out += '"';
}

void put_string_member(std::string& out, std::string_view name, std::string_view text) {
  put_name(out, name);
  put_string(out, text);
}

// An absent text is written as null, not left out as latency_ms is.
void put_optional_string_member(std::string& out, std::string_view name, const std::optional<std::string>& text) {
  put_name(out, name);
  if (text) {
    put_string(out, *text);
  } else {
    out += "null";
  }
}

// Taking uint64_t lets the 32-bit pid and the 64-bit counters share one helper with no loss.
void put_uint_member(std::string& out, std::string_view name, uint64_t value) {
  put_name(out, name);
  out += std::to_string(value);
}

void put_bool_member(std::string& out, std::string_view name, bool value) {
  put_name(out, name);
  out += value ? "true" : "false";
}

// Nested objects close themselves, unlike the top-level ones. The list gets a comma before each
// entry but the first, so an empty list is [].
void put_rule(std::string& out, const PolicyRule& rule) {
  out += "{\"tool_name\":";
  put_string(out, rule.tool_name);
  put_bool_member(out, "allowed", rule.allowed);
  put_name(out, "env_whitelist");
  out += '[';
  for (size_t i = 0; i < rule.env_whitelist.size(); ++i) {
    if (i > 0) out += ',';
    put_string(out, rule.env_whitelist[i]);
  }
  out += ']';
  put_string_member(out, "capability_scope", rule.capability_scope);
  out += '}';
}

// last_activity is written as null when it is absent.
void put_server(std::string& out, const ServerInfo& server) {
  out += "{\"server_id\":";
  put_string(out, server.server_id);
  put_bool_member(out, "active", server.active);
  put_uint_member(out, "pid", server.pid);
  put_uint_member(out, "calls_today", server.calls_today);
  put_uint_member(out, "blocked_today", server.blocked_today);
  put_optional_string_member(out, "last_activity", server.last_activity);
  out += '}';
}

struct MessageEncoder {
  std::string& out;

  void operator()(const IpcMessage::Register& m) const {
    begin(out, "register");
    put_string_member(out, "server_id", m.server_id);
    put_uint_member(out, "pid", m.pid);
    put_string_member(out, "session", m.session);
  }
  // Members follow the declared order of Audit, which is also the order the decoder's array form
  // expects.
  void operator()(const IpcMessage::Audit& m) const {
    begin(out, "audit");
    put_string_member(out, "server_id", m.server_id);
    put_string_member(out, "method", m.method);
    put_optional_string_member(out, "tool_name", m.tool_name);
    put_string_member(out, "gate", m.gate);
    put_string_member(out, "verdict", m.verdict);
    put_string_member(out, "timestamp", m.timestamp);
    // Left out entirely when absent, so a decoder sees a missing optional field.
    if (m.latency_ms) {
      put_name(out, "latency_ms");
      out += format_json_float(*m.latency_ms);  // "null" when not finite
    }
  }
  void operator()(const IpcMessage::PolicyRequest& m) const {
    begin(out, "policy_request");
    put_string_member(out, "server_id", m.server_id);
  }
  // Once closed, this is {"type":"status"}, which the decoder's object form reads back.
  void operator()(const IpcMessage::StatusRequest&) const { begin(out, "status"); }
};

struct ReplyEncoder {
  std::string& out;

  void operator()(const IpcReply::Ok& r) const {
    begin(out, "ok");
    put_string_member(out, "message", r.message);
  }
  // Each rule goes through put_rule, which closes its own object.
  void operator()(const IpcReply::Policy& r) const {
    begin(out, "policy");
    put_string_member(out, "server_id", r.server_id);
    put_name(out, "rules");
    out += '[';
    for (size_t i = 0; i < r.rules.size(); ++i) {
      if (i > 0) out += ',';
      put_rule(out, r.rules[i]);
    }
    out += ']';
    put_string_member(out, "manifest_hash", r.manifest_hash);
  }
  void operator()(const IpcReply::Status& r) const {
    begin(out, "status");
    put_name(out, "active_servers");
    out += '[';
    for (size_t i = 0; i < r.active_servers.size(); ++i) {
      if (i > 0) out += ',';
      put_server(out, r.active_servers[i]);
    }
    out += ']';
    put_uint_member(out, "total_calls", r.total_calls);
    put_uint_member(out, "blocked_calls", r.blocked_calls);
    put_bool_member(out, "cloud_connected", r.cloud_connected);
  }
  void operator()(const IpcReply::Error& r) const {
    begin(out, "error");
    put_string_member(out, "message", r.message);
  }
};

}  // namespace

// For example, a PolicyRequest for server "s" gives {"type":"policy_request","server_id":"s"} with
// no line feed.
std::string encode_ipc_message(const IpcMessage& message) {
  std::string out;
  std::visit(MessageEncoder{out}, message.value);
  out += '}';
  return out;
}

// For example, an Error with message "x" gives {"type":"error","message":"x"}.
std::string encode_ipc_reply(const IpcReply& reply) {
  std::string out;
  std::visit(ReplyEncoder{out}, reply.value);
  out += '}';
  return out;
}

}  // namespace quor
