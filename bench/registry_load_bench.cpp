// What the bridge pays at start-up and on each reload to read a server
// directory: the manifest reader, the hybrid record reader (thousands of byte
// elements) and the whole directory load.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "registry/manifest.h"
#include "registry/registry_loader.h"
#include "registry/signature_files.h"

namespace {

const std::string kDir = std::string(QUOR_TESTDATA_DIR) + "/registry/echo-hybrid5";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void BM_ParseManifest(benchmark::State& state) {
  std::string text = read_file(kDir + "/manifest.toml");
  for (auto _ : state) benchmark::DoNotOptimize(quor::parse_manifest(text));
}
BENCHMARK(BM_ParseManifest);

void BM_ParseHybridSignature(benchmark::State& state) {
  std::string text = read_file(kDir + "/hybrid_signature.json");
  for (auto _ : state) benchmark::DoNotOptimize(quor::parse_hybrid_signature(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHybridSignature);

void BM_LoadServerDir(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quor::load_server_dir(kDir));
}
BENCHMARK(BM_LoadServerDir);

}  // namespace
