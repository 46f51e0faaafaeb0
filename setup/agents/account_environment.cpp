/*
 * Builds the NAME=VALUE environment for a command run as another account. HOME, USER, LOGNAME and
 * SHELL come from the account's passwd entry, looked up with getpwuid_r. PATH is fixed. LANG
 * passes through from the caller only after a character check. The runtime folder and bus address
 * are added only when lstat shows that each belongs to that account.
 */
#include "setup/agents/account_environment.h"

#include <pwd.h>
#include <sys/stat.h>

#include <string>

namespace quor {
namespace {

// A name such as "en_US.UTF-8", "de_DE@euro" or "C", not a path to locale
// files or anything else a program would read differently.
bool is_plain_locale_name(std::string_view name) {
  // The first character must be a letter, so a name starting with '/' or '.' is refused. '/' is
  // not allowed anywhere, so "../x" and "en/../x" both fail.
  if (name.empty() || name.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front())) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.' && c != '-' && c != '@') return false;
  return true;
}

bool is_owned_by(const std::string& path, uid_t uid, mode_t type) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the folder or socket name is never
  // accepted, whoever owns its target.
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == uid;
}

}  // namespace

std::vector<std::string> account_environment(uid_t uid, const char* caller_lang, std::string_view runtime_base) {
  std::vector<std::string> env;
  passwd entry{};
  passwd* found = nullptr;
  // This 16 KiB buffer holds the entry's strings. If getpwuid_r reports an error (ERANGE for a
  // larger entry, for one) or finds no entry, the fallback branch runs.
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    std::string shell = entry.pw_shell != nullptr && *entry.pw_shell != '\0' ? entry.pw_shell : "/bin/sh";
    env.push_back(std::string("HOME=") + entry.pw_dir);
    env.push_back(std::string("USER=") + entry.pw_name);
    env.push_back(std::string("LOGNAME=") + entry.pw_name);
    env.push_back("SHELL=" + shell);
  } else {
    env.push_back("HOME=/");
    env.push_back("SHELL=/bin/sh");
  }
  env.push_back("PATH=" + std::string(kAccountPath));
  env.push_back(std::string("LANG=") +
                (caller_lang != nullptr && is_plain_locale_name(caller_lang) ? caller_lang : "C.UTF-8"));
  // For uid 1000 and the default base this is /run/user/1000. The bus socket is looked for only
  // inside an accepted folder.
  std::string runtime = std::string(runtime_base) + "/" + std::to_string(uid);
  if (is_owned_by(runtime, uid, S_IFDIR)) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (is_owned_by(runtime + "/bus", uid, S_IFSOCK))
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return env;
}

}  // namespace quor
