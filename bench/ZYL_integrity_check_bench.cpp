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

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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
  zyl_bench_report(state, m.size(), __rdtsc() - start);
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
  zyl_bench_report(state, m.size(), __rdtsc() - start);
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
  zyl_bench_report(state, module_bytes().size(), __rdtsc() - start);
}

BENCHMARK(module_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(power_up_integrity_step)->Unit(benchmark::kMillisecond);

// The console report, then module / OpenSSL.
class ratio_reporter : public zyl_fastest_runs_reporter {
 protected:
  void summary() override {
    std::printf("\nSHA-256 over the sealed module (%zu bytes), OPENSSL_ia32cap=%s\n", module_bytes().size(),
                zyl_bench_openssl_ia32cap());
    const fastest_run* ours = fastest("module_sha256");
    const fastest_run* theirs = fastest("openssl_sha256");
    if (ours && theirs && theirs->bytes_per_second > 0)
      std::printf("  module %.2f vs OpenSSL %.2f cycles/byte: module / OpenSSL throughput %.3f\n",
                  ours->cycles_per_byte, theirs->cycles_per_byte,
                  ours->bytes_per_second / theirs->bytes_per_second);
    if (const fastest_run* step = fastest("power_up_integrity_step"))
      std::printf("  the power-up's integrity step: %.2f cycles/byte, %.1f ms\n", step->cycles_per_byte,
                  step->real_time);
  }
};

}  // namespace

int main(int argc, char** argv) { return zyl_bench_main<ratio_reporter>(argc, argv); }
