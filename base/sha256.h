#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// Lowercase hexadecimal SHA-256 of the data.
std::string sha256_hex(std::string_view data);

std::string to_hex(const uint8_t* data, size_t size);
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
  return to_hex(bytes.data(), N);
}

// Incremental SHA-256 for hashes over several parts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256& update(std::string_view data);
  Sha256Digest finish();
  std::string finish_hex();

 private:
  void* ctx_;
};

}  // namespace quor
