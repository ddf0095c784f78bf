// The random source as a client of a whole tree meets it, each beside its
// anchor in the same run:
// - a 32-byte request with the pool full, beside an OpenSSL HMAC-DRBG that
//   does the same reseeds and generate (a reseed with 32 fresh bytes as
//   additional input, then a generate with prediction resistance);
// - the same request from 8 threads at once on the tree's one random
//   source: total requests per second beside 1 thread, and the same for
//   one OpenSSL HMAC-DRBG with locking;
// - a request that finds the pool dry, with loopback datagrams starting
//   5 ms later: how long after the first datagram it returns, beside how
//   long it would have slept before (its poll interval).
//
// The process runs in a network namespace of its own, so no other traffic
// on the machine reaches the pool (as root; otherwise the dry-pool case is
// skipped). The bench program is sealed like a test program: it carries the
// module code and powers it up in-process.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZYLi_rand_entropy.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "entropy/ZYL_win32_crypto_entropy.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

using bench_clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool g_private_loopback = false;

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// A tree from the export, its random source and its network-timing source.
class module_tree {
 public:
  module_tree() : top_(ZYL_create_interface_factory()) {
    if (!top_) return;
    random_.reset(ZYL_get_interface<ZYLi_rand_source>(top_));
    entropy_.reset(ZYL_get_interface<ZYLi_rand_entropy>(top_));
    source_ = dynamic_cast<ZYL_win32_crypto_entropy*>(entropy_.get());
    // Let the collector open its sockets before anything is measured.
    for (int i = 0; source_ && i < 500 && source_->collector_phase_for_test() != 1; ++i)
      std::this_thread::sleep_for(2ms);
  }
  ~module_tree() {
    random_.reset();
    entropy_.reset();
    if (!top_) return;
    top_->release_all();
    top_->release();
  }
  module_tree(const module_tree&) = delete;
  module_tree& operator=(const module_tree&) = delete;

  // Why the tree can't be measured, or null.
  const char* unusable() const {
    if (!top_) return "the module refused to start";
    if (!random_) return "no random source";
    if (!source_) return "the entropy source is not the network-timing one (an Intel processor with RDRAND)";
    return nullptr;
  }
  ZYLi_rand_source* random() const { return random_.get(); }

  // Each request adds a performance-counter sample of 2 bytes: polls fill
  // the pool without traffic.
  void fill_to(uint32_t bytes) {
    while (source_->pool_available_for_test() < bytes) source_->get_entropy(0, nullptr, 0, nullptr);
  }
  void drain() {
    std::vector<uint8_t> sink(ZYL_crypto_entropy_buffer::ring_size);
    for (int i = 0; i < 100; ++i) {
      const uint32_t n = source_->pool_available_for_test();
      if (n == 0) break;
      source_->get_entropy(n, sink.data(), n, nullptr);
    }
  }

 private:
  ZYLi_factory* top_;
  ZYL_interface_ptr<ZYLi_rand_source> random_;
  ZYL_interface_ptr<ZYLi_rand_entropy> entropy_;
  ZYL_win32_crypto_entropy* source_ = nullptr;
};

// A request takes 96 pool bytes: its own 32 and two 32-byte reseeds.
constexpr uint32_t pool_bytes_per_request = 96;
// As many requests as a full pool serves, with room to spare.
constexpr int requests_per_round = 640;

// OpenSSL's HMAC-DRBG over SHA-256 fed by its own seed source (the
// operating system), doing per request what the module's DRBG does: a
// reseed with 32 fresh bytes as additional input, then a 32-byte generate
// with prediction resistance (a second reseed).
class openssl_drbg {
 public:
  explicit openssl_drbg(bool locking) {
    EVP_RAND* seed = EVP_RAND_fetch(nullptr, "SEED-SRC", nullptr);
    EVP_RAND* hmac = EVP_RAND_fetch(nullptr, "HMAC-DRBG", nullptr);
    parent_ = seed ? EVP_RAND_CTX_new(seed, nullptr) : nullptr;
    drbg_ = hmac && parent_ ? EVP_RAND_CTX_new(hmac, parent_) : nullptr;
    EVP_RAND_free(seed);
    EVP_RAND_free(hmac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, const_cast<char*>("HMAC"), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    ok_ = drbg_ && EVP_RAND_instantiate(parent_, 0, 0, nullptr, 0, nullptr) == 1 &&
          EVP_RAND_instantiate(drbg_, 256, 1, nullptr, 0, params) == 1 &&
          (!locking || EVP_RAND_enable_locking(drbg_) == 1);
  }
  ~openssl_drbg() {
    EVP_RAND_CTX_free(drbg_);
    EVP_RAND_CTX_free(parent_);
  }
  openssl_drbg(const openssl_drbg&) = delete;
  openssl_drbg& operator=(const openssl_drbg&) = delete;
  bool ok() const { return ok_; }

  bool request(uint8_t* out, size_t n) {
    uint8_t fresh[32];
    return getrandom(fresh, sizeof fresh, 0) == sizeof fresh &&
           EVP_RAND_reseed(drbg_, 0, nullptr, 0, fresh, sizeof fresh) == 1 &&
           EVP_RAND_generate(drbg_, out, n, 256, 1, nullptr, 0) == 1;
  }

 private:
  EVP_RAND_CTX* parent_ = nullptr;
  EVP_RAND_CTX* drbg_ = nullptr;
  bool ok_ = false;
};

// Seconds for `total` calls of `request`, spread over `threads` threads
// that start together; false from any call stops the count.
double timed_on_threads(int threads, int total, const std::function<bool()>& request, bool& failed) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> bad{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    const int share = total / threads + (t < total % threads ? 1 : 0);
    workers.emplace_back([&, share] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      for (int i = 0; i < share && !bad.load(); ++i)
        if (!request()) bad.store(true);
    });
  }
  while (ready.load() != threads) {
  }
  const auto start = bench_clock::now();
  go.store(true);
  for (std::thread& w : workers) w.join();
  failed = bad.load();
  return seconds_since(start);
}

