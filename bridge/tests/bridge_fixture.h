#pragma once
// A bridge state over a temporary home: real policy, capture and audit files.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/mcp_bridge.h"

namespace quor::testing {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/quor-bridge-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    const char* old = getenv("HOME");
    saved_ = old ? old : "";
    setenv("HOME", path_.c_str(), 1);
    std::filesystem::create_directories(path_ + "/.quor");
  }
  ~TempHome() {
    setenv("HOME", saved_.c_str(), 1);
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  std::string quor(const std::string& name) const { return path_ + "/.quor/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(quor(name), std::ios::binary) << text;
  }

 private:
  std::string path_, saved_;
};

inline McpBridge make_bridge(const TempHome& home, std::vector<std::string> tools, std::string id = "files") {
  McpBridge b;
  b.mcp_id = id;
  b.manifest.id = id;
  b.manifest.tools = std::move(tools);
  b.policy.reset(new PolicyStore(PolicyStore::create(home.quor("session_policy.toml"), home.quor("hook_policy.toml"))));
  b.capture = std::make_unique<CaptureStore>(home.quor("capture.toml"));
  b.client = ClientIdentity{"cursor-42", "Cursor", 42};
  auto store = open_audit_store(home.quor("audit.db"));
  if (store) b.audit = *store;
  return b;
}

// Rows of audit_chain as "event_type|severity|details", in id order.
inline std::vector<std::string> audit_rows(const TempHome& home) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(home.quor("audit.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT event_type, severity, details, hash FROM audit_chain ORDER BY id", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 3; ++c) {
      if (c) row += '|';
      row += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

}  // namespace quor::testing
