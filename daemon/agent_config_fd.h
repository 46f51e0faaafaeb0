#pragma once
// The agent configuration rewrite's descriptor helpers are base's.
#include "base/file_write.h"
#include "base/unique_fd.h"
