/*
 * Decides whether and how the bundled front end reaches its installed place, then does it.
 * plan_front_end_install checks for an installed copy, finds a bundled source and picks either a
 * direct copy or the privileged installer program; install_binary_if_needed carries that plan out.
 */
#include "setup/front_end_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "desktop/atomic_file.h"

namespace quor {

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The resource is tried before the program; stat follows symbolic links, so a link to a regular
// file counts while a directory or a missing path does not.
std::optional<std::string> bundled_front_end(const SetupPaths& paths) {
  for (const std::string& candidate : {paths.bundled_resource(), paths.bundled_program()})
    if (is_regular_file(candidate)) return candidate;
  return std::nullopt;
}

Status install_front_end_copy(const std::string& source, const std::string& destination) {
  auto bytes = read_file(source);
  // The whole source is read into memory first, so an unreadable source fails before the
  // destination is touched.
  if (!bytes) return fail(std::move(bytes).error().context("cannot read " + source));
  return replace_file(destination, *bytes, 0755);
}

FrontEndInstall plan_front_end_install(const SetupPaths& paths) {
  // access checks the real user's write permission on the destination's folder, not on the file
  // itself.
  return plan_front_end_install(paths, ::access(parent_path(paths.installed_front_end).c_str(), W_OK) == 0);
}

FrontEndInstall plan_front_end_install(const SetupPaths& paths, bool destination_writable) {
  FrontEndInstall plan;
  if (is_executable_file(paths.installed_front_end)) return plan;
  auto source = bundled_front_end(paths);
  if (!source) return plan;
  if (destination_writable) {
    plan.kind = FrontEndInstall::Kind::Copy;
    plan.source = *source;
  } else {
    plan.kind = FrontEndInstall::Kind::Privileged;
    plan.command = {paths.front_end_installer()};
  }
  return plan;
}

void install_binary_if_needed(const SetupPaths& paths,
                              const std::function<void(const std::vector<std::string>&)>& run_privileged) {
  FrontEndInstall plan = plan_front_end_install(paths);
  switch (plan.kind) {
    case FrontEndInstall::Kind::Nothing: break;
    case FrontEndInstall::Kind::Copy: (void)install_front_end_copy(plan.source, paths.installed_front_end); break;
    case FrontEndInstall::Kind::Privileged: run_privileged(plan.command); break;
  }
}

}  // namespace quor
