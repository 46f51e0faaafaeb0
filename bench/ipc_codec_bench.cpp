// Cost of the daemon protocol per reported request: decoding one Audit line
// (the daemon, once per line) and encoding one (the shim, once per report).

#include <string>

#include <benchmark/benchmark.h>

#include "ipc/protocol.h"

namespace {

const quor::IpcMessage kAudit = quor::IpcMessage::Audit{
    "filesystem", "tools/call", "read_file", "audit", "allowed", "2026-01-05T10:00:00.123456+00:00", 12.5};

void BM_DecodeAudit(benchmark::State& state) {
  std::string line = quor::encode_ipc_message(kAudit);
  for (auto _ : state) {
    auto decoded = quor::decode_ipc_message(line);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeAudit);

void BM_EncodeAudit(benchmark::State& state) {
  for (auto _ : state) {
    std::string line = quor::encode_ipc_message(kAudit);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodeAudit);

}  // namespace
