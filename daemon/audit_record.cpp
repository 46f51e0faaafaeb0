/*
 * Generates ids for audit records.
 */
#include "daemon/audit_record.h"

#include <cstdint>
#include <random>

namespace quor {

std::string random_record_id() {
  // Seeded once per thread from eight draws of random_device.
  thread_local std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  static const char digits[] = "0123456789abcdef";
  uint64_t value = generator();
  std::string id(16, '0');
  // Fills from the last digit, so the high nibble comes first and zeros pad.
  for (int i = 15; i >= 0; --i) {
    id[static_cast<size_t>(i)] = digits[value & 15];
    value >>= 4;
  }
  return id;
}

}  // namespace quor
