// quor-update-install: the root side of an update installation, which
// quor-gui runs through pkexec with the downloaded package and the SHA-256
// of the verified appcast.
#include "gui/update_install_step.h"

int main(int argc, char** argv) { return quor::install_step_main(argc, argv, {}); }
