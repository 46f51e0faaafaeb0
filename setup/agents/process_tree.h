#pragma once
// Ending everything a command started. A child subreaper (PR_SET_CHILD_SUBREAPER)
// becomes the parent of each process orphaned below it, so every process the
// command started stays below it, whatever session or process group it moved
// to and whichever of its parents died.

#include <chrono>

namespace quor {

// Kills every process below the calling one and reaps those that become its
// children, until none is left or `patience` has passed (a process in an
// uninterruptible wait dies only when it wakes). True when none is left.
bool end_descendants(std::chrono::milliseconds patience);

}  // namespace quor
