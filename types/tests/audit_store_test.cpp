/*
 * Tests open_audit_store and append_audit_entry against a real SQLite file in a temporary home.
 * Each stored row is checked through a second, plain connection, and every row hash is recomputed
 * with libsodium's SHA-256 over timestamp, event type, details and previous hash joined by "|". A
 * fixed clock makes timestamps exact. The cases cover schema and WAL mode, canonical JSON details,
 * timestamp precision, how the chain continues or restarts after outside edits, error texts, file
 * modes, and forked processes that open or append at once.
 */
#include "types/audit_store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "types/tests/scratch_home.h"

namespace quor {
namespace {

using testing::TempHome;

// The previous_hash of the first row in an empty chain: sixty-four '0' characters, the length of a
// hex SHA-256 digest.
const std::string kGenesis(64, '0');

// Returns the same instant on every call, so every row written with it carries one timestamp.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime t) : t_(t) {}
  UtcTime now() const override { return t_; }

 private:
  UtcTime t_;
};

// One audit_chain row as text; the two flags hold the SQL results of user_id IS NULL and channel
// IS NULL.
struct Row {
  int64_t id;
  std::string timestamp, event_type, severity, details, hash, previous_hash;
  bool user_id_null, channel_null;
};

// A second, plain connection: what an outside tool sees and does.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // A 5000 ms busy timeout lets this connection wait out a store's write lock instead of failing
    // at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3* get() { return db_; }

  // First column of the first row, or "" when preparing fails, no row comes back or the value is
  // NULL, so a missing index and an error look the same.
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }

  // Rows in id order, which is also the order of the chain.
  std::vector<Row> rows() {
    sqlite3_stmt* st = nullptr;
    std::vector<Row> out;
    EXPECT_EQ(sqlite3_prepare_v2(db_,
                                 "SELECT id, timestamp, event_type, severity, details, hash, previous_hash, "
                                 "user_id IS NULL, channel IS NULL FROM audit_chain ORDER BY id",
                                 -1, &st, nullptr),
              SQLITE_OK);
    auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.push_back(Row{sqlite3_column_int64(st, 0), col(1), col(2), col(3), col(4), col(5), col(6),
                        sqlite3_column_int(st, 7) != 0, sqlite3_column_int(st, 8) != 0});
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// SHA-256 through libsodium, apart from the store's own hashing.
std::string independent_row_hash(const Row& r) {
  // Severity, user_id and channel are not in the hashed text; only these four fields, joined by
  // "|", are covered.
  std::string text = r.timestamp + "|" + r.event_type + "|" + r.details + "|" + r.previous_hash;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two hex characters per digest byte plus one for the NUL that sodium_bin2hex writes.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Members stay in the order given; the store is expected to sort keys itself when it serialises.
Json details(std::initializer_list<JsonMember> members) { return Json(JsonObject(members)); }

class AuditStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The .quor directory must exist before the store opens its file there.
    std::filesystem::create_directories(home_.quor());
    auto store = open_audit_store(db_path_);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    store_ = *store;
  }

  TempHome home_;
  std::string db_path_ = home_.quor() + "/audit.db";
  std::shared_ptr<AuditStore> store_;
  FixedClock clock_{UtcTime{1748765350, 123456000}};  // 2025-06-01T08:09:10.123456
};

