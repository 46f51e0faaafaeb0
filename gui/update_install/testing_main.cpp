// quor-update-install for the end-to-end tests only (never installed): the
// work folder and the dpkg stand-in come from QUOR_TEST_INSTALL_WORK and
// QUOR_TEST_DPKG; releases are checked with the tests' appcast key, fixed
// when this program is built.
#include <cstdlib>

#include "gui/update_install_step.h"

int main(int argc, char** argv) {
  quor::InstallStepPlaces places;
  places.appcastKey = QUOR_TEST_APPCAST_PUBLIC_KEY;
  if (const char* work = std::getenv("QUOR_TEST_INSTALL_WORK")) places.workBase = work;
  if (const char* dpkg = std::getenv("QUOR_TEST_DPKG")) places.dpkg = dpkg;
  return quor::install_step_main(argc, argv, places);
}
