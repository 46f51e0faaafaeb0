#pragma once
// The program's current SessionPolicy, re-read when the modification time of
// either policy file changes. A snapshot handed out stays valid and unchanged
// for as long as the caller holds it.

#include <memory>
#include <string>

#include "types/reloading.h"
#include "types/session_policy.h"

namespace quor {

class PolicyStore {
 public:
  // Paths from the home directory at this moment; loads the policy at once.
  // Never fails.
  static PolicyStore create();
  // The same with fixed file paths (an empty path is a file that never exists).
  static PolicyStore create(std::string session_path, std::string hook_path);

  PolicyStore(const PolicyStore&) = delete;
  PolicyStore& operator=(const PolicyStore&) = delete;

  // Two file-status queries; reloads both files when either time differs from
  // the one last seen. Safe to call from several threads.
  std::shared_ptr<const SessionPolicy> current() const { return holder_.current(); }

  const std::string& session_path() const { return holder_.paths()[0]; }
  const std::string& hook_path() const { return holder_.paths()[1]; }

 private:
  PolicyStore(std::string session_path, std::string hook_path);

  // current() is logically const: the holder synchronises itself.
  mutable ReloadingSnapshot<SessionPolicy> holder_;
};

}  // namespace quor
