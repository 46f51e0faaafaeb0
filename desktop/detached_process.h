#pragma once
// Programs started and let go: the caller never waits for them, they inherit
// our standard streams, and each is reaped when it ends so none stays a zombie.
#include <string>
#include <vector>

#include "base/error.h"

namespace quor {

// Starts argv[0] (looked up in PATH when it has no "/"). Any thread.
Status start_unwaited(std::vector<std::string> argv);

}  // namespace quor
