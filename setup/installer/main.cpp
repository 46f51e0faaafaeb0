// quor-install-front-end: the privileged half of setup's front-end install,
// run through pkexec when /usr/local/bin is not writable for the user. It
// takes no arguments and installs one fixed thing: the application folder's
// own front end, as /usr/local/bin/quor.
#include <cstdio>

#include "setup/front_end_install.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "quor-install-front-end: takes no arguments\n");
    return 2;
  }
  quor::SetupPaths paths = quor::SetupPaths::for_this_user();
  auto source = quor::bundled_front_end(paths);
  if (!source) {
    std::fprintf(stderr, "quor-install-front-end: no front end in %s\n", paths.app_dir.c_str());
    return 1;
  }
  if (auto installed = quor::install_front_end_copy(*source, paths.installed_front_end); !installed) {
    std::fprintf(stderr, "quor-install-front-end: %s\n", installed.error().message().c_str());
    return 1;
  }
  return 0;
}
