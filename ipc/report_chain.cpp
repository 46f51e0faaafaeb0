/*
 * Links audited events by feeding the previous hash and each event field into SHA-256 back to
 * back, with no separators between them.
 */
#include "ipc/report_chain.h"

#include "base/sha256.h"

namespace quor {

std::string report_chain_hash(std::string_view previous_hash, std::string_view server_id, std::string_view method,
                              std::optional<std::string_view> tool_name, std::string_view gate,
                              std::string_view verdict, std::string_view timestamp) {
  Sha256 h;
  h.update(previous_hash).update(server_id).update(method);
  // With no separators, an absent tool name and an empty one give the same hash.
  if (tool_name) h.update(*tool_name);
  h.update(gate).update(verdict).update(timestamp);
  return h.finish_hex();
}

}  // namespace quor
