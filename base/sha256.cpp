#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

namespace quor {

namespace {

// Fetched once: handing EVP_sha256() to every init looks the algorithm up in
// the provider tables again each time, which cost more than hashing a line.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// Contexts are kept for the next hash on this thread: making one costs an
// allocation in the provider besides our own.
class ContextPool {
 public:
  ~ContextPool() {
    for (EVP_MD_CTX* ctx : free_) EVP_MD_CTX_free(ctx);
  }
  EVP_MD_CTX* take() {
    if (free_.empty()) return EVP_MD_CTX_new();
    EVP_MD_CTX* ctx = free_.back();
    free_.pop_back();
    return ctx;
  }
  void give_back(EVP_MD_CTX* ctx) {
    if (free_.size() < 8) {
      free_.push_back(ctx);
    } else {
      EVP_MD_CTX_free(ctx);
    }
  }

 private:
  std::vector<EVP_MD_CTX*> free_;
};

thread_local ContextPool pool;

}  // namespace

Sha256::Sha256() : ctx_(pool.take()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), sha256_md(), nullptr) != 1)
    std::abort();
}

Sha256::~Sha256() { pool.give_back(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256& Sha256::update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

Sha256Digest sha256(std::string_view data) { return Sha256().update(data).finish(); }

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string to_hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

}  // namespace quor
