#pragma once
// The root side of an update installation, run through pkexec: the package
// the user's side downloaded and checked is copied, without following a link,
// into a folder that only root can write, its SHA-256 is checked there against
// the appcast's value, and dpkg installs that copy. Whatever happens to the
// user's file after the password prompt appeared, only checked bytes are
// installed.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace quor {

struct InstallStepPlaces {
  // The private folder is made in here; it must be root's and closed to
  // others, or sticky.
  std::string workBase = "/var/tmp";
  std::string dpkg = "/usr/bin/dpkg";
  std::size_t maxPackageBytes = std::size_t{1} << 30;
  // The account that asked (pkexec's PKEXEC_UID): the package is opened with
  // its rights, so root reads nothing through that account's path that the
  // account could not read itself. None: opened with our own.
  std::optional<uid_t> caller;
};

// Exit statuses besides 0 (installed) and dpkg's own failures.
inline constexpr int kInstallStepUsage = 64;
// The package is not the checked one: a link, not a regular file, other bytes.
inline constexpr int kInstallStepRefused = 65;
// The copy could not be made or dpkg not run.
inline constexpr int kInstallStepFailed = 74;

// Installs the package at `package` when its bytes have the SHA-256
// `expectedSha256` (64 hexadecimal digits); says why not on standard error.
int run_install_step(const InstallStepPlaces& places, const std::string& package, const std::string& expectedSha256);

// The program: `<package> <sha-256>` as its arguments, the asking account
// from PKEXEC_UID (pkexec sets it; no caller chooses it).
int install_step_main(int argc, char** argv, InstallStepPlaces places);

}  // namespace quor
