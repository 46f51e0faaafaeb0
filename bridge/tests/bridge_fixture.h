/*
 * Helpers for tests that need bridge state. make_bridge fills an McpBridge whose stores live in
 * files of a BridgeHome. audit_rows reopens the same audit.db read-only, so a test can compare
 * what the bridge recorded. The two share only the file paths given by BridgeHome::quor(name).
 */
#pragma once
// A bridge state over a temporary home: real policy, capture and audit files.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_home.h"
#include "bridge/mcp_bridge.h"

namespace quor::testing {

// The temporary HOME with ~/.quor made, and paths and files inside that folder.
class BridgeHome : public TempHome {
 public:
  // The folder is made at construction, so each store opened later can create its file inside it.
  BridgeHome() : TempHome("quor-bridge-test") { std::filesystem::create_directories(TempHome::quor()); }
  // Hides the base quor() with a version that appends "/" and the name; quor("") gives the folder
  // with a trailing slash.
  std::string quor(const std::string& name) const { return TempHome::quor() + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(quor(name), std::ios::binary) << text;
  }
};

inline McpBridge make_bridge(const BridgeHome& home, std::vector<std::string> tools, std::string id = "files") {
  McpBridge b;
  b.mcp_id = id;
  b.manifest.id = id;
  b.manifest.tools = std::move(tools);
  b.policy.reset(new PolicyStore(PolicyStore::create(home.quor("session_policy.toml"), home.quor("hook_policy.toml"))));
  b.capture = std::make_unique<CaptureStore>(home.quor("capture.toml"));
  b.client = ClientIdentity{"cursor-42", "Cursor", 42};
  auto store = open_audit_store(home.quor("audit.db"));
  // A failed open leaves audit unset, and the bridge is still returned.
  if (store) b.audit = *store;
  return b;
}

// Rows of audit_chain as "event_type|severity|details", in id order.
inline std::vector<std::string> audit_rows(const BridgeHome& home) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // A missing or unopenable database yields an empty list rather than a failure.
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
