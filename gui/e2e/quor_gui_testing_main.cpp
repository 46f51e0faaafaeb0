// quor-gui for the end-to-end tests only (never installed): the same program,
// with the application folder, the gateway log and the lock chosen by the test
// through the environment. The lock is left out unless QUOR_TEST_WITH_LOCK=1,
// the updater unless QUOR_TEST_UPDATE_HOST names a server (with the appcast
// key in QUOR_TEST_APPCAST_KEY and its certificate in QUOR_TEST_UPDATE_CA).
// The desktop layer's diagnostics go to standard error, filtered by QUOR_LOG.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "gui/linux/gui_program.h"

int main(int, char** argv) {
  quor::init_logging(STDERR_FILENO, "warn");
  quor::GuiProgramOptions options = quor::GuiProgramOptions::shipped();
  if (const char* dir = std::getenv("QUOR_TEST_APP_DIR")) options.appDir = dir;
  if (const char* log = std::getenv("QUOR_TEST_GATEWAY_LOG")) options.gatewayPaths.logFile = log;
  const char* lock = std::getenv("QUOR_TEST_WITH_LOCK");
  options.withLock = lock && std::string(lock) == "1";
  options.updateServer.reset();
  if (const char* host = std::getenv("QUOR_TEST_UPDATE_HOST")) {
    const char* key = std::getenv("QUOR_TEST_APPCAST_KEY");
    const char* ca = std::getenv("QUOR_TEST_UPDATE_CA");
    options.updateServer = quor::UpdateServer{host, key ? key : "", ca ? ca : ""};
  }
  // Never the real user manager: a test that wants the gateway's unit names a stand-in.
  const char* systemctl = std::getenv("QUOR_TEST_SYSTEMCTL");
  options.systemctl = systemctl ? systemctl : "/bin/false";
  return quor::runQuorGui(argv[0], options);
}
