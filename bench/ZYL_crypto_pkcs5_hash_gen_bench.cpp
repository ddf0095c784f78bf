// PBKDF2-HMAC-SHA1 through the record form of the PBKDF2 generator beside
// OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 with the same password, 32-byte salt and
// 20-byte key, in PBKDF2 iterations per second. At 10,000 iterations a call
// the rate is the HMAC's; at 1 iteration it shows what the module's
// per-call toolkit objects (library and crypto context, KDF object) cost.
#include <openssl/evp.h>

#include <cstring>

#include "ZYLi_crypto_pkcs5_hash_gen.h"
#include "bench/bench_ratio.h"
#include "core/object/ZYL_buffer.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_crypto_lib_factory.h"

namespace {

const char password[] = "correct horse battery staple";
const uint8_t salt[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void count_iterations(benchmark::State& state, uint32_t iterations) {
  state.counters["iterations_per_second"] =
      benchmark::Counter(double(state.iterations()) * iterations, benchmark::Counter::kIsRate);
}

void module_pbkdf2(benchmark::State& state) {
  const auto iterations = static_cast<uint32_t>(state.range(0));
  ZYLi_factory* factory = ZYL_create_crypto_lib_factory();
  {
    ZYL_interface_ptr<ZYLi_crypto_pkcs5_hash_gen> gen(ZYL_get_interface<ZYLi_crypto_pkcs5_hash_gen>(factory));
    ZYL_interface_ptr<ZYLi_buffer> pw(new ZYL_buffer(1));
    pw->assign_bytes(password, sizeof password - 1);
    ZYL_pkcs5_hash_record record{};
    std::memcpy(record.salt, salt, sizeof salt);
    record.iterations = iterations;
    record.key_length = 20;
    for (auto _ : state) {
      gen->derive_record(pw.get(), &record);
      benchmark::DoNotOptimize(record.key);
    }
  }
  factory->release_all();
  factory->release();
  count_iterations(state, iterations);
}

void openssl_pbkdf2(benchmark::State& state) {
  const auto iterations = static_cast<int>(state.range(0));
  uint8_t key[20];
  for (auto _ : state) {
    if (PKCS5_PBKDF2_HMAC_SHA1(password, sizeof password - 1, salt, sizeof salt, iterations, sizeof key, key) != 1)
      state.SkipWithError("PKCS5_PBKDF2_HMAC_SHA1 failed");
    benchmark::DoNotOptimize(key);
  }
  count_iterations(state, static_cast<uint32_t>(iterations));
}

BENCHMARK(module_pbkdf2)->Arg(10000)->Arg(1);
BENCHMARK(openssl_pbkdf2)->Arg(10000)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio_main(argc, argv, "iterations_per_second",
                          {{"10,000 iterations a call", "module_pbkdf2/10000", "openssl_pbkdf2/10000"},
                           {"1 iteration a call", "module_pbkdf2/1", "openssl_pbkdf2/1"}});
}