bool module_request(ZYLi_rand_source* random, uint8_t* out) {
  try {
    return random->get_random(32, out) == 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "random request failed: %s\n", e.what());
    return false;
  }
}

void random_32_pool_full(benchmark::State& state) {
  module_tree tree;
  if (const char* why = tree.unusable()) return state.SkipWithError(why);
  openssl_drbg anchor(false);
  if (!anchor.ok()) return state.SkipWithError("no OpenSSL HMAC-DRBG");
  uint8_t out[32];
  double ours = 0, theirs = 0;
  bool failed = false;
  for (auto _ : state) {
    tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
    ours += timed_on_threads(1, requests_per_round, [&] { return module_request(tree.random(), out); }, failed);
    theirs += timed_on_threads(1, requests_per_round, [&] { return anchor.request(out, sizeof out); }, failed);
    if (failed) return state.SkipWithError("a request failed");
  }
  const double n = static_cast<double>(state.iterations()) * requests_per_round;
  state.counters["module_us"] = ours / n * 1e6;
  state.counters["openssl_us"] = theirs / n * 1e6;
  state.counters["ratio"] = ours / theirs;
  state.SetLabel("target: ratio at most 1.3");
}
BENCHMARK(random_32_pool_full)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Total requests per second from 8 threads as a multiple of 1 thread's; the
// best of the rounds counts for each, as the machine is shared.
void random_32_from_8_threads(benchmark::State& state) {
  constexpr int threads = 8;
  module_tree tree;
  if (const char* why = tree.unusable()) return state.SkipWithError(why);
  openssl_drbg anchor(true);
  if (!anchor.ok()) return state.SkipWithError("no OpenSSL HMAC-DRBG");
  // Every thread writes to its own output.
  auto module_call = [&] {
    uint8_t out[32];
    return module_request(tree.random(), out);
  };
  auto openssl_call = [&] {
    uint8_t out[32];
    return anchor.request(out, sizeof out);
  };
  double ours_1 = 1e9, ours_n = 1e9, theirs_1 = 1e9, theirs_n = 1e9;
  bool failed = false;
  auto best = [&](double& slot, int n, const std::function<bool()>& call) {
    const double t = timed_on_threads(n, requests_per_round, call, failed);
    if (t < slot) slot = t;
  };
  for (auto _ : state) {
    tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
    best(ours_1, 1, module_call);
    tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
    best(ours_n, threads, module_call);
    best(theirs_1, 1, openssl_call);
    best(theirs_n, threads, openssl_call);
    if (failed) return state.SkipWithError("a request failed");
  }
  state.counters["module_1_per_s"] = requests_per_round / ours_1;
  state.counters["module_8_per_s"] = requests_per_round / ours_n;
  state.counters["module_8_over_1"] = ours_1 / ours_n;
  state.counters["openssl_8_over_1"] = theirs_1 / theirs_n;
  state.SetLabel("target: module_8_over_1 at least 0.9");
}
BENCHMARK(random_32_from_8_threads)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// A request on a dry pool; 5 ms after it started, a burst of loopback
// datagrams brings the bytes. Reports the time from the burst's start to
// the request's return.
void random_32_pool_dry(benchmark::State& state) {
  if (!g_private_loopback) return state.SkipWithError("needs a network namespace of its own (root)");
  module_tree tree;
  if (const char* why = tree.unusable()) return state.SkipWithError(why);
  loopback_sender sender;
  uint8_t out[32];
  double after_arrival = 0, worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tree.drain();
    state.ResumeTiming();
    std::atomic<int64_t> burst_at{0};
    std::thread traffic([&] {
      std::this_thread::sleep_for(5ms);
      burst_at.store(bench_clock::now().time_since_epoch().count());
      sender.send(200);
    });
    const bool ok = module_request(tree.random(), out);
    const auto done = bench_clock::now();
    traffic.join();
    if (!ok) return state.SkipWithError("the request failed");
    const double ms =
        std::chrono::duration<double, std::milli>(done - bench_clock::time_point(bench_clock::duration(burst_at.load())))
            .count();
    after_arrival += ms;
    if (ms > worst) worst = ms;
  }
  state.counters["after_arrival_ms"] = after_arrival / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  state.counters["poll_interval_ms"] = ZYL_win32_crypto_entropy::poll_interval_ms;
  state.SetLabel("target: within a few ms of the first datagram");
}
BENCHMARK(random_32_pool_dry)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The power-up records its outcome; keep it out of the machine's registry.
  char root[] = "/tmp/zyl-bench-registry-XXXXXX";
  if (!std::getenv("ZYL_REGISTRY_ROOT") && mkdtemp(root)) setenv("ZYL_REGISTRY_ROOT", root, 1);
  g_private_loopback = enter_private_loopback();
  if (!g_private_loopback) std::fprintf(stderr, "no network namespace of its own: other traffic may reach the pool\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("ZYL_REGISTRY_ROOT") == std::string(root)) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