TEST_F(AuditStoreTest, NewFileStartsTheChainAndEachRowChainsToThePrevious) {
  RawDb raw(db_path_);
  // WAL mode is kept in the database file itself, so a fresh plain connection reports it.
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // Each named index must exist on audit_chain; a missing one gives "" from text() and fails here.
  for (const char* index : {"idx_audit_timestamp", "idx_audit_event_type", "idx_audit_user_id", "idx_audit_severity"})
    EXPECT_EQ(raw.text(std::string("SELECT tbl_name FROM sqlite_master WHERE type='index' AND name='") + index + "'"),
              "audit_chain")
        << index;

  auto first = append_audit_entry(*store_, AuditEventType::Firewall, AuditSeverity::Warn,
                                  details({{"tool", "rm"}, {"verdict", "blocked"}}), clock_);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  // The overload taking a bool stores false as "info", as rows[1] shows below.
  auto second = append_audit_entry(*store_, AuditEventType::SkillExec, false, details({}), clock_);
  ASSERT_TRUE(second.ok()) << second.error().to_string();

  EXPECT_EQ(first->id, 1);
  EXPECT_EQ(first->previous_hash, kGenesis);
  EXPECT_EQ(second->previous_hash, first->hash);
  EXPECT_EQ(first->details, details({{"tool", "rm"}, {"verdict", "blocked"}}));
  EXPECT_EQ(first->timestamp, (UtcTime{1748765350, 123456000}));

  auto rows = raw.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].timestamp, "2025-06-01T08:09:10.123456+00:00");
  EXPECT_EQ(rows[0].event_type, "firewall");
  EXPECT_EQ(rows[0].severity, "warn");
  EXPECT_EQ(rows[1].severity, "info");
  EXPECT_EQ(rows[1].details, "{}");
  for (size_t i = 0; i < rows.size(); ++i) {
    // Neither append supplies a user or channel, so both columns stay NULL.
    EXPECT_TRUE(rows[i].user_id_null && rows[i].channel_null);
    EXPECT_EQ(rows[i].hash, independent_row_hash(rows[i]));
  }
  EXPECT_EQ(rows[0].hash, first->hash);
  EXPECT_EQ(rows[1].id, second->id);

  // Another connection to the same file keeps the rows and continues the chain.
  store_.reset();
  auto reopened = open_audit_store(db_path_);
  ASSERT_TRUE(reopened.ok());
  auto third = append_audit_entry(**reopened, AuditEventType::Lifecycle, AuditSeverity::Info, details({}), clock_);
  ASSERT_TRUE(third.ok());
  // Ids and the chain both continue from the rows already in the file, not from the new
  // connection.
  EXPECT_EQ(third->id, 3);
  EXPECT_EQ(third->previous_hash, second->hash);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
}

TEST_F(AuditStoreTest, StoresEveryEventTypeByName) {
  // Every enumerator with the name stored for it; the ASSERT stops at the first append that fails.
  const std::pair<AuditEventType, const char*> cases[] = {
      {AuditEventType::SkillExec, "skill_exec"},      {AuditEventType::Firewall, "firewall"},
      {AuditEventType::RateLimit, "rate_limit"},      {AuditEventType::Signing, "signing"},
      {AuditEventType::MemoryWrite, "memory_write"},  {AuditEventType::Bridge, "bridge"},
      {AuditEventType::Purge, "purge"},               {AuditEventType::ConfigChange, "config_change"},
      {AuditEventType::Lifecycle, "lifecycle"},
  };
  for (const auto& [type, name] : cases)
    ASSERT_TRUE(append_audit_entry(*store_, type, AuditSeverity::Info, details({}), clock_).ok()) << name;
  RawDb raw(db_path_);
  auto rows = raw.rows();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].event_type, cases[i].second);
}

// The cases pin the canonical form: keys sorted at every depth, arrays in their given order, no
// spaces, doubles with integral values keeping ".0" as in 3.0, large and small doubles in the
// e-notation shown, and 64-bit integer limits written in full.
TEST_F(AuditStoreTest, DetailsAreCompactJsonWithSortedKeysAndMinimalEscapes) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {details({{"tool", "read"}, {"action", "call"}, {"verdict", "allowed"}}),
       R"({"action":"call","tool":"read","verdict":"allowed"})"},
      {details({{"b", details({{"z", 1}, {"a", nullptr}})}, {"a", JsonArray{Json(3.0), Json(-2), Json(0.5)}}}),
       R"({"a":[3.0,-2,0.5],"b":{"a":null,"z":1}})"},
      // Bytewise order: upper case before lower case, multi-byte UTF-8 last.
      {details({{"é", 1}, {"a", 2}, {"Z", 3}}), "{\"Z\":3,\"a\":2,\"\xC3\xA9\":1}"},
      {details({{"s", "q\" b\\ \n\t\r\b\f \x01\x1f \x7f / \xC3\xA9 \xF0\x9F\x98\x80"}}),
       "{\"s\":\"q\\\" b\\\\ \\n\\t\\r\\b\\f \\u0001\\u001f \x7f / \xC3\xA9 \xF0\x9F\x98\x80\"}"},
      {details({{"big", 18446744073709551615ull}, {"small", -9223372036854775807ll - 1}, {"f", 1e16}, {"g", 1.5e-7}}),
       R"({"big":18446744073709551615,"f":1e16,"g":1.5e-7,"small":-9223372036854775808})"},
      {details({}), "{}"},
  };
  RawDb raw(db_path_);
  for (const auto& c : cases) {
    auto entry = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, c.value, clock_);
    ASSERT_TRUE(entry.ok()) << c.text;
    EXPECT_EQ(raw.rows().back().details, c.text);
    EXPECT_EQ(entry->details, c.value);  // the caller's value, in its own order
  }
}

