#pragma once

#include <string>
#include <system_error>

#include <asio/error.hpp>

#include "base/error.h"

namespace quor {

// A socket error in the system's usual form, "<strerror> (os error N)".
inline std::string socket_error_text(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace quor
