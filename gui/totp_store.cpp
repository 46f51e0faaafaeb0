/*
 * Keeps the two-factor secret under one fixed service and account in the secret store and checks
 * typed codes against it. enroll() stores fresh random bytes and forgets the last accepted step.
 * verify() loads the secret on each call and remembers the step it accepted, so no step at or
 * before that one passes again.
 */
#include "gui/totp_store.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "base/utf8.h"
#include "gui/gui_log.h"
#include "gui/totp.h"

namespace quor {

// getrandom may return fewer bytes than asked, so this loops. An interrupted call is retried; any
// other error gives false with the buffer partly filled.
bool system_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

Result<std::optional<SecretBytes>> TOTPStore::loadSecret() {
  return store_.load(std::string(totp_service), std::string(totp_account));
}

std::string forget_failure_line(const Error& error) {
  return "quor-forget-two-factor: " + printable_text(errorLine(error)) + "\n";
}

bool TOTPStore::hasSecret() {
  auto secret = loadSecret();
  return secret.ok() && secret->has_value();
}

void TOTPStore::clear() { (void)store_.remove(std::string(totp_service), std::string(totp_account)); }

std::optional<std::string> TOTPStore::enroll() {
  SecretBytes secret(totp_secret_size);
  if (!random_(secret)) return std::nullopt;
  if (!store_.store(std::string(totp_service), std::string(totp_account), secret).ok()) return std::nullopt;
  // Steps used with the old secret say nothing about codes of the new one.
  last_accepted_step_.reset();
  return provisioning_uri(secret);
}

bool TOTPStore::verify(std::string_view typed) {
  std::optional<std::string> candidate = code_candidate(typed);
  if (!candidate) return false;
  auto secret = loadSecret();
  if (!secret.ok() || !secret->has_value()) return false;
  int64_t now = totp_step(clock_.now().seconds);
  // Tries now-1, now and now+1 in that order. Example: at Unix time 95 the step is 3, so steps 2,
  // 3 and 4 are tried; after step 3 was accepted, only 4 remains.
  for (int64_t step = now - 1; step <= now + 1; ++step) {
    // Negative steps, near the epoch, are skipped before the cast to an unsigned counter.
    if (step < 0 || (last_accepted_step_ && step <= *last_accepted_step_)) continue;
    if (generate(**secret, static_cast<uint64_t>(step)) == *candidate) {
      last_accepted_step_ = step;
      return true;
    }
  }
  return false;
}

}  // namespace quor
