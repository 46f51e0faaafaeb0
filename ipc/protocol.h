#pragma once
// The daemon socket protocol: one JSON value per line, requests tagged by
// "type", exactly one reply line per request line, in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quor {

// Client to daemon. The shim sends only Register and Audit.
struct IpcMessage {
  struct Register {
    std::string server_id;
    uint32_t pid = 0;
    std::string session;
    friend bool operator==(const Register&, const Register&) = default;
  };
  struct Audit {
    std::string server_id;
    std::string method;
    std::optional<std::string> tool_name;
    std::string gate;
    std::string verdict;
    std::string timestamp;
    std::optional<double> latency_ms;
    friend bool operator==(const Audit&, const Audit&) = default;
  };
  struct PolicyRequest {
    std::string server_id;
    friend bool operator==(const PolicyRequest&, const PolicyRequest&) = default;
  };
  struct StatusRequest {
    friend bool operator==(const StatusRequest&, const StatusRequest&) = default;
  };

  using Variant = std::variant<Register, Audit, PolicyRequest, StatusRequest>;
  Variant value;

  IpcMessage(Register m) : value(std::move(m)) {}       // NOLINT
  IpcMessage(Audit m) : value(std::move(m)) {}          // NOLINT
  IpcMessage(PolicyRequest m) : value(std::move(m)) {}  // NOLINT
  IpcMessage(StatusRequest m) : value(m) {}             // NOLINT

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const IpcMessage&, const IpcMessage&) = default;
};

struct PolicyRule {
  std::string tool_name;
  bool allowed = false;
  std::vector<std::string> env_whitelist;
  std::string capability_scope;
  friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

// One registered server as the daemon keeps it and reports it in "status".
struct ServerInfo {
  std::string server_id;
  bool active = false;
  uint32_t pid = 0;
  uint64_t calls_today = 0;
  uint64_t blocked_today = 0;
  std::optional<std::string> last_activity;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// Daemon to client.
struct IpcReply {
  struct Ok {
    std::string message;
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  struct Policy {
    std::string server_id;
    std::vector<PolicyRule> rules;
    std::string manifest_hash;
    friend bool operator==(const Policy&, const Policy&) = default;
  };
  struct Status {
    std::vector<ServerInfo> active_servers;
    uint64_t total_calls = 0;
    uint64_t blocked_calls = 0;
    bool cloud_connected = false;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };

  using Variant = std::variant<Ok, Policy, Status, Error>;
  Variant value;

  IpcReply(Ok r) : value(std::move(r)) {}      // NOLINT
  IpcReply(Policy r) : value(std::move(r)) {}  // NOLINT
  IpcReply(Status r) : value(std::move(r)) {}  // NOLINT
  IpcReply(Error r) : value(std::move(r)) {}   // NOLINT

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const IpcReply&, const IpcReply&) = default;
};

// One request line, already trimmed and without its line feed. On failure the
// error's message is the complete display text, e.g. "missing field `type` at
// line 1 column 2" or "missing field `pid`"; it has no causes.
[[nodiscard]] Result<IpcMessage> decode_ipc_message(std::string_view line);

// Compact JSON without the line feed: "type" first, then the fields in
// declared order. An absent tool_name is null, an absent latency_ms left out.
std::string encode_ipc_message(const IpcMessage& message);
std::string encode_ipc_reply(const IpcReply& reply);

}  // namespace quor
