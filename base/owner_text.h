#pragma once
// How a file's owner and mode read in messages.
#include <sys/types.h>

#include <string>

namespace quor {

// "name (uid N)", or "uid N" for an account the password database lacks.
std::string account_text(uid_t uid);
// The permission bits in octal: "0755".
std::string mode_text(mode_t mode);

}  // namespace quor