// Non-finite numbers, strings or keys that are not UTF-8, and a key given twice must each fail as
// a serialization error, even inside an array.
TEST_F(AuditStoreTest, DetailsThatJsonCannotCarryFailBeforeTheDatabase) {
  const std::pair<const char*, Json> cases[] = {
      {"NaN", details({{"x", std::nan("")}})},
      {"infinity", details({{"x", JsonArray{Json(std::numeric_limits<double>::infinity())}}})},
      {"string not UTF-8", details({{"x", "\xC3("}})},
      {"key not UTF-8", details({{"\xFF", 1}})},
      {"repeated key", details({{"tool", "safe"}, {"tool", "rm"}})},
  };
  for (const auto& [what, value] : cases) {
    auto entry = append_audit_entry(*store_, AuditEventType::Firewall, AuditSeverity::Warn, value, clock_);
    ASSERT_FALSE(entry.ok()) << what;
    EXPECT_TRUE(entry.error().is_serialization()) << what;
    EXPECT_EQ(entry.error().to_string().rfind("serialization error: ", 0), 0u) << what;
  }
  RawDb raw(db_path_);
  // None of the five failed appends left a row.
  EXPECT_TRUE(raw.rows().empty());
}

// The fraction is left out at zero and otherwise uses the shortest of 3, 6 or 9 digits that holds
// the nanoseconds exactly: 5'000'000 gives ".005", 5'000 gives ".000005" and 5 gives ".000000005".
TEST_F(AuditStoreTest, TimestampFractionFollowsTheClockResolution) {
  const struct {
    uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2025-06-01T08:09:10+00:00"},
      {5'000'000, "2025-06-01T08:09:10.005+00:00"},
      {5'000, "2025-06-01T08:09:10.000005+00:00"},
      {5, "2025-06-01T08:09:10.000000005+00:00"},
      {123'456'000, "2025-06-01T08:09:10.123456+00:00"},
      {999'999'999, "2025-06-01T08:09:10.999999999+00:00"},
  };
  RawDb raw(db_path_);
  for (const auto& c : cases) {
    FixedClock clock(UtcTime{1748765350, c.nanos});
    auto entry = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({}), clock);
    ASSERT_TRUE(entry.ok());
    Row row = raw.rows().back();
    EXPECT_EQ(row.timestamp, c.text);
    // The hash must be computed from exactly the timestamp text that is stored.
    EXPECT_EQ(row.hash, independent_row_hash(row)) << "the stored text is the hashed text";
  }
}

TEST_F(AuditStoreTest, LatestHashThatIsNotTextRestartsTheChain) {
  ASSERT_TRUE(append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({}), clock_).ok());
  RawDb raw(db_path_);
  // Turns the latest hash into a blob, which the store must treat as no previous hash at all.
  ASSERT_EQ(raw.exec("UPDATE audit_chain SET hash = x'00ff10' WHERE id = 1"), SQLITE_OK);
  auto entry = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({}), clock_);
  ASSERT_TRUE(entry.ok()) << entry.error().to_string();
  EXPECT_EQ(entry->previous_hash, kGenesis);
  // The chain restarts at the genesis value, yet the id still advances past the existing row.
  EXPECT_EQ(entry->id, 2);
}

