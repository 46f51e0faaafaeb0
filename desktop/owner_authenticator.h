#pragma once
// Device-owner authentication: the person at the machine proves to be the
// account's owner (on Linux: the account's password, checked by PAM).
#include <functional>
#include <string>

namespace quor {

struct OwnerAuthResult {
  enum class Outcome {
    Success,
    Failed,       // wrong password or cancelled
    Unavailable,  // no authentication can be carried out here; `reason` says why
  };
  Outcome outcome = Outcome::Failed;
  std::string reason;
};

class OwnerAuthenticator {
 public:
  virtual ~OwnerAuthenticator() = default;

  // Asks the owner to authenticate, showing `reason`. `done` runs exactly once,
  // later, on the main loop (never inside this call).
  virtual void authenticate(std::string reason, std::function<void(OwnerAuthResult)> done) = 0;
};

}  // namespace quor
