// The AES-256-CBC sector cipher beside OpenSSL's AES-256-CBC on the same
// buffers, 512-byte and 4 KiB sectors. Reports bytes per second, TSC cycles
// per byte, and at the end the module's time as a multiple of OpenSSL's.
// Both use the AES instructions where the processor has them; OpenSSL's
// can be switched off with OPENSSL_ia32cap=~0x200000200000000, to compare
// the table core on a processor without them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_disk_aes_256_cbc.h"

namespace {

const uint8_t bench_key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                               0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                               0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// One sector per iteration through entry 4, the sector number moving on.
void disk_aes_256_cbc(benchmark::State& state, uint8_t encrypt) {
  const auto size = static_cast<uint32_t>(state.range(0));
  uint8_t ctx[512];
  if (ZYL_disk_aes_set_key(32, bench_key, sizeof ctx, ctx) != 0) {
    state.SkipWithError("set_key failed");
    return;
  }
  std::vector<uint8_t> buf(size, 0x42);
  uint32_t sector = 0;
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    ZYL_disk_aes_transform_sectors(encrypt, ctx, sector++, size, 1, buf.data());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  zyl_bench_report(state, size, __rdtsc() - start);
}

// The same buffer through EVP, the IV reset per sector as a disk would.
void openssl_aes_256_cbc(benchmark::State& state, uint8_t encrypt) {
  const auto size = static_cast<int>(state.range(0));
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  if (!c || EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, bench_key, iv, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(c, 0) != 1) {
    state.SkipWithError("EVP setup failed");
    EVP_CIPHER_CTX_free(c);
    return;
  }
  std::vector<uint8_t> buf(static_cast<std::size_t>(size), 0x42);
  int n = 0;
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, -1);
    EVP_CipherUpdate(c, buf.data(), &n, buf.data(), size);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  zyl_bench_report(state, static_cast<std::size_t>(size), __rdtsc() - start);
  EVP_CIPHER_CTX_free(c);
}

BENCHMARK_CAPTURE(disk_aes_256_cbc, encrypt, 1)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(openssl_aes_256_cbc, encrypt, 1)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(disk_aes_256_cbc, decrypt, 0)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(openssl_aes_256_cbc, decrypt, 0)->Arg(512)->Arg(4096);

// The console report, then module / OpenSSL per direction and size.
class ratio_reporter : public zyl_fastest_runs_reporter {
 protected:
  void summary() override {
    std::printf("\nmodule time / OpenSSL time (module on %s, OPENSSL_ia32cap=%s)\n",
                ZYL_aes256_uses_aesni() ? "AES-NI" : "the table core", zyl_bench_openssl_ia32cap());
    for (const char* dir : {"encrypt", "decrypt"}) {
      for (const char* size : {"512", "4096"}) {
        const std::string tail = std::string("/") + dir + "/" + size;
        const fastest_run* ours = fastest("disk_aes_256_cbc" + tail);
        const fastest_run* theirs = fastest("openssl_aes_256_cbc" + tail);
        if (!ours || !theirs || theirs->bytes_per_second <= 0) continue;
        std::printf("  %s %5s bytes: %7.1f MB/s vs %7.1f MB/s, ratio %.2fx\n", dir, size,
                    ours->bytes_per_second / 1e6, theirs->bytes_per_second / 1e6,
                    theirs->bytes_per_second / ours->bytes_per_second);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) { return zyl_bench_main<ratio_reporter>(argc, argv); }
