// Appends per second to the audit chain: one committed, fully synced WAL
// write per row, as the shim and the bridge do in line with relaying.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "types/audit_store.h"

namespace {

// Makes a uniquely named folder under the system temporary folder; mkdtemp fills in the six X's
// inside the buffer itself, which is why the string's own writable data is passed. An empty string
// means the folder could not be made.
std::string make_scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quor-audit-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

void BM_AuditAppend(benchmark::State& state) {
  std::string dir = make_scratch_dir();
  auto store = quor::open_audit_store(dir + "/audit.db");
  if (dir.empty() || !store.ok()) {
    state.SkipWithError("cannot open a scratch audit store");
    return;
  }
  quor::Json details(quor::JsonObject{{"tool", "read_file"},
                                      {"mcp_id", "filesystem"},
                                      {"client", "Claude Code"},
                                      {"session_id", "claude-code-4242"},
                                      {"verdict", "allowed"},
                                      {"latency_ms", 12.5}});
  // Each iteration is exactly one append, so the time per iteration is the cost of one committed,
  // synced row.
  for (auto _ : state) {
    auto entry = quor::append_audit_entry(**store, quor::AuditEventType::SkillExec, quor::AuditSeverity::Info, details);
    if (!entry.ok()) {
      state.SkipWithError(entry.error().to_string().c_str());
      break;
    }
    // Using the returned hash keeps the append and its result from being optimised away.
    benchmark::DoNotOptimize(entry->hash);
  }
  // Items per second then reads directly as appends per second.
  state.SetItemsProcessed(state.iterations());
  // Closes the store before its folder is deleted below.
  store->reset();
  // The error_code overload keeps a failed removal from throwing at the end of the run.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
// Wall-clock time is reported, so time spent waiting on the disk sync counts and not only CPU
// time.
BENCHMARK(BM_AuditAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
