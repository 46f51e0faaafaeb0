// quor-update-install: the root side of an update installation, which
// quor-gui runs through pkexec with the downloaded package and the SHA-256
// of the verified appcast.
#include "gui/update_install_step.h"

int main(int argc, char** argv) {
  if (argc != 3) return quor::run_install_step({}, "", "");
  return quor::run_install_step({}, argv[1], argv[2]);
}
