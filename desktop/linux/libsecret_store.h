#pragma once
// SecretStore on the Secret Service (libsecret; gnome-keyring and the like).
// Items carry the attributes "service" and "account" under one schema. quor
// never unlocks a keyring itself: a locked keyring is a failure, not "no item".
#include "desktop/secret_store.h"

namespace quor {

class LibsecretStore final : public SecretStore {
 public:
  // The newest matching item; a failure when the service cannot be reached or
  // any matching item is locked.
  Result<std::optional<SecretBytes>> load(const std::string& service, const std::string& account) override;
  // Adds the new item to the default keyring, then deletes the older ones; when
  // they cannot be deleted the new one goes again and the store fails.
  Status store(const std::string& service, const std::string& account, std::span<const uint8_t> value) override;
  Status remove(const std::string& service, const std::string& account) override;
};

}  // namespace quor
