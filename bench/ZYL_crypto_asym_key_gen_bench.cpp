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
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_rand_source.h"
#include "bench/bench_samples.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

constexpr int samples = 41;

ZYLi_factory* g_top = nullptr;

template <class T>
T* get(ZYLi_factory* top) {
  ZYLi_instance* p = top->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  if (p && !t) p->release();
  return t;
}

void module_generate(benchmark::State& state) {
  auto* gen = get<ZYLi_crypto_asym_key_gen>(g_top);
  if (!gen) {
    state.SkipWithError("no key generator");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      gen->generate();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());  // without CAP_NET_RAW: "Not enough entropy available"
      break;
    }
    bench_record(state, "module_generate", bench_seconds_since(start));
  }
  gen->release();
  bench_report_spread(state, "module_generate");
}
BENCHMARK(module_generate)->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);

void module_random_256(benchmark::State& state) {
  auto* random = get<ZYLi_rand_source>(g_top);
  if (!random) {
    state.SkipWithError("no random source");
    return;
  }
  uint8_t seed[256];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      random->get_random(sizeof seed, seed);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    bench_record(state, "module_random_256", bench_seconds_since(start));
  }
  random->release();
  bench_report_spread(state, "module_random_256");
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
    bench_record(state, "openssl_rsa_2048", bench_seconds_since(start));
  }
  bench_report_spread(state, "openssl_rsa_2048");
}
BENCHMARK(openssl_rsa_2048)->Iterations(samples)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  void* module = dlopen(ZYL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  auto create = module ? reinterpret_cast<ZYLi_factory* (*)()>(dlsym(module, "ZYL_create_interface_factory")) : nullptr;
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

  auto& s = bench_samples();
  std::printf("\nRSA-2048 key generation (medians of %d)\n", samples);
  bench_print_spread("module generate", s["module_generate"]);
  bench_print_spread("OpenSSL RSA-2048 generation", s["openssl_rsa_2048"]);
  bench_print_spread("module 256-byte random draw", s["module_random_256"]);
  const double anchor = bench_median(s["openssl_rsa_2048"]) + bench_median(s["module_random_256"]);
  if (anchor > 0)
    std::printf("  generate / (OpenSSL generation + draw): %.2f (target at most 1.2)\n",
                bench_median(s["module_generate"]) / anchor);
  benchmark::Shutdown();
  return 0;
}
