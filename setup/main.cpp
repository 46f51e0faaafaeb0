// quor-setup: installs the gateway's front end, starts the gateway on its
// first run, and hands over to quor-gui.
#include "setup/linux/setup_program.h"

int main(int argc, char** argv) { return quor::run_setup_program(argc, argv); }
