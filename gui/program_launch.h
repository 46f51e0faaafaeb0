#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace quor {

// Starts a program from an argument vector (a bare name is looked up in PATH)
// without waiting for it; a worker reaps it when it ends. Any thread.
Status launchDetached(const std::vector<std::string>& argv);

}  // namespace quor
