#pragma once
// The Trash of the freedesktop.org specification, through GIO.

#include "desktop/trash.h"

namespace quor {

class GioTrash final : public Trash {
 public:
  Status move_to_trash(const std::string& path) override;
};

}  // namespace quor
