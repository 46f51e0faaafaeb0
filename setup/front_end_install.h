#pragma once
// Installing the gateway's front end at /usr/local/bin/quor. Only the copy
// inside the application folder is ever installed; it is written to a
// temporary file beside the destination, made executable there and renamed
// over it, so no file that setup did not write becomes executable.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "setup/setup_paths.h"

namespace quor {

// The application folder's front end: its resource, else its program.
std::optional<std::string> bundled_front_end(const SetupPaths& paths);

// Copies `source` to `destination` by way of a temporary file in the
// destination's folder that gets mode 0755 before it is renamed into place.
// On failure the destination is as it was and no temporary file is left.
Status install_front_end_copy(const std::string& source, const std::string& destination);

struct FrontEndInstall {
  enum class Kind { Nothing, Copy, Privileged };
  Kind kind = Kind::Nothing;
  std::string source;             // Copy
  std::vector<std::string> command;  // Privileged: run as root and waited for
};

// What installBinaryIfNeeded does: nothing when the front end is installed
// or the application folder has none; a copy when we may write the
// destination's folder; otherwise the folder's installer program with
// administrator rights. It takes no arguments: it installs the same fixed file.
FrontEndInstall plan_front_end_install(const SetupPaths& paths);
// The same with the answer to "may we write the destination's folder".
FrontEndInstall plan_front_end_install(const SetupPaths& paths, bool destination_writable);

// Carries out the plan; failures are ignored (the next launch tries again).
// `run_privileged` runs a command as the administrator and waits for it.
void install_binary_if_needed(const SetupPaths& paths,
                              const std::function<void(const std::vector<std::string>&)>& run_privileged);

}  // namespace quor
