#pragma once
// Writers of one audit database wake each other when they let go of its write
// lock, through a shared word in a small file beside the database. SQLite's
// own busy handler sleeps up to 100 ms at a time, so under many writers
// whoever happens to retry first wins and some wait for seconds; a waiter
// woken by the commit it waited for goes next instead.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quor {

class AuditWriterWake {
 public:
  // Maps "<database>-wake" (created with mode 0600, never through a symbolic
  // link). None where the system has no such wait, or for a path that is not a
  // plain file name; the writers then poll.
  static std::unique_ptr<AuditWriterWake> open(const std::string& database_path);
  ~AuditWriterWake();
  AuditWriterWake(const AuditWriterWake&) = delete;
  AuditWriterWake& operator=(const AuditWriterWake&) = delete;

  // Counts releases of the write lock; read it before trying to take the lock.
  uint32_t generation() const;
  // Returns once the generation differs from `seen`, or after `timeout`.
  void wait(uint32_t seen, std::chrono::microseconds timeout) const;
  // The write lock was let go: the longest waiter is woken.
  void released();

  // Whether a writer of another process waits: a newcomer then queues behind
  // it rather than overtake it. A waiter says so by a shared lock on the file,
  // which the system lets go when a waiter dies.
  bool others_waiting() const;
  void set_waiting(bool waiting);

 private:
  AuditWriterWake(int fd, uint32_t* word) : fd_(fd), word_(word) {}
  int fd_;
  uint32_t* word_;
  bool waiting_ = false;
};

}  // namespace quor
