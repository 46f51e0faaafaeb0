#pragma once
// The root side of an update installation, run through pkexec: the caller
// names the package it downloaded and the release of the appcast as it was
// signed. The release's signature is checked with the built-in appcast key
// before anything else, and its version must be newer than this program's;
// the package is then copied, without following a link and up to a size cap,
// into a folder that only root can write, its SHA-256 is checked there
// against the signed one, the copy's own control file must name it quor at
// the signed version, and dpkg installs that copy, refusing a downgrade. So
// root installs only bytes that the release key vouched for, of a newer
// release, whoever asked.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "desktop/build_settings.h"
#include "gui/appcast.h"
#include "gui/update_files.h"

namespace quor {

struct InstallStepPlaces {
  // The private folder is made in here; it must be root's and closed to
  // others, or sticky.
  std::string workBase = "/var/tmp";
  std::string dpkg = "/usr/bin/dpkg";
  std::string dpkgDeb = "/usr/bin/dpkg-deb";
  std::size_t maxPackageBytes = kMaxPackageBytes;
  // The account that asked (pkexec's PKEXEC_UID): the package is opened with
  // its rights, so root reads nothing through that account's path that the
  // account could not read itself. None: opened with our own.
  std::optional<uid_t> caller;
  // Base64 of the Ed25519 key that must have signed the release: the key
  // built into the programs, never one from the caller, the environment or a
  // file. Only a test build of the program sets another.
  std::string appcastKey = std::string(build_settings::appcast_public_key);
  // The version this program was built as: only a newer release is installed,
  // so no signed older release (or a copy of this one) can be replayed.
  std::string ownVersion = std::string(build_settings::version);
};

// The package name every release is installed as.
inline constexpr const char* kPackageName = "quor";

// What the caller hands over: the package it downloaded and the appcast's
// `version`, `url`, `sha256` and `signature` (its notes are not signed and
// not used).
struct InstallRequest {
  std::string package;
  Appcast release;
};

// Exit statuses besides 0 (installed) and dpkg's own failures.
inline constexpr int kInstallStepUsage = 64;
// Not installed: the release is not signed with the appcast key, or the
// package is not its bytes (a link, not a regular file, too long, another
// hash) or not the release it names (another package name or version).
inline constexpr int kInstallStepRefused = 65;
// Not installed: the signed release is not newer than this program.
inline constexpr int kInstallStepNotNewer = 66;
// The copy could not be made or dpkg not run.
inline constexpr int kInstallStepFailed = 74;

// Installs the package when the release's signature verifies, its version is
// newer than ownVersion (by the update checker's rule), the package's bytes
// have the release's SHA-256 and its control file names quor at that version;
// says why not on standard error.
int run_install_step(const InstallStepPlaces& places, const InstallRequest& request);

// The program: `<package> <version> <url> <sha-256> <signature>` as its
// arguments, the asking account from PKEXEC_UID (pkexec sets it; no caller
// chooses it).
int install_step_main(int argc, char** argv, InstallStepPlaces places);

}  // namespace quor
