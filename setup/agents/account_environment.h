#pragma once
// The environment of a command run as an account: the account's own, built
// from its passwd entry and fixed values, never the caller's (root's). What
// the uninstall's steps need of a desktop session is there when the account
// has one: its runtime folder and its session bus.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quor {

inline constexpr std::string_view kAccountPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr std::string_view kUserRuntimeBase = "/run/user";

// HOME, USER, LOGNAME and SHELL of the account `uid` (an account without a
// passwd entry gets HOME=/ and SHELL=/bin/sh, no names), PATH=kAccountPath,
// LANG (`caller_lang` when it is a plain locale name, else C.UTF-8), and
// XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS when <runtime_base>/<uid> is
// a folder of the account and its `bus` a socket of the account; as
// NAME=VALUE entries.
std::vector<std::string> account_environment(uid_t uid, const char* caller_lang,
                                             std::string_view runtime_base = kUserRuntimeBase);

}  // namespace quor
