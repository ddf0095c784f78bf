// The power-up's integrity step: the integrity library's own SHA-256 over
// the bytes of the sealed module beside OpenSSL's SHA-256 over the same
// bytes, and the whole check of the module file as the power-up runs it
// (known-answer test, search, HMAC over the file read from disk). Reports
// TSC cycles per byte and, at the end, the module's throughput as a
// fraction of OpenSSL's. OpenSSL's SHA extension path can be switched off
// with
//   OPENSSL_ia32cap=:~0x20000000
// (our SHA-256 is portable C++ and never uses it).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/host_module_path.h"
#include "integrity/ZYL_integrity_check.h"
#include "integrity/ZYL_sha256.h"

namespace {

const std::vector<uint8_t>& module_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(ZYL_MODULE_PATH, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void report(benchmark::State& state, std::size_t size, uint64_t tsc) {
  const double bytes = double(state.iterations()) * double(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["tsc_cycles_per_byte"] = bytes > 0 ? double(tsc) / bytes : 0;
}

void module_sha256(benchmark::State& state) {
  const std::vector<uint8_t>& m = module_bytes();
  uint8_t digest[32];
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    sha256_ctx ctx;
    ZYL_sha256_init(&ctx);
    ZYL_sha256_update(&ctx, m.data(), uint32_t(m.size()));
    ZYL_sha256_final(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  report(state, m.size(), __rdtsc() - start);
}

void openssl_sha256(benchmark::State& state) {
  const std::vector<uint8_t>& m = module_bytes();
  uint8_t digest[32];
  unsigned int n = 0;
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    EVP_Digest(m.data(), m.size(), digest, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  report(state, m.size(), __rdtsc() - start);
}

// check_file_wide on the module's path, as the power-up calls it.
void power_up_integrity_step(benchmark::State& state) {
  const std::u16string path = host_utf8_to_utf16(ZYL_MODULE_PATH);
  ZYL_integrity_check check;
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    if (check.check_file_wide(path.c_str()) != 1) {
      state.SkipWithError("the sealed module does not pass");
      return;
    }
  }
  report(state, module_bytes().size(), __rdtsc() - start);
}

BENCHMARK(module_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(power_up_integrity_step)->Unit(benchmark::kMillisecond);

// The console report, then module / OpenSSL.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto it = r.counters.find("tsc_cycles_per_byte");
      if (r.run_type != Run::RT_Iteration || it == r.counters.end()) continue;
      // With --benchmark_repetitions the fastest run counts: on a shared
      // machine the slower ones measure the neighbours.
      auto [entry, fresh] = cycles_.emplace(r.run_name.str(), it->second.value);
      if (!fresh) entry->second = std::min(entry->second, it->second.value);
      milliseconds_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = cycles_.find("module_sha256"), theirs = cycles_.find("openssl_sha256");
    const auto step = cycles_.find("power_up_integrity_step");
    std::printf("\nSHA-256 over the sealed module (%zu bytes), OPENSSL_ia32cap=%s\n", module_bytes().size(),
                std::getenv("OPENSSL_ia32cap") ? std::getenv("OPENSSL_ia32cap") : "unset");
    if (ours != cycles_.end() && theirs != cycles_.end() && ours->second > 0)
      std::printf("  module %.2f vs OpenSSL %.2f cycles/byte: module / OpenSSL throughput %.3f\n", ours->second,
                  theirs->second, theirs->second / ours->second);
    if (step != cycles_.end())
      std::printf("  the power-up's integrity step: %.2f cycles/byte, %.1f ms\n", step->second,
                  milliseconds_["power_up_integrity_step"]);
  }

 private:
  std::map<std::string, double> cycles_;
  std::map<std::string, double> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
