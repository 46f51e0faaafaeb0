#pragma once
// Encrypted copies of tool-call arguments: one file per call under the
// per-user capture directory, XChaCha20-Poly1305 under a per-user key that is
// made on first use.
//
// File layout: 24-byte nonce, ciphertext (as long as the data), 16-byte tag;
// no associated data. The key file holds the 32 raw key bytes, mode 0600.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quor {

inline constexpr size_t kCaptureKeyBytes = 32;
inline constexpr size_t kCaptureNonceBytes = 24;
inline constexpr size_t kCaptureTagBytes = 16;
// Data of this many bytes or more cannot be encrypted (2^38 - 64).
inline constexpr uint64_t kCaptureDataLimit = (uint64_t{1} << 38) - 64;

// "<quor dir>/keys/capture.key" and "<quor dir>/capture"; none when there is
// no usable per-user directory.
std::optional<std::string> capture_key_path();
std::optional<std::string> capture_dir();

// The key, overwritten with zeros when it goes out of scope.
class CaptureKey {
 public:
  CaptureKey() = default;
  ~CaptureKey();
  CaptureKey(const CaptureKey& other) : bytes_(other.bytes_) {}
  CaptureKey& operator=(const CaptureKey& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return kCaptureKeyBytes; }

 private:
  std::array<uint8_t, kCaptureKeyBytes> bytes_{};
};

// Reads the 32-byte key at `key_path`, or makes one when the file is missing
// or holds another number of bytes. Creation is serialised between processes
// by a lock file beside the key, and the key is written to a private
// temporary file and renamed into place, so every process ends up with the
// one stored key. Fails, leaving the file alone, when an existing key cannot
// be read, and fails when a new key cannot be stored.
[[nodiscard]] Result<CaptureKey> load_capture_key(const std::string& key_path);
[[nodiscard]] Result<CaptureKey> load_capture_key();

// Writes `data` encrypted to "<capture dir>/<hash>.bin", replacing a file of
// that name. `hash` must be non-empty ASCII letters and digits ("invalid
// capture key" otherwise, nothing touched). Other errors: "encrypt failed",
// or the OS error of the key, directory or file write.
[[nodiscard]] Status write_capture(std::string_view hash, std::string_view data);

}  // namespace quor
