/*
 * Wraps a ReloadingSnapshot that watches the session file and the hook file in that order, the
 * order session_path() and hook_path() index.
 */
#include "types/policy_store.h"

#include <utility>

namespace quor {

PolicyStore::PolicyStore(std::string session_path, std::string hook_path)
    : holder_({session_path, hook_path}, [session_path, hook_path] {
        return load_session_policy(session_path, hook_path);
      }) {}

PolicyStore PolicyStore::create() {
  return PolicyStore(session_policy_path().value_or(""), hook_policy_path().value_or(""));
}

PolicyStore PolicyStore::create(std::string session_path, std::string hook_path) {
  return PolicyStore(std::move(session_path), std::move(hook_path));
}

}  // namespace quor
