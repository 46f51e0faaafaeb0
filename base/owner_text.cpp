/*
 * Formats an account and permission bits for messages.
 */
#include "base/owner_text.h"

#include <pwd.h>

#include <cstdio>

namespace quor {

std::string account_text(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  if (const passwd* account = ::getpwuid(uid)) return std::string(account->pw_name) + " (" + text + ")";
  return text;
}

std::string mode_text(mode_t mode) {
  char text[8];
  // Keeps permission, setuid, setgid and sticky bits: mode 0100644 prints "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace quor
