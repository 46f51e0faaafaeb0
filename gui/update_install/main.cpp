// quor-update-install: the root side of an update installation, which
// quor-gui runs through pkexec with the downloaded package and the release of
// the verified appcast. The key that checks the release is the built-in one.
#include "gui/update_install_step.h"

int main(int argc, char** argv) { return quor::install_step_main(argc, argv, {}); }
