// What a client of the network-timing entropy source waits for: a 32-byte
// request with the pool dry and with it full, from the source itself and
// from the random source it feeds (which draws the request's length plus
// two 32-byte reseeds), the random source with a full pool against
// OpenSSL's own HMAC-DRBG with prediction resistance in the same run, and
// how many entropy bytes 1,000 loopback packets bring at the default
// setting (16 bits a packet).
//
// Needs CAP_NET_RAW for the packet sockets (run as root); without it the
// measurements that need traffic are skipped. Traffic goes to 127.0.0.1 only.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/object/ZYL_factory.h"
#include "crypto/ZYL_crypto_random_gen.h"
#include "entropy/ZYL_win32_crypto_entropy.h"
#include "platform/ZYL_platform_lib_factory.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

using namespace std::chrono_literals;

class source_holder {
 public:
  source_holder() : platform_(ZYL_create_platform_lib_factory(nullptr)), source_(new ZYL_win32_crypto_entropy(platform_)) {
    // Let the collector open its sockets before anything is measured.
    for (int i = 0; i < 500 && source_->collector_phase_for_test() != 1; ++i) std::this_thread::sleep_for(2ms);
  }
  ~source_holder() {
    source_->stop();
    source_->release();
    platform_->release_all();
    platform_->release();
  }
  ZYL_win32_crypto_entropy* operator->() const { return source_; }
  ZYL_win32_crypto_entropy* get() const { return source_; }

