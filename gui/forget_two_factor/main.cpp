// quor-forget-two-factor: removes the lock's two-factor secret from the
// user's secret store. The uninstaller runs it as the user, on the user's
// session bus, since no other account can reach that keyring. Exit status 0
// when no secret is left, 1 with the reason on standard error otherwise.
#include <cstdio>
#include <string>

#include "desktop/linux/libsecret_store.h"
#include "gui/totp_store.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "quor-forget-two-factor: takes no arguments\n");
    return 2;
  }
  quor::LibsecretStore store;
  quor::Status removed = store.remove(std::string(quor::totp_service), std::string(quor::totp_account));
  if (!removed) {
    std::fputs(quor::forget_failure_line(removed.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
