#include "daemon/audit_record.h"

#include <cstdint>
#include <random>

#include "base/sha256.h"

namespace quor {

std::string audit_chain_hash(std::string_view previous, std::string_view server_id, std::string_view method,
                             const std::optional<std::string>& tool_name, std::string_view gate,
                             std::string_view verdict, std::string_view timestamp) {
  Sha256 hash;
  hash.update(previous).update(server_id).update(method);
  if (tool_name) hash.update(*tool_name);
  hash.update(gate).update(verdict).update(timestamp);
  return hash.finish_hex();
}

std::string random_record_id() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  static const char digits[] = "0123456789abcdef";
  uint64_t value = generator();
  std::string id(16, '0');
  for (int i = 15; i >= 0; --i) {
    id[static_cast<size_t>(i)] = digits[value & 15];
    value >>= 4;
  }
  return id;
}

}  // namespace quor
