#pragma once
// The two-factor secret in the desktop's secret store and the check of a typed
// code against it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "desktop/secret_store.h"

namespace quor {

inline constexpr std::string_view totp_service = "local.quor.totp";
inline constexpr std::string_view totp_account = "primary";
inline constexpr size_t totp_secret_size = 20;

// Fills the bytes from the system's secure random generator; false on failure.
using RandomSource = std::function<bool(std::span<uint8_t>)>;
bool system_random(std::span<uint8_t> out);

// The line quor-forget-two-factor prints when the store could not remove
// the secret. The store's text comes from whatever answers on the session
// bus and is printed on root's terminal by the uninstaller: no control
// character of it passes.
std::string forget_failure_line(const Error& error);

class TOTPStore {
 public:
  TOTPStore(SecretStore& store, const Clock& clock, RandomSource random = system_random)
      : store_(store), clock_(clock), random_(std::move(random)) {}

  // The secret; an empty optional when none is stored; a failure when the
  // store could not answer (which must not count as "not enrolled" where the
  // secret guards something).
  Result<std::optional<SecretBytes>> loadSecret();
  // Whether loadSecret() gives a secret.
  bool hasSecret();
  // Deletes the secret; failures are ignored.
  void clear();
  // A new random secret, stored in place of the old one (which stays when the
  // store fails); the provisioning URI, or nothing on failure.
  std::optional<std::string> enroll();
  // Whether `typed` is the code of the step before, of or after the current
  // one. A step is accepted once per run: a code already used, or one of an
  // earlier step, never unlocks again.
  bool verify(std::string_view typed);

 private:
  SecretStore& store_;
  const Clock& clock_;
  RandomSource random_;
  std::optional<int64_t> last_accepted_step_;
};

}  // namespace quor
