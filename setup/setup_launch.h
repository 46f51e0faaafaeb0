#pragma once
// The start of quor-setup before any window: the setup-complete test, the
// front end's install and the data directory's init.

#include <functional>
#include <string>
#include <vector>

#include "setup/setup_paths.h"

namespace quor {

// Runs the front end's "init" when the data directory does not exist as any
// kind of file; waits for it and ignores its result.
void init_if_needed(const SetupPaths& paths);

// Tests whether setup is complete, then installs the front end when needed
// and initialises the data directory. True: hand over to quor-gui at once;
// false: show the setup page. `run_privileged` runs a command as the
// administrator and waits for it.
bool prepare_setup(const SetupPaths& paths,
                   const std::function<void(const std::vector<std::string>&)>& run_privileged);

// Where the 680 x 560 setup window goes in a screen area of this size (the
// area of a missing screen is 1200 x 800).
struct WindowOrigin {
  int x = 0;
  int y = 0;
};
inline constexpr int kSetupWindowWidth = 680;
inline constexpr int kSetupWindowHeight = 560;
WindowOrigin setup_window_origin(int area_width, int area_height);

}  // namespace quor
