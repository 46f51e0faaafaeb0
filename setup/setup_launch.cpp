/*
 * Runs the launch steps of quor-setup and places its window.
 */
#include "setup/setup_launch.h"

#include <sys/stat.h>

#include "setup/front_end_install.h"
#include "setup/run_quor.h"

namespace quor {

void init_if_needed(const SetupPaths& paths) {
  struct stat st{};
  // lstat does not follow links, so any entry at that path, even a dangling link, skips init.
  if (::lstat(paths.quor_dir().c_str(), &st) == 0) return;
  (void)run_quor({"init"}, run_quor_candidates(paths));
}

bool prepare_setup(const SetupPaths& paths,
                   const std::function<void(const std::vector<std::string>&)>& run_privileged) {
  // Read before the install and init steps run.
  bool complete = setup_complete(paths);
  install_binary_if_needed(paths, run_privileged);
  init_if_needed(paths);
  return complete;
}

WindowOrigin setup_window_origin(int area_width, int area_height) {
  return {(area_width - kSetupWindowWidth) / 2, (area_height - kSetupWindowHeight) / 2};
}

}  // namespace quor
