#pragma once

#include "base/error.h"
#include "bridge/args.h"

namespace quor {

// Start-up, launch, relay and teardown of one bridged server.
Status run_bridge(const Args& args);

}  // namespace quor