  // Empties the pool down to the last request's own 2-byte sample.
  void drain() {
    std::vector<uint8_t> sink(ZYL_crypto_entropy_buffer::ring_size);
    for (int i = 0; i < 100; ++i) {
      const uint32_t n = source_->pool_available_for_test();
      if (n <= 2) break;
      source_->get_entropy(n, sink.data(), n, nullptr);
    }
  }
  // Waits until the collector has taken what was sent (no growth for 50 ms).
  uint32_t settled_available() {
    uint32_t last = source_->pool_available_for_test();
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(5ms);
      const uint32_t now = source_->pool_available_for_test();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

 private:
  ZYLi_factory* platform_;
  ZYL_win32_crypto_entropy* source_;
};

void get_entropy_32_pool_full(benchmark::State& state) {
  source_holder source;
  // Each request adds a performance-counter sample of 2 bytes: polls fill
  // the pool without traffic.
  while (source->pool_available_for_test() < 40000) source->get_entropy(0, nullptr, 0, nullptr);
  uint8_t out[32];
  for (auto _ : state) {
    if (source->get_entropy(32, out, 32, nullptr) != 32) {
      state.SkipWithError("pool ran dry");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(get_entropy_32_pool_full)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void get_entropy_32_pool_dry(benchmark::State& state) {
  if (!can_observe_packets()) {
    state.SkipWithError("needs CAP_NET_RAW");
    return;
  }
  source_holder source;
  loopback_sender sender;
  sender.start(std::chrono::microseconds(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    state.PauseTiming();
    source.drain();
    state.ResumeTiming();
    if (source->get_entropy(32, out, 32, nullptr) != 32) state.SkipWithError("short count");
  }
  sender.stop();
  state.SetLabel("one loopback datagram every " + std::to_string(state.range(0)) + " us");
}
BENCHMARK(get_entropy_32_pool_dry)->Arg(1000)->Arg(100000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The owner a random source finds its entropy through.
class entropy_owner : public ZYL_factory {
 public:
  explicit entropy_owner(ZYL_win32_crypto_entropy* source) : source_(source) {}
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    if (std::string(name) != ZYLi_rand_entropy_fips::interface_name) return nullptr;
    source_->add_ref();
    return static_cast<ZYLi_rand_entropy*>(source_);
  }

 private:
  ZYL_win32_crypto_entropy* source_;
};

void get_random_32(benchmark::State& state) {
  const bool dry = state.range(0) != 0;
  if (dry && !can_observe_packets()) {
    state.SkipWithError("needs CAP_NET_RAW");
    return;
  }
  source_holder source;
  entropy_owner owner(source.get());
  auto* random = new ZYL_crypto_random_gen(&owner);
  loopback_sender sender;
  if (dry) sender.start(1000us);
  uint8_t out[32];
  for (auto _ : state) {
    state.PauseTiming();
    if (dry)
      source.drain();
    else
      while (source->pool_available_for_test() < 40000) source->get_entropy(0, nullptr, 0, nullptr);
    state.ResumeTiming();
    try {
      random->get_random(sizeof out, out);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  sender.stop();
  random->release();
  state.SetLabel(dry ? "pool dry, one loopback datagram a millisecond" : "pool full");
}
BENCHMARK(get_random_32)->Arg(0)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(get_random_32)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// OpenSSL's own HMAC-DRBG over SHA-256 with prediction resistance, fed by
// its seed source (the operating system): the anchor for a random source
// whose pool is full.
EVP_RAND_CTX* openssl_hmac_drbg(EVP_RAND_CTX** parent) {
  EVP_RAND* seed = EVP_RAND_fetch(nullptr, "SEED-SRC", nullptr);
  EVP_RAND* hmac = EVP_RAND_fetch(nullptr, "HMAC-DRBG", nullptr);
  *parent = seed ? EVP_RAND_CTX_new(seed, nullptr) : nullptr;
  EVP_RAND_CTX* drbg = hmac && *parent ? EVP_RAND_CTX_new(hmac, *parent) : nullptr;
  EVP_RAND_free(seed);
  EVP_RAND_free(hmac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, const_cast<char*>("HMAC"), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_end(),
  };
  if (!drbg || EVP_RAND_instantiate(*parent, 0, 0, nullptr, 0, nullptr) != 1 ||
      EVP_RAND_instantiate(drbg, 256, 1, nullptr, 0, params) != 1) {
    EVP_RAND_CTX_free(drbg);
    EVP_RAND_CTX_free(*parent);
    return nullptr;
  }
  return drbg;
}

// 32-byte requests, one after the other, through the random source (its
// pool filled beforehand) and through OpenSSL in the same run.
void get_random_32_against_openssl(benchmark::State& state) {
  constexpr int requests = 200;
  source_holder source;
  entropy_owner owner(source.get());
  auto* random = new ZYL_crypto_random_gen(&owner);
  EVP_RAND_CTX* parent = nullptr;
  EVP_RAND_CTX* anchor = openssl_hmac_drbg(&parent);
  if (!anchor) {
    state.SkipWithError("no OpenSSL HMAC-DRBG");
    random->release();
    return;
  }
  uint8_t out[32];
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // Each request takes 96 pool bytes: its own 32 and two reseeds.
    while (source->pool_available_for_test() < 96 * requests + 1000) source->get_entropy(0, nullptr, 0, nullptr);
    auto start = std::chrono::steady_clock::now();
    try {
      for (int i = 0; i < requests; ++i) random->get_random(sizeof out, out);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    ours += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) EVP_RAND_generate(anchor, out, sizeof out, 256, 1, nullptr, 0);
    theirs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out);
  }
  EVP_RAND_CTX_free(anchor);
  EVP_RAND_CTX_free(parent);
  random->release();
  const double n = static_cast<double>(state.iterations()) * requests;
  state.counters["module_us"] = ours / n;
  state.counters["openssl_us"] = theirs / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(get_random_32_against_openssl)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void entropy_bytes_per_1000_loopback_packets(benchmark::State& state) {
  if (!can_observe_packets()) {
    state.SkipWithError("needs CAP_NET_RAW");
    return;
  }
  source_holder source;
  loopback_sender sender;
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    source.drain();
    const uint32_t before = source.settled_available();
    state.ResumeTiming();
    sender.send(1000);
    const uint32_t after = source.settled_available();
    bytes += after - before;
  }
  state.counters["entropy_bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
  state.counters["bytes_per_packet"] = bytes / 1000.0 / static_cast<double>(state.iterations());
  state.counters["bits_per_sample"] = source->bits_per_sample();
}
BENCHMARK(entropy_bytes_per_1000_loopback_packets)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
