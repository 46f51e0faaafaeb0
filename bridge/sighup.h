#pragma once

#include "base/error.h"

namespace quor {

// SIGHUP turned into a readable descriptor. Installed once, early, so that a
// reload request during start-up cannot end the process.
Status install_sighup_pipe();
// Readable after a SIGHUP; -1 before install_sighup_pipe().
int sighup_fd();
// Consumes every pending signal; true when there was at least one. Several
// signals that arrived meanwhile count as one.
bool drain_sighup();

}  // namespace quor