TEST_F(AuditStoreTest, RowsDeletedByAnOutsideToolChainToTheHighestRemainingId) {
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 3; ++i) {
    auto e = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({{"n", i}}), clock_);
    ASSERT_TRUE(e.ok());
    entries.push_back(std::move(*e));
  }
  RawDb raw(db_path_);
  // Removes the newest row, leaving id 2 as the latest.
  ASSERT_EQ(raw.exec("DELETE FROM audit_chain WHERE id = 3"), SQLITE_OK);
  auto next = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({}), clock_);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->previous_hash, entries[1].hash);
  // The deleted id 3 is skipped, so ids only grow.
  EXPECT_EQ(next->id, 4) << "ids are never reused";

  ASSERT_EQ(raw.exec("DELETE FROM audit_chain"), SQLITE_OK);
  auto after_empty = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({}), clock_);
  ASSERT_TRUE(after_empty.ok());
  // With the table emptied the chain restarts at genesis, while the next id is still 5.
  EXPECT_EQ(after_empty->previous_hash, kGenesis);
  EXPECT_EQ(after_empty->id, 5);
}

TEST_F(AuditStoreTest, UnreadableLatestHashFailsTheAppendInsteadOfRestartingTheChain) {
  // A table the latest-hash query cannot read (no `id`) while an insert would still succeed.
  RawDb raw(db_path_);
  ASSERT_EQ(raw.exec("DROP TABLE audit_chain; CREATE TABLE audit_chain (timestamp, event_type, severity, user_id, "
                     "channel, details, hash, previous_hash)"),
            SQLITE_OK);
  auto entry = append_audit_entry(*store_, AuditEventType::Firewall, AuditSeverity::Warn, details({}), clock_);
  ASSERT_FALSE(entry.ok());
  EXPECT_TRUE(entry.error().is_database());
  // A count of 0 shows that no insert followed the failed read.
  EXPECT_EQ(raw.text("SELECT count(*) FROM audit_chain"), "0");
}

TEST_F(AuditStoreTest, FailedAppendLeavesNoWriteLockBehind) {
  RawDb raw(db_path_);
  ASSERT_EQ(raw.exec("DROP TABLE audit_chain"), SQLITE_OK);
  auto entry = append_audit_entry(*store_, AuditEventType::SkillExec, AuditSeverity::Info, details({}), clock_);
  ASSERT_FALSE(entry.ok());
  // SQLite's own message after the "database error: " prefix.
  EXPECT_EQ(entry.error().to_string(), "database error: no such table: audit_chain");
  // Another writer gets the lock at once.
  sqlite3_busy_timeout(raw.get(), 0);
  EXPECT_EQ(raw.exec("CREATE TABLE other (x)"), SQLITE_OK) << sqlite3_errmsg(raw.get());
}

TEST(AuditStoreOpen, ANewDatabaseIsItsOwnersAlone) {
  TempHome home;
  std::string path = home.path() + "/audit.db";
  auto store = open_audit_store(path);
  ASSERT_TRUE(store.ok()) << store.error().to_string();
  // One append makes sure the -wal file exists before its mode is checked.
  ASSERT_TRUE(append_audit_entry(**store, AuditEventType::SkillExec, false, details({})).ok());
  for (const std::string& p : {path, path + "-wal"}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Neither file may carry any group or other permission bits.
    EXPECT_EQ(st.st_mode & 077, 0u) << p;
  }
}

