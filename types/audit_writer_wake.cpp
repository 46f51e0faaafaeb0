/*
 * Writers of one database share a 4096-byte file beside it, whose first 32-bit word counts
 * releases of the write lock. A writer reads generation(), tries the lock and, if busy, calls
 * wait() with that value; the lock holder calls released() after it lets go, which bumps the word
 * and wakes one sleeper. Separately, waiters hold a read lock on byte 0, which others_waiting()
 * probes. Off Linux, open() returns null, so writers poll.
 */
#include "types/audit_writer_wake.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/unique_fd.h"

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

namespace quor {

namespace {
constexpr size_t kMapped = 4096;
}

#ifdef __linux__

std::unique_ptr<AuditWriterWake> AuditWriterWake::open(const std::string& database_path) {
  // No wake file for an empty path, ":memory:" or a "file:" URI; rfind at position 0 is a prefix
  // test.
  if (database_path.empty() || database_path == ":memory:" || database_path.rfind("file:", 0) == 0) return nullptr;
  std::string path = database_path + "-wake";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // Only a short file is grown, and ftruncate fills with zeros, so a new counter starts at 0 while
  // an existing one keeps its value.
  if (st.st_size < static_cast<off_t>(kMapped) && ::ftruncate(fd.get(), kMapped) != 0) return nullptr;
  void* map = ::mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return nullptr;
  return std::unique_ptr<AuditWriterWake>(new AuditWriterWake(fd.release(), static_cast<uint32_t*>(map)));
}

AuditWriterWake::~AuditWriterWake() {
  ::munmap(word_, kMapped);
  ::close(fd_);
}

// Open-file-description locks: per opening, not per process, so no other
// descriptor of this process can drop them by closing.
bool AuditWriterWake::others_waiting() const {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  // F_OFD_GETLK reports only a lock that conflicts with this probe: a read lock held through
  // another open file description, never this one's own. A failing fcntl reads as nobody waiting.
  return ::fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

void AuditWriterWake::set_waiting(bool waiting) {
  if (waiting == waiting_) return;
  struct flock mark {};
  mark.l_type = waiting ? F_RDLCK : F_UNLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = 0;
  mark.l_len = 1;
  // waiting_ changes only on success, so after a failed call the next one with the same value
  // tries again.
  if (::fcntl(fd_, F_OFD_SETLK, &mark) == 0) waiting_ = waiting;
}

uint32_t AuditWriterWake::generation() const { return std::atomic_ref<uint32_t>(*word_).load(std::memory_order_acquire); }

void AuditWriterWake::wait(uint32_t seen, std::chrono::microseconds timeout) const {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  // The relative timeout split into seconds and nanoseconds, e.g. 1500000 µs gives 1 s and
  // 500000000 ns.
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // Shared, not private: the word is in a file every writer maps.
  ::syscall(SYS_futex, word_, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void AuditWriterWake::released() {
  // The increment comes before the wake, so a waiter woken, or one arriving late with the old
  // value, finds the word changed and returns at once.
  std::atomic_ref<uint32_t>(*word_).fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, word_, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

#else

std::unique_ptr<AuditWriterWake> AuditWriterWake::open(const std::string&) { return nullptr; }
AuditWriterWake::~AuditWriterWake() = default;
uint32_t AuditWriterWake::generation() const { return 0; }
void AuditWriterWake::wait(uint32_t, std::chrono::microseconds) const {}
void AuditWriterWake::released() {}
bool AuditWriterWake::others_waiting() const { return false; }
void AuditWriterWake::set_waiting(bool) {}

#endif

}  // namespace quor
