// Signature verifications per second for the record kinds the bridge checks at
// start-up and on every reload.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "registry/mldsa.h"
#include "registry/signature_files.h"
#include "registry/verify_classical.h"
#include "registry/verify_hybrid.h"

namespace quor {
namespace {

// Reads a whole fixture file as bytes; a file that cannot be opened gives empty text rather than
// an error, so only the check before each timing loop catches it.
std::string read_fixture(const std::string& server, const std::string& file) {
  std::ifstream in(std::string(QUOR_TESTDATA_DIR) + "/registry/" + server + "/" + file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_VerifyClassical(benchmark::State& state) {
  std::string manifest = read_fixture("echo-classical", "manifest.toml");
  auto sig = parse_skill_signature(read_fixture("echo-classical", "signature.json"));
  // Verifying once before timing means a broken fixture is reported as an error instead of quietly
  // timing the failure path.
  if (!sig.ok() || !verify_skill_signature(manifest, *sig).ok()) {
    state.SkipWithError("fixture does not verify");
    return;
  }
  // DoNotOptimize keeps the result alive so the compiler cannot drop the verification call from
  // the loop.
  for (auto _ : state) benchmark::DoNotOptimize(verify_skill_signature(manifest, *sig).ok());
  // kIsRate divides the iteration count by elapsed time, so this counter reads as verifications
  // per second.
  state.counters["verifications"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The server name comes from BENCHMARK_CAPTURE, so one body times each hybrid fixture under a
// default-constructed VerifyPolicy.
void BM_VerifyHybrid(benchmark::State& state, const char* server) {
  std::string manifest = read_fixture(server, "manifest.toml");
  auto sig = parse_hybrid_signature(read_fixture(server, "hybrid_signature.json"));
  VerifyPolicy policy;
  if (!sig.ok() || !verify_hybrid_signature(policy, manifest, *sig).ok()) {
    state.SkipWithError("fixture does not verify");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(verify_hybrid_signature(policy, manifest, *sig).ok());
  state.counters["verifications"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Times the ML-DSA check alone, over the signature's skill_hash rather than the manifest; a
// fixture without a post-quantum key or signature is skipped.
void BM_MlDsaOnly(benchmark::State& state, const char* server, MlDsaParameterSet set) {
  auto sig = parse_hybrid_signature(read_fixture(server, "hybrid_signature.json"));
  if (!sig.ok() || !sig->pq_key || !sig->pq_sig || !mldsa_verify(set, *sig->pq_key, sig->skill_hash, *sig->pq_sig)) {
    state.SkipWithError("fixture does not verify");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(mldsa_verify(set, *sig->pq_key, sig->skill_hash, *sig->pq_sig));
  state.counters["verifications"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VerifyClassical);
BENCHMARK_CAPTURE(BM_VerifyHybrid, classical, "echo-hybrid-classical");
BENCHMARK_CAPTURE(BM_VerifyHybrid, hybrid3, "echo-hybrid3");
BENCHMARK_CAPTURE(BM_VerifyHybrid, hybrid5, "echo-hybrid5");
// The parameter set must match the fixture's key, here hybrid3 with ML-DSA-65 and hybrid5 with
// ML-DSA-87, or the check before the loop skips the benchmark.
BENCHMARK_CAPTURE(BM_MlDsaOnly, ml_dsa_65, "echo-hybrid3", MlDsaParameterSet::MlDsa65);
BENCHMARK_CAPTURE(BM_MlDsaOnly, ml_dsa_87, "echo-hybrid5", MlDsaParameterSet::MlDsa87);

}  // namespace
}  // namespace quor
