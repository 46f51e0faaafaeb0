#pragma once
// Base64 (RFC 4648, standard alphabet) read strictly: padding as required, no
// white space or other characters, unused bits zero.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quor {

std::optional<std::vector<uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace quor
