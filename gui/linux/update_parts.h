#pragma once
// The updater of quor-gui on Linux: the build's update server, key and
// certificate file, libcurl through the delegate's HTTP client, pkexec for the
// installation, the user's cache folder for the download.
#include "gui/app_parts.h"
#include "gui/update_checker.h"

namespace quor {

// The update server, key and certificate file the program was built with.
UpdateServer shippedUpdateServer();

void add_update_parts(AppParts& parts, UpdateServer server);

}  // namespace quor
