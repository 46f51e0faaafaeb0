#pragma once
// The user's Trash: files moved there can still be taken back.

#include <string>

#include "base/error.h"

namespace quor {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or link at `path` itself (never what a link points to).
  virtual Status move_to_trash(const std::string& path) = 0;
};

}  // namespace quor
