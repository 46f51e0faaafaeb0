#include "types/capture_writer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/file_read.h"
#include "base/paths.h"

namespace quor {

namespace {

bool is_valid_capture_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

int write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// A name beside `path` that no other process or call picks.
std::string temporary_name(const std::string& path) {
  uint8_t tag[8];
  randombytes_buf(tag, sizeof tag);
  char hex[sizeof tag * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + "." + hex + ".tmp";
}

enum class Durability { Relaxed, Synced };

// Writes the bytes to a fresh private file and renames it over `path`. The
// rename replaces a symbolic link at `path` instead of writing through it, and
// readers see either the old file or the complete new one.
int replace_file(const std::string& path, const uint8_t* data, size_t size, mode_t mode, Durability durability) {
  std::string tmp = temporary_name(path);
  UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  bool synced = durability == Durability::Synced;
  int err = 0;
  // Exactly `mode`, whatever the umask: a key must not end up unreadable to its owner.
  if (synced && fchmod(fd.get(), mode) != 0) err = errno;
  if (err == 0) err = write_all(fd.get(), data, size);
  if (err == 0 && synced && fsync(fd.get()) != 0) err = errno;
  if (Status closed = fd.close(); err == 0 && !closed) err = closed.error().os_code();
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return err;
  }
  if (synced) {
    // The new name must survive a crash as well as the bytes do.
    std::string dir = parent_path(path);
    UniqueFd dir_fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) fsync(dir_fd.get());
  }
  return 0;
}

enum class KeyRead { Found, Absent, Failed };

// Absent covers a missing file and a file of the wrong length, which are
// both replaced by a fresh key.
KeyRead read_key(const std::string& path, CaptureKey& key, int& err) {
  auto fd = open_regular_file(path);
  if (!fd) {
    err = fd.error().os_code();
    return err == ENOENT ? KeyRead::Absent : KeyRead::Failed;
  }
  // One byte more than a key tells a long file from a key.
  uint8_t buf[kCaptureKeyBytes + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd->get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      sodium_memzero(buf, sizeof buf);
      return KeyRead::Failed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bool found = got == kCaptureKeyBytes;
  if (found) std::copy(buf, buf + kCaptureKeyBytes, key.data());
  sodium_memzero(buf, sizeof buf);
  return found ? KeyRead::Found : KeyRead::Absent;
}

Error os_error(int err) { return Error::os(err); }

}  // namespace

CaptureKey::~CaptureKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

std::optional<std::string> capture_key_path() {
  auto dir = quor_dir();
  if (!dir) return std::nullopt;
  return path_append(*dir, "keys/capture.key");
}

std::optional<std::string> capture_dir() {
  auto dir = quor_dir();
  if (!dir) return std::nullopt;
  return path_append(*dir, "capture");
}

Result<CaptureKey> load_capture_key(const std::string& key_path) {
  if (sodium_init() < 0) return fail(Error("random source unavailable"));
  CaptureKey key;
  int err = 0;
  switch (read_key(key_path, key, err)) {
    case KeyRead::Found: return key;
    // Keeps the stored key: replacing a key that merely could not be read
    // would make every earlier capture undecryptable.
    case KeyRead::Failed: return fail(os_error(err));
    case KeyRead::Absent: break;
  }

  std::string dir = parent_path(key_path);
  if (!dir.empty()) {
    if (int rc = create_directories(dir, 0777); rc != 0) return fail(os_error(rc));
  }
  // Processes that find no key at the same moment take turns here; whoever
  // comes second reads the key the first one stored.
  std::string lock_path = key_path + ".lock";
  UniqueFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return fail(os_error(errno));
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  switch (read_key(key_path, key, err)) {
    case KeyRead::Found: return key;
    case KeyRead::Failed: return fail(os_error(err));
    case KeyRead::Absent: break;
  }
  randombytes_buf(key.data(), key.size());
  if (int rc = replace_file(key_path, key.data(), key.size(), 0600, Durability::Synced); rc != 0) return fail(os_error(rc));
  return key;  // the lock is released when `lock` closes
}

Result<CaptureKey> load_capture_key() {
  auto path = capture_key_path();
  if (!path) return fail(Error("no private per-user directory for the capture key"));
  return load_capture_key(*path);
}

Status write_capture(std::string_view hash, std::string_view data) {
  if (!is_valid_capture_name(hash)) return fail(Error("invalid capture key"));
  // libsodium aborts the process on oversize input rather than failing.
  if (data.size() >= kCaptureDataLimit) return fail(Error("encrypt failed"));
  auto dir = capture_dir();
  if (!dir) return fail(Error("no private per-user directory for captures"));
  std::string target = path_append(*dir, std::string(hash) + ".bin");

  std::vector<uint8_t> content(kCaptureNonceBytes + data.size() + kCaptureTagBytes);
  {
    auto key = load_capture_key();
    if (!key) return fail(std::move(key).error());
    randombytes_buf(content.data(), kCaptureNonceBytes);
    unsigned long long written = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        content.data() + kCaptureNonceBytes, &written, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
        nullptr, 0, nullptr, content.data(), key->data());
    if (rc != 0 || written != data.size() + kCaptureTagBytes) return fail(Error("encrypt failed"));
  }  // the key wipes itself here

  if (int err = create_directories(*dir, 0777); err != 0) return fail(os_error(err));
  if (int err = replace_file(target, content.data(), content.size(), 0666, Durability::Relaxed); err != 0)
    return fail(os_error(err));
  return {};
}

}  // namespace quor
