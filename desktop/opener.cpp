/*
 * Rejects any byte at or below space, and DEL, then requires web_origin to accept the rest.
 */
#include "desktop/opener.h"

#include "desktop/web_origin.h"

namespace quor {

bool is_openable_url(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return web_origin(url).has_value();
}

}  // namespace quor
