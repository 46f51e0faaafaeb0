#pragma once
// Shared pieces of the signature verification tests: a fixed clock, a capture
// of log lines, Ed25519 signing through OpenSSL and the signed fixture servers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/time.h"

namespace quor::testing_support {

using Bytes = std::vector<uint8_t>;

class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime t) : t_(t) {}
  UtcTime now() const override { return t_; }
  void set(UtcTime t) { t_ = t; }

 private:
  UtcTime t_;
};

// Routes log events into a pipe for the life of the capture; logging is off
// again afterwards. The pipe itself stays open for the whole process.
class LogCapture {
 public:
  explicit LogCapture(const Clock* clock = nullptr) {
    static int fds[2] = {-1, -1};
    if (fds[0] < 0) {
      EXPECT_EQ(pipe(fds), 0);
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
    }
    read_fd_ = fds[0];
    init_logging(fds[1], *LogFilter::parse("info"), false, clock);
    take();
  }
  // The logger must not keep a pointer to a clock that goes out of scope.
  ~LogCapture() { init_logging(-1, *LogFilter::parse(""), false); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the last call.
  std::string take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(read_fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int read_fd_ = -1;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string fixture_path(const std::string& server, const std::string& file) {
  return std::string(QUOR_TESTDATA_DIR) + "/registry/" + server + "/" + file;
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class Ed25519Signer {
 public:
  explicit Ed25519Signer(uint8_t seed_fill) {
    std::array<uint8_t, 32> seed{};
    seed.fill(seed_fill);
    pkey_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    public_key_.resize(32);
    size_t len = public_key_.size();
    EVP_PKEY_get_raw_public_key(pkey_, public_key_.data(), &len);
  }
  ~Ed25519Signer() { EVP_PKEY_free(pkey_); }
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  const Bytes& public_key() const { return public_key_; }

  Bytes sign(std::span<const uint8_t> message) const {
    Bytes sig(64);
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_);
    EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

 private:
  EVP_PKEY* pkey_;
  Bytes public_key_;
};

// S + ℓ: the same signature with a non-canonical scalar.
inline Bytes add_group_order_to_s(Bytes sig) {
  static const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

// Compressed encoding with the given low byte of y and sign bit.
inline Bytes encoding_of_y(uint8_t y, bool sign_bit = false) {
  Bytes b(32, 0);
  b[0] = y;
  if (sign_bit) b[31] = 0x80;
  return b;
}

// The base point B (y = 4/5).
inline Bytes base_point_encoding() {
  Bytes b(32, 0x66);
  b[0] = 0x58;
  return b;
}

// A key of small order (the neutral element) and a signature R = B, S = 1 that
// verifies for every message under the cofactorless equation.
inline Bytes small_order_key() { return encoding_of_y(1); }
inline Bytes small_order_signature() {
  Bytes sig = base_point_encoding();
  Bytes s(32, 0);
  s[0] = 1;
  sig.insert(sig.end(), s.begin(), s.end());
  return sig;
}

}  // namespace quor::testing_support
