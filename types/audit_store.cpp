#include "types/audit_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/sha256.h"
#include "base/utf8.h"

namespace quor {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS audit_chain ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TEXT NOT NULL, "
    "event_type TEXT NOT NULL, "
    "severity TEXT NOT NULL DEFAULT 'info', "
    "user_id TEXT, "
    "channel TEXT, "
    "details TEXT NOT NULL DEFAULT '{}', "
    "hash TEXT NOT NULL, "
    "previous_hash TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_audit_timestamp ON audit_chain(timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_audit_event_type ON audit_chain(event_type);"
    "CREATE INDEX IF NOT EXISTS idx_audit_user_id ON audit_chain(user_id);"
    "CREATE INDEX IF NOT EXISTS idx_audit_severity ON audit_chain(severity);";

constexpr const char* kLatestHash = "SELECT hash FROM audit_chain ORDER BY id DESC LIMIT 1";
constexpr const char* kInsert =
    "INSERT INTO audit_chain (timestamp, event_type, severity, user_id, channel, details, hash, previous_hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

AuditError sqlite_error(sqlite3* db, int code) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  AuditError::Database e{code, std::nullopt};
  if (msg != nullptr) e.message = msg;
  return AuditError(e);
}

AuditError sqlite_error(sqlite3* db) { return sqlite_error(db, sqlite3_extended_errcode(db)); }

bool is_busy(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Runs `sql` again while another connection holds the file, up to the busy
// time-out: switching a brand-new file to WAL can report busy at once,
// without the busy handler, while another process initialises the same file.
int exec_retrying(sqlite3* db, const char* sql, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK || !is_busy(sqlite3_extended_errcode(db)) || std::chrono::steady_clock::now() >= deadline)
      return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Ends an open transaction on every path out of the append, so a failed call
// never leaves this connection holding the write lock; then wakes the next
// writer.
class WriteTransaction {
 public:
  WriteTransaction(sqlite3* db, AuditWriterWake* wake) : db_(db), wake_(wake) {}
  ~WriteTransaction() {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (wake_ != nullptr) wake_->released();
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

 private:
  sqlite3* db_;
  AuditWriterWake* wake_;
};

// The latest row's hash, or the genesis value when there is no row or its
// hash is not text. A database error is returned, never turned into a new
// chain start.
Result<std::string, AuditError> latest_hash(sqlite3* db) {
  Statement stmt;
  if (sqlite3_prepare_v2(db, kLatestHash, -1, stmt.out(), nullptr) != SQLITE_OK) return fail(sqlite_error(db));
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::string(kAuditGenesisHash);
  if (rc != SQLITE_ROW) return fail(sqlite_error(db));
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return std::string(kAuditGenesisHash);
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  if (text == nullptr) return fail(sqlite_error(db));  // out of memory
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
}

Result<int64_t, AuditError> insert_row(sqlite3* db, const std::string* texts[8]) {
  Statement stmt;
  if (sqlite3_prepare_v2(db, kInsert, -1, stmt.out(), nullptr) != SQLITE_OK) return fail(sqlite_error(db));
  for (int i = 0; i < 8; ++i) {
    int rc = texts[i] == nullptr ? sqlite3_bind_null(stmt.get(), i + 1)
                                 // 64-bit length: an int would wrap for huge details and
                                 // store a prefix under the hash of the whole text.
                                 : sqlite3_bind_text64(stmt.get(), i + 1, texts[i]->data(),
                                                       static_cast<sqlite3_uint64>(texts[i]->size()),
                                                       SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return fail(sqlite_error(db));
  }
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return fail(sqlite_error(db));
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
}

// SQLite's busy handler: called while another connection holds the lock,
// `count` times before in this wait. Waits until that writer lets go, within
// the busy time-out, and asks for another try.
int wait_while_busy(void* context, int count) {
  auto& busy = *static_cast<AuditStore::BusyWait*>(context);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) busy.since = now;
  auto left = busy.since + std::chrono::milliseconds(kBusyTimeoutMs) - now;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left);
  if (busy.wake) {
    busy.wake->set_waiting(true);
    // A writer that dies holding the lock wakes nobody: look again now and then.
    busy.wake->wait(busy.seen, std::min(left_us, std::chrono::microseconds(10000)));
    busy.seen = busy.wake->generation();
  } else {
    // Short sleeps with jitter: long ones let later writers overtake.
    busy.jitter = busy.jitter * 1103515245u + 12345u;
    std::chrono::microseconds nap(250 + (busy.jitter >> 16) % 750);
    std::this_thread::sleep_for(std::min(left_us, nap));
  }
  return 1;
}

}  // namespace

