/*
 * Resolves every path quor-setup uses from two roots, the build-time application folder and the
 * user's home, plus the fixed install location of the front end. It also tests files for
 * executability. The candidate lists are ordered with the installed front end first and the
 * bundled copies after it, and first_executable takes the earliest entry that is an executable
 * regular file. setup_complete joins that executability test on the installed front end with the
 * existence of the data directory.
 */
#include "setup/setup_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "desktop/build_settings.h"

namespace quor {

// installed_front_end keeps its default from the header; only the two roots are filled in here.
SetupPaths SetupPaths::for_this_user() {
  SetupPaths paths;
  paths.app_dir = std::string(build_settings::app_dir);
  paths.home = home_dir();
  return paths;
}

std::string SetupPaths::quor_dir() const { return path_append(home, ".quor"); }
std::string SetupPaths::downloads_dir() const { return path_append(home, "Downloads"); }
std::string SetupPaths::gui_program() const { return path_append(app_dir, "bin/quor-gui"); }
std::string SetupPaths::setup_program() const { return path_append(app_dir, "bin/quor-setup"); }
std::string SetupPaths::bundled_resource() const { return path_append(app_dir, "share/quor"); }
std::string SetupPaths::bundled_program() const { return path_append(app_dir, "bin/quor"); }
std::string SetupPaths::front_end_installer() const { return path_append(app_dir, "bin/quor-install-front-end"); }

std::vector<std::string> run_quor_candidates(const SetupPaths& paths) {
  return {paths.installed_front_end, paths.bundled_resource(), paths.bundled_program()};
}

std::vector<std::string> gateway_start_candidates(const SetupPaths& paths) {
  // The bundle's auxiliary executable and its executable folder are one
  // folder here, so the last two candidates coincide.
  return {paths.installed_front_end, paths.bundled_resource(), paths.bundled_program(), paths.bundled_program()};
}

// stat follows links, so a link to an executable regular file passes, while a folder, a fifo or a
// dangling link fails. access checks execute permission for the real user.
bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> first_executable(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates)
    if (is_executable_file(c)) return c;
  return std::nullopt;
}

// lstat does not follow links, so any entry at <home>/.quor counts as the data directory existing,
// even a dangling link or a plain file.
bool setup_complete(const SetupPaths& paths) {
  struct stat st{};
  return is_executable_file(paths.installed_front_end) && ::lstat(paths.quor_dir().c_str(), &st) == 0;
}

}  // namespace quor
