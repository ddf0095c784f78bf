// The power-up's integrity step: the integrity library's own SHA-256 over
// the bytes of the sealed module beside OpenSSL's SHA-256 over the same
// bytes, and the whole check of the module file as the power-up runs it
// (known-answer test, search, HMAC over the file read from disk) beside
// libcrypto's HMAC-SHA-256 over the same file, read included. Reports TSC
// cycles per byte and, at the end, the two ratios. The module's SHA-256
// runs on the SHA extensions where the processor has them, as OpenSSL's
// does; OpenSSL's can be switched off with
//   OPENSSL_ia32cap=:~0x20000000
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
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
#include "integrity/ZYL_integrity_key.h"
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

// The anchor of the step: open the module file, read it in 64 KiB pieces
// and HMAC-SHA-256 them under the module's key with libcrypto.
void openssl_hmac_of_the_file(benchmark::State& state) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  std::vector<uint8_t> chunk(1 << 16);
  uint8_t mac[32];
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    EVP_MAC_CTX* ctx = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    std::FILE* f = std::fopen(ZYL_MODULE_PATH, "rb");
    bool ok = ctx && f && EVP_MAC_init(ctx, integrity_hmac_key, sizeof integrity_hmac_key, params) == 1;
    for (std::size_t n; ok && (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;)
      ok = EVP_MAC_update(ctx, chunk.data(), n) == 1;
    std::size_t written = 0;
    ok = ok && EVP_MAC_final(ctx, mac, &written, sizeof mac) == 1;
    if (f) std::fclose(f);
    EVP_MAC_CTX_free(ctx);
    if (!ok) {
      state.SkipWithError("libcrypto's HMAC of the file failed");
      break;
    }
    benchmark::DoNotOptimize(mac);
  }
  EVP_MAC_free(hmac);
  zyl_bench_report(state, module_bytes().size(), __rdtsc() - start);
}

BENCHMARK(module_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(power_up_integrity_step)->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_hmac_of_the_file)->Unit(benchmark::kMillisecond);

// The console report, then module / OpenSSL.
class ratio_reporter : public zyl_fastest_runs_reporter {
 protected:
  void summary() override {
    std::printf("\nThe sealed module (%zu bytes), SHA extensions %s, OPENSSL_ia32cap=%s\n", module_bytes().size(),
                ZYL_sha256_uses_sha_extensions() ? "used" : "not used", zyl_bench_openssl_ia32cap());
    const fastest_run* ours = fastest("module_sha256");
    const fastest_run* theirs = fastest("openssl_sha256");
    if (ours && theirs && theirs->bytes_per_second > 0)
      std::printf("  SHA-256 in memory: module %.2f vs OpenSSL %.2f cycles/byte: module / OpenSSL time %.2f\n",
                  ours->cycles_per_byte, theirs->cycles_per_byte,
                  theirs->bytes_per_second / ours->bytes_per_second);
    const fastest_run* step = fastest("power_up_integrity_step");
    const fastest_run* anchor = fastest("openssl_hmac_of_the_file");
    if (step && anchor && anchor->real_time > 0)
      std::printf("  the power-up's integrity step %.2f ms (%.2f cycles/byte) vs libcrypto's HMAC of the "
                  "file %.2f ms (%.2f): step / libcrypto time %.2f (target at most 1.3)\n",
                  step->real_time, step->cycles_per_byte, anchor->real_time, anchor->cycles_per_byte,
                  step->real_time / anchor->real_time);
  }
};

}  // namespace

int main(int argc, char** argv) { return zyl_bench_main<ratio_reporter>(argc, argv); }
