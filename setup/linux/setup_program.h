#pragma once
// quor-setup on GTK: the launch steps, then either the hand-over to quor-gui
// or the setup window with the setup page and its bridge.

namespace quor {

// The program; returns its exit status.
int run_setup_program(int argc, char** argv);

}  // namespace quor
