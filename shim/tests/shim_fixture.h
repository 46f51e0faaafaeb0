/*
 * Builds one ShimState wired to fixture-owned policy and capture stores, an audit store opened at
 * audit.db, a clock that reads now_ms, and writers that append each outgoing line to to_agent or
 * to_server, so a test drives the state and then inspects what was sent. rows, capture_of and
 * capture_files read back what the state left on disk: audit rows through a separate read-only
 * SQLite connection, and captures by decrypting the stored files with the stored key. write_file
 * rewrites a file in the same directory and gives it a fresh modification time.
 */
#pragma once
// A shim state over a fresh temporary HOME: real policy and capture files, a
// real audit database, and writers that record what would be sent.

#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_home.h"
#include "shim/line_handlers.h"

namespace quor {

class ShimFixture {
 public:
  explicit ShimFixture(std::string server_id = "github") {
    std::filesystem::create_directories(dir_);
    policy_.reset(new PolicyStore(PolicyStore::create(dir_ + "/session_policy.toml", dir_ + "/hook_policy.toml")));
    capture_ = std::make_unique<CaptureStore>(dir_ + "/capture.toml");
    state = std::make_unique<ShimState>(server_id);
    state->identity = ClientIdentity{"cursor-42", "Cursor", 42};
    state->policy = policy_.get();
    state->capture = capture_.get();
    // If opening the audit store fails, state->audit is left as constructed.
    auto audit = open_audit_store(dir_ + "/audit.db");
    if (audit) state->audit = std::move(*audit);
    // The clock reads now_ms on every call, so a test moves time by assigning now_ms; the lambdas
    // capture this, and the unique_ptr members and declared destructor leave the fixture with no
    // copy or move that could leave them pointing at another object.
    state->clock_ms = [this] { return now_ms; };
    // Each writer records the bytes as a string and returns a default Status, so nothing reaches a
    // real agent or server.
    writers.to_agent = [this](std::string_view b) {
      to_agent.emplace_back(b);
      return Status{};
    };
    writers.to_server = [this](std::string_view b) {
      to_server.emplace_back(b);
      return Status{};
    };
  }

  ~ShimFixture() {
    // Members are destroyed in reverse declaration order, so without this reset state, declared
    // first, would outlive policy_, capture_ and temp_home_, whose objects it points into.
    state.reset();  // before its files and HOME go
  }

  void write_file(const std::string& name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, before the
    // modification time is read.
    std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
    // A new modification time even within the file system's time resolution.
    auto t = std::filesystem::last_write_time(dir_ + "/" + name);
    // Adding ++bumps_ seconds makes each call's time exceed the last: two writes that land on the
    // same time t get t+1s and then t+2s.
    std::filesystem::last_write_time(dir_ + "/" + name, t + std::chrono::seconds(++bumps_));
  }

  struct Row {
    std::string event_type;
    std::string severity;
    std::string details;
    std::string hash;
  };
  // Opens audit.db read-only on its own connection and returns every audit_chain row ordered by
  // id; NULL columns come back empty, and a failed open or prepare gives an empty list.
  std::vector<Row> rows() const {
    std::vector<Row> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir_ + "/audit.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // A failed open can still allocate a handle, which must be closed.
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT event_type, severity, details, hash FROM audit_chain ORDER BY id", -1, &st, nullptr);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      auto col = [&](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      out.push_back({col(0), col(1), col(2), col(3)});
    }
    // Finalizing a null statement is a no-op, so this also holds when prepare failed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // The decrypted capture stored under a row's hash, or none.
  std::optional<std::string> capture_of(const std::string& hash) const {
    std::ifstream kf(dir_ + "/keys/capture.key", std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(kf)), {});
    std::ifstream cf(dir_ + "/capture/" + hash + ".bin", std::ios::binary);
    // A missing key file, a key that is not 32 bytes long, or a missing capture file gives none.
    if (!cf || key.size() != 32) return std::nullopt;
    std::string blob((std::istreambuf_iterator<char>(cf)), {});
    // The file is a 24-byte nonce followed by ciphertext carrying a 16-byte tag, so 40 bytes is
    // the least valid size and the plaintext is the rest: a 100-byte file decrypts to 60 bytes.
    if (blob.size() < 40) return std::nullopt;
    std::string plain(blob.size() - 40, '\0');
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
            reinterpret_cast<const unsigned char*>(blob.data()) + 24, blob.size() - 24, nullptr, 0,
            reinterpret_cast<const unsigned char*>(blob.data()), reinterpret_cast<const unsigned char*>(key.data())) != 0) {
      return std::nullopt;
    }
    plain.resize(static_cast<size_t>(len));
    return plain;
  }

  // Counts every entry in the capture directory, whatever its name, and gives 0 when the directory
  // does not exist.
  size_t capture_files() const {
    std::error_code ec;
    if (!std::filesystem::exists(dir_ + "/capture", ec)) return 0;
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_ + "/capture")) {
      (void)e;
      ++n;
    }
    return n;
  }

  const std::string& home() const { return home_; }
  const std::string& dir() const { return dir_; }

  std::unique_ptr<ShimState> state;
  LineWriters writers;
  std::vector<std::string> to_agent;
  std::vector<std::string> to_server;
  // Milliseconds returned by state->clock_ms; tests change it to move time forward.
  double now_ms = 1000;

 private:
  testing::TempHome temp_home_{"quor-shim-test"};
  std::string home_ = temp_home_.path();
  std::string dir_ = temp_home_.quor();
  std::unique_ptr<PolicyStore> policy_;
  std::unique_ptr<CaptureStore> capture_;
  int bumps_ = 0;
};

}  // namespace quor
