#pragma once
// Secrets kept by the desktop's secret service, named by a service and an
// account. "No item" and "the store failed" are different answers: a caller
// that guards something with a secret must not read a failure as "none".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace quor {

using SecretBytes = std::vector<uint8_t>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The item's value; an empty optional when there is no item. A failure when
  // the store could not be asked or could not answer (locked, denied).
  virtual Result<std::optional<SecretBytes>> load(const std::string& service, const std::string& account) = 0;

  // Stores `value` as the item. The new value is written before any older item
  // goes, so a failed store leaves the old one in place.
  virtual Status store(const std::string& service, const std::string& account, std::span<const uint8_t> value) = 0;

  // Deletes the item; no item is not a failure.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace quor
