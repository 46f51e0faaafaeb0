#pragma once

#include "base/error.h"

namespace quor {

// The whole daemon: logging, configuration, data directories, socket, the
// agent configuration pass, then the flush task and the accept loop on a
// runtime with one worker per processor. Returns only when start-up fails.
Error run_daemon();

}  // namespace quor
