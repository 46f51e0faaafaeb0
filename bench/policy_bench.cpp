// The per-call cost of the policy path: the store's modification-time check
// with unchanged files, and the decision itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "types/policy_decision.h"
#include "types/policy_store.h"

namespace quor {
namespace {

// Writes a session policy and a hook policy into a fresh temporary folder, and deletes that folder
// again when it goes out of scope.
struct PolicyDir {
  PolicyDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quor-policy-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
    // A global block list, one session that allows only "read" and "list", and one client table
    // that blocks every tool.
    std::ofstream(session()) << "global_block = [\"a\", \"b\", \"c\"]\n"
                                "[sessions.\"claude-code-42\"]\nmode = \"allow\"\ntools = [\"read\", \"list\"]\n"
                                "[clients.Cursor]\nmode = \"block\"\ntools = [\"*\"]\n";
    std::ofstream(hook()) << "blocked_tools = [\"rm\", \"shell\"]\n";
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~PolicyDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string session() const { return dir + "/session_policy.toml"; }
  std::string hook() const { return dir + "/hook_policy.toml"; }
  std::string dir;
};

void BM_PolicyStoreCurrentUnchanged(benchmark::State& state) {
  PolicyDir files;
  // Created once, so each iteration measures current() against files that have not changed since
  // the store was made.
  PolicyStore store = PolicyStore::create(files.session(), files.hook());
  for (auto _ : state) benchmark::DoNotOptimize(store.current());
}
BENCHMARK(BM_PolicyStoreCurrentUnchanged);

void BM_LoadSessionPolicy(benchmark::State& state) {
  PolicyDir files;
  // Reads and parses both files from disk on every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(load_session_policy(files.session(), files.hook()));
}
BENCHMARK(BM_LoadSessionPolicy);

void BM_CheckPolicy(benchmark::State& state) {
  PolicyDir files;
  // Loaded once outside the loop, so only check_policy is timed.
  SessionPolicy policy = load_session_policy(files.session(), files.hook());
  const bool blocked = state.range(0) != 0;
  // Arg 0 asks about "read", which the session's tools list includes; Arg 1 asks about "write",
  // which no list in the files names.
  const std::string tool = blocked ? "write" : "read";
  for (auto _ : state) benchmark::DoNotOptimize(check_policy(policy, tool, "claude-code-42", "Claude Code"));
}
BENCHMARK(BM_CheckPolicy)->Arg(0)->Arg(1);

}  // namespace
}  // namespace quor
