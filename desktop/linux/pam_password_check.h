#pragma once
// Checks an account's password with PAM. Blocking (a module may wait seconds
// after a wrong password): call it off the main loop.
#include <string>

#include "desktop/owner_authenticator.h"

namespace quor {

struct PamSettings {
  std::string service;  // build_settings::pam_service in the programs
  // Folder of the service files; empty: the system's (/etc/pam.d).
  std::string config_dir;
};

// Whether PAM can be started for the service and user at all; the reason when
// not.
OwnerAuthResult pam_service_available(const PamSettings& settings, const std::string& user);

// Success only when PAM accepted the account after asking for the password and
// being given `password`. A stack that accepts without asking (an account with
// an empty password) or asks for more than the password cannot prove the
// owner here and is reported unavailable. An empty password is never passed on.
OwnerAuthResult check_password_with_pam(const PamSettings& settings, const std::string& user, std::string password);

// The account name of this process's real user; empty when there is none.
std::string current_user_name();

}  // namespace quor
