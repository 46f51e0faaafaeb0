#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "bridge/filter.h"
#include "bridge/mcp_bridge.h"

namespace quor {

// Calls waiting for their answer; the oldest is forgotten once the limit is
// reached, so a server that never answers cannot grow it without bound.
class PendingCalls {
 public:
  explicit PendingCalls(size_t limit = 4096) : limit_(limit) {}
  void file(std::string key, PendingCall call);
  std::optional<PendingCall> take(const std::string& key);
  size_t size() const { return calls_.size(); }

 private:
  struct Entry {
    PendingCall call;
    uint64_t seq;
  };
  size_t limit_;
  uint64_t next_seq_ = 0;
  std::unordered_map<std::string, Entry> calls_;
};

// The key text of a server line that answers a call: its "id" member as
// compact JSON, when the line is an object that has one.
std::optional<std::string> response_id_key(std::string_view line);

// Relays between the agent (stdin/stdout) and the server until either side
// ends or a write fails; SIGHUP reloads the manifest.
Status proxy_loop(McpBridge& bridge, int agent_in = 0, int agent_out = 1);

// One SIGHUP: loads and verifies the server directory again and replaces the
// manifest when the new signature is at least as strong and by the same keys.
void reload_manifest(McpBridge& bridge);

}  // namespace quor
