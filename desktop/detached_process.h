#pragma once
// Programs started and let go: the caller never waits for them, they inherit
// our standard streams, and each is reaped when it ends so none stays a zombie.
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace quor {

// Starts argv[0] (looked up in PATH when it has no "/"). Any thread.
Status start_unwaited(std::vector<std::string> argv);

// Lets go of a child that was already started: it is reaped when it ends.
Status reap_when_done(ChildProcess child);

}  // namespace quor