TEST(AuditStoreOpen, FailuresAreDatabaseErrorsAndTouchNothingElse) {
  TempHome home;
  std::string not_db = home.path() + "/not-a-database";
  // 4096 bytes of 'x', enough for SQLite to read a header and reject it.
  audit_testing::write_bytes(not_db, std::string(4096, 'x'));

  const struct {
    const char* what;
    std::string path;
    const char* text_starts;
  } cases[] = {
      {"missing directory", home.path() + "/missing/audit.db", "database error: unable to open database file: "},
      {"not a database", not_db, "database error: file is not a database"},
      {"NUL in the path", home.path() + std::string("/a.db\0b", 7), "database error: "},
  };
  for (const auto& c : cases) {
    auto store = open_audit_store(c.path);
    ASSERT_FALSE(store.ok()) << c.what;
    EXPECT_TRUE(store.error().is_database()) << c.what;
    EXPECT_EQ(store.error().to_string().rfind(c.text_starts, 0), 0u) << c.what << ": " << store.error().to_string();
  }
  // Failed opens must not create the missing directory, the shortened "a.db", or change the
  // rejected file.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/missing"));
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/a.db"));
  EXPECT_EQ(audit_testing::read_bytes(not_db), std::string(4096, 'x'));
}

TEST(AuditError, Texts) {
  const std::pair<AuditError, const char*> cases[] = {
      {AuditError::Database{SQLITE_BUSY, std::nullopt}, "database error: database is locked"},
      {AuditError::Database{SQLITE_READONLY, "attempt to write a readonly database"},
       "database error: attempt to write a readonly database"},
      {AuditError::TamperDetected{7, "aa", "bb"}, "chain integrity violation at entry 7: expected aa, got bb"},
      {AuditError::InvalidEventType{"nope"}, "invalid event type: nope"},
      {AuditError::Serialization{"number is not finite"}, "serialization error: number is not finite"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  // debug_string lists the variant name and its fields, with strings in quotes.
  EXPECT_EQ(AuditError(AuditError::TamperDetected{7, "aa", "bb"}).debug_string(),
            "TamperDetected { id: 7, expected: \"aa\", actual: \"bb\" }");
}

// Many processes (a bridge and one shim per server) append to one file at once,
// each with its own connection opened at the same moment on a new file.
TEST(AuditStoreConcurrency, ProcessesAppendingTogetherKeepOneChain) {
  TempHome home;
  std::string path = home.path() + "/audit.db";
  constexpr int kProcesses = 8;
  constexpr int kRows = 50;
  int ok = audit_testing::run_processes_together(kProcesses, [&](int worker) {
    auto store = open_audit_store(path);
    if (!store.ok()) return false;
    for (int i = 0; i < kRows; ++i) {
      auto e = append_audit_entry(**store, AuditEventType::SkillExec, AuditSeverity::Info,
                                  details({{"worker", worker}, {"row", i}}));
      if (!e.ok()) return false;
    }
    return true;
  });
  // Every worker must open its store and finish all of its appends.
  ASSERT_EQ(ok, kProcesses);

  RawDb raw(path);
  auto rows = raw.rows();
  // 8 processes times 50 rows gives 400 rows with ids 1 to 400 and no gap, each previous_hash
  // equal to the hash of the row before it; a repeated previous_hash would mean two appends forked
  // the chain.
  ASSERT_EQ(rows.size(), size_t{kProcesses * kRows});
  std::set<std::string> previous_hashes;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, static_cast<int64_t>(i + 1));
    EXPECT_EQ(rows[i].previous_hash, i == 0 ? kGenesis : rows[i - 1].hash) << "row " << rows[i].id;
    EXPECT_EQ(rows[i].hash, independent_row_hash(rows[i])) << "row " << rows[i].id;
    EXPECT_TRUE(previous_hashes.insert(rows[i].previous_hash).second) << "row " << rows[i].id;
  }
}

// Switching a brand-new file to WAL can report "database is locked" at once
// while another process initialises it; no process may end up without a store.
TEST(AuditStoreConcurrency, OpeningANewFileTogetherGivesEveryProcessAStore) {
  TempHome home;
  constexpr int kProcesses = 16;
  constexpr int kRounds = 25;
  // The processes are forked once and meet again for every new file.
  int failed = audit_testing::run_rounds_together(kProcesses, kRounds, [&](int, int round) {
    return open_audit_store(home.path() + "/round" + std::to_string(round) + ".db").ok();
  });
  // failed must stay 0 over all rounds, meaning no open ever gave up on a lock.
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace quor