AuditStore::AuditStore(sqlite3* db) : db_(db) {}

AuditStore::~AuditStore() { sqlite3_close_v2(db_); }

Result<std::shared_ptr<AuditStore>, AuditError> open_audit_store(const std::string& path) {
  if (size_t nul = path.find('\0'); nul != std::string::npos)
    return fail(AuditError::Database{0, "path contains a NUL byte at position " + std::to_string(nul)});

  // The rows name sessions, clients and tools: a new database is its owner's
  // alone (SQLite gives its journal files the database's mode). URI names and
  // an existing file are left to SQLite.
  if (!path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }

  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE;
  if (int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    AuditError err = sqlite_error(db, db != nullptr ? sqlite3_extended_errcode(db) : rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) {
      auto e = std::get<AuditError::Database>(err.variant());
      e.message = e.message.value_or(sqlite3_errstr(rc)) + ": " + utf8_lossy(path);
      err = AuditError(e);
    }
    sqlite3_close_v2(db);
    return fail(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  auto store = std::make_shared<AuditStore>(db);  // closes the connection on every failure below

  store->busy_.jitter = static_cast<uint32_t>(::getpid());
  if (sqlite3_busy_handler(db, wait_while_busy, &store->busy_) != SQLITE_OK) return fail(sqlite_error(db));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", kSchema}) {
    if (exec_retrying(db, sql, deadline) != SQLITE_OK) return fail(sqlite_error(db));
  }
  store->busy_.wake = AuditWriterWake::open(path);
  return store;
}

Result<AuditEntry, AuditError> append_audit_entry(AuditStore& store, AuditEventType event_type,
                                                  AuditSeverity severity, Json details, const Clock& clock) {
  UtcTime now = clock.now();
  auto details_text = audit_details_text(details);
  if (!details_text) return fail(std::move(details_text).error());

  std::lock_guard lock(store.mutex_);
  sqlite3* db = store.db_;
  // Reading the latest hash and inserting under one write lock keeps the
  // chain a single line when several processes append at once.
  AuditWriterWake* wake = store.busy_.wake.get();
  if (wake != nullptr) {
    store.busy_.seen = wake->generation();
    if (wake->others_waiting()) {
      // Behind those already waiting, in the order they came.
      wake->set_waiting(true);
      wake->wait(store.busy_.seen, std::chrono::milliseconds(10));
      store.busy_.seen = wake->generation();
    }
  }
  WriteTransaction txn(db, wake);
  int begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (wake != nullptr) wake->set_waiting(false);
  if (begun != SQLITE_OK) return fail(sqlite_error(db));
  auto previous = latest_hash(db);
  if (!previous) return fail(std::move(previous).error());

  std::string timestamp = format_rfc3339(now);
  std::string type_name(audit_event_type_name(event_type));
  std::string severity_name(audit_severity_name(severity));
  std::string hash = audit_row_hash(timestamp, type_name, *details_text, *previous);
  const std::string* texts[8] = {&timestamp, &type_name, &severity_name, nullptr,
                                 nullptr,    &*details_text, &hash,      &*previous};
  auto id = insert_row(db, texts);
  if (!id) return fail(std::move(id).error());
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite_error(db));

  AuditEntry entry;
  entry.id = *id;
  entry.timestamp = now;
  entry.event_type = event_type;
  entry.severity = severity;
  entry.details = std::move(details);
  entry.hash = std::move(hash);
  entry.previous_hash = std::move(*previous);
  return entry;
}

std::string audit_row_hash(std::string_view timestamp, std::string_view event_type, std::string_view details,
                           std::string_view previous_hash) {
  Sha256 h;
  h.update(timestamp).update("|").update(event_type).update("|").update(details).update("|").update(previous_hash);
  return h.finish_hex();
}

}  // namespace quor
