// RSA-2048 key generation: the module's `generate` (through the shipped
// module, as a client calls it: 256 seed bytes from the random source, FIPS
// 186 generation, the pair-wise test, both DER forms) beside OpenSSL's own
// RSA-2048 generation in this process, and beside the module's one 256-byte
// random draw that generate adds. Generation time varies a lot, so every
// sample is kept and medians are compared:
//   generate / (OpenSSL generation + one 256-byte draw)
// The draw needs packet arrivals (CAP_NET_RAW): loopback datagrams flow
// while the benchmarks run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_rand_source.h"
#include "bench/bench_module.h"
#include "bench/bench_samples.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

constexpr int samples = 41;

ZYLi_factory* g_top = nullptr;

// Times `call` on the tree's T once per iteration, under `name`.
template <class T, class Call>
void through_module(benchmark::State& state, const char* name, Call call) {
  T* service = zyl_bench_get<T>(g_top);
  if (!service) {
    state.SkipWithError("not answered");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      call(service);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());  // without CAP_NET_RAW: "Not enough entropy available"
      break;
    }
    zyl_bench_record(state, name, zyl_bench_seconds_since(start));
  }
  service->release();
  zyl_bench_report_spread(state, name);
}

void module_generate(benchmark::State& state) {
  through_module<ZYLi_crypto_asym_key_gen>(state, "module_generate",
                                           [](ZYLi_crypto_asym_key_gen* gen) { gen->generate(); });
}
BENCHMARK(module_generate)->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);

void module_random_256(benchmark::State& state) {
  through_module<ZYLi_rand_source>(state, "module_random_256", [](ZYLi_rand_source* random) {
    uint8_t seed[256];
    random->get_random(sizeof seed, seed);
  });
}
BENCHMARK(module_random_256)->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);

void openssl_rsa_2048(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) != 1 ||
        EVP_PKEY_generate(ctx, &key) != 1)
      state.SkipWithError("OpenSSL generation failed");
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    zyl_bench_record(state, "openssl_rsa_2048", zyl_bench_seconds_since(start));
  }
  zyl_bench_report_spread(state, "openssl_rsa_2048");
}
BENCHMARK(openssl_rsa_2048)->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto create = zyl_bench_module_export();
  g_top = create ? create() : nullptr;
  if (!g_top) {
    std::fprintf(stderr, "the module %s did not start\n", ZYL_MODULE_PATH);
    return 1;
  }
  {
    loopback_sender traffic;
    traffic.start(std::chrono::microseconds(50));
    benchmark::RunSpecifiedBenchmarks();
  }
  g_top->release_all();
  g_top->release();

  auto& s = zyl_bench_samples();
  std::printf("\nRSA-2048 key generation (medians of %d)\n", samples);
  zyl_bench_print_spread("module generate", s["module_generate"]);
  zyl_bench_print_spread("OpenSSL RSA-2048 generation", s["openssl_rsa_2048"]);
  zyl_bench_print_spread("module 256-byte random draw", s["module_random_256"]);
  const double anchor = zyl_bench_median(s["openssl_rsa_2048"]) + zyl_bench_median(s["module_random_256"]);
  if (anchor > 0)
    std::printf("  generate / (OpenSSL generation + draw): %.2f (target at most 1.2)\n",
                zyl_bench_median(s["module_generate"]) / anchor);
  benchmark::Shutdown();
  return 0;
}
