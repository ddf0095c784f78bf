// The random source as a client of a whole tree meets it, each beside its
// anchor in the same run. The tree's entropy source follows the processor:
// RDRAND on a GenuineIntel one that offers it, network timing elsewhere.
// Each case presents the processor it needs through the host layer's CPUID
// seam, so both sources are measured on either kind of machine (the RDRAND
// case needs a processor that offers the instruction).
//
// On the network-timing source:
// - a 32-byte request with the pool full, beside an OpenSSL HMAC-DRBG that
//   does the same reseeds and generate (a reseed with 32 fresh bytes as
//   additional input, then a generate with prediction resistance);
// - the same request from 8 threads at once on the tree's one random
//   source: total requests per second beside 1 thread, and the same for
//   one OpenSSL HMAC-DRBG with locking;
// - a request that finds the pool dry, with loopback datagrams starting
//   5 ms later: how long after the first datagram it returns, beside how
//   long it would have slept before (its poll interval).
// On the RDRAND source:
// - a 32-byte request beside the same number of RDRAND executions made in
//   a plain loop plus the request's other work done alone (the same request
//   with a generator that costs next to nothing).
//
// The process runs in a network namespace of its own, so no other traffic
// on the machine reaches the pool (as root; otherwise the dry-pool case is
// skipped). The bench program is sealed like a test program: it carries the
// module code and powers it up in-process.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZYLi_rand_entropy.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "bench/entropy_bench_support.h"
#include "entropy/ZYL_entropy_bull_mountain_fips.h"
#include "entropy/ZYL_rdrand32.h"
#include "entropy/ZYL_win32_crypto_entropy.h"
#include "host/host_cpu.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

using bench_clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool g_private_loopback = false;

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

using rdrand_source = ZYL_entropy_bull_mountain_fips<ZYL_rdrand32>;

// The real processor with its vendor (CPUID leaf 0) replaced: which entropy
// source a tree chooses depends on the vendor alone, the RDRAND feature bit
// and the instruction stay the processor's own.
host_cpuid_result intel_vendor(uint32_t leaf) {
  host_cpuid_result r = host_cpuid_real(leaf);
  if (leaf == 0) {
    r.ebx = 0x756e6547;  // "Genu"
    r.edx = 0x49656e69;  // "ineI"
    r.ecx = 0x6c65746e;  // "ntel"
  }
  return r;
}
host_cpuid_result other_vendor(uint32_t leaf) {
  host_cpuid_result r = host_cpuid_real(leaf);
  if (leaf == 0) r.ebx = r.edx = r.ecx = 0x2d2d2d2d;  // "------------"
  return r;
}

enum class source_kind { network, rdrand };

// A tree from the export, its random source and its entropy source, which
// is the one asked for. The processor presented stays in place while the
// tree lives: the RDRAND source asks for it on each draw.
class module_tree {
 public:
  explicit module_tree(source_kind kind = source_kind::network) : kind_(kind) {
    host_cpu_override_cpuid(kind == source_kind::rdrand ? intel_vendor : other_vendor);
    ZYL_rdrand32_forget_support();
    top_ = ZYL_create_interface_factory();
    if (!top_) return;
    random_.reset(ZYL_get_interface<ZYLi_rand_source>(top_));
    entropy_.reset(ZYL_get_interface<ZYLi_rand_entropy>(top_));
    source_ = dynamic_cast<ZYL_win32_crypto_entropy*>(entropy_.get());
    if (source_) wait_for_collector(source_);
  }
  ~module_tree() {
    random_.reset();
    entropy_.reset();
    if (top_) {
      top_->release_all();
      top_->release();
    }
    host_cpu_override_cpuid(nullptr);
    ZYL_rdrand32_forget_support();
  }
  module_tree(const module_tree&) = delete;
  module_tree& operator=(const module_tree&) = delete;

  // Why the tree can't be measured, or null.
  const char* unusable() const {
    if (!top_) return "the module refused to start";
    if (!random_) return "no random source";
    if (kind_ == source_kind::network && !source_) return "the entropy source is not the network-timing one";
    if (kind_ == source_kind::rdrand && !dynamic_cast<rdrand_source*>(entropy_.get()))
      return "the entropy source is not RDRAND (the processor does not offer it)";
    return nullptr;
  }
  ZYLi_rand_source* random() const { return random_.get(); }

  void fill_to(uint32_t bytes) { fill_pool(source_, bytes); }
  // Once the last datagrams are in, down to the last request's sample.
  void drain() {
    settled_pool(source_);
    drain_pool(source_);
  }

 private:
  const source_kind kind_;
  ZYLi_factory* top_ = nullptr;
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

// Threads that make requests together, kept across rounds so that what a
// thread sets up on its first request is paid once. In a round they share
// one count of requests; the time counted ends when `window` of them have
// completed, while every thread is still busy: a thread that runs out of
// requests early would measure the end of the round, not the lock.
class request_threads {
 public:
  explicit request_threads(int count) {
    for (int t = 0; t < count; ++t) workers_.emplace_back([this] { work(); });
  }
  ~request_threads() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
  }
  request_threads(const request_threads&) = delete;
  request_threads& operator=(const request_threads&) = delete;

  // Seconds until `window` of `total` calls of `request` completed; false
  // from any call fails the round.
  double round(int total, int window, const std::function<bool()>& request, bool& failed) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      request_ = &request;
      left_.store(total);
      done_.store(0);
      window_ = window;
      window_seconds_ = 0;
      ready_.store(0);
      go_.store(false);
      bad_.store(false);
      ++generation_;
    }
    start_.notify_all();
    while (ready_.load() != static_cast<int>(workers_.size())) std::this_thread::yield();
    start_time_ = bench_clock::now();
    go_.store(true);
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return idle_ == static_cast<int>(workers_.size()); });
    idle_ = 0;
    failed = failed || bad_.load();
    return window_seconds_;
  }

 private:
  void work() {
    uint64_t seen = 0;
    for (;;) {
      const std::function<bool()>* request;
      {
        std::unique_lock<std::mutex> hold(lock_);
        start_.wait(hold, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        request = request_;
      }
      ready_.fetch_add(1);
      while (!go_.load()) {
      }
      while (left_.fetch_sub(1) > 0) {
        if (!(*request)()) bad_.store(true);
        if (done_.fetch_add(1) + 1 == window_) window_seconds_ = seconds_since(start_time_);
      }
      std::lock_guard<std::mutex> hold(lock_);
      if (++idle_ == static_cast<int>(workers_.size())) finished_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable start_, finished_;
  uint64_t generation_ = 0;
  bool quit_ = false;
  int idle_ = 0;
  const std::function<bool()>* request_ = nullptr;
  std::atomic<int> ready_{0}, left_{0}, done_{0};
  std::atomic<bool> go_{false}, bad_{false};
  int window_ = 0;
  bench_clock::time_point start_time_;
  double window_seconds_ = 0;
};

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
  const std::function<bool()> module_call = [&] { return module_request(tree.random(), out); };
  const std::function<bool()> openssl_call = [&] { return anchor.request(out, sizeof out); };
  request_threads one(1);
  // The fastest round of each counts: on a shared machine the slower ones
  // measure the neighbours.
  double ours = 1e9, theirs = 1e9;
  bool failed = false;
  for (auto _ : state) {
    tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
    ours = std::min(ours, one.round(requests_per_round, requests_per_round, module_call, failed));
    theirs = std::min(theirs, one.round(requests_per_round, requests_per_round, openssl_call, failed));
    if (failed) return state.SkipWithError("a request failed");
  }
  state.counters["module_us"] = ours / requests_per_round * 1e6;
  state.counters["openssl_us"] = theirs / requests_per_round * 1e6;
  state.counters["ratio"] = ours / theirs;
  state.SetLabel("target: ratio at most 1.3");
}
BENCHMARK(random_32_pool_full)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The middle value: rounds that a neighbour on the shared machine slowed
// down, or that a lucky schedule sped up, count for nothing.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Total requests per second from 8 threads as a multiple of 1 thread's:
// the median of the pairs' ratios.
void random_32_from_8_threads(benchmark::State& state) {
  constexpr int threads = 8;
  module_tree tree;
  if (const char* why = tree.unusable()) return state.SkipWithError(why);
  openssl_drbg anchor(true);
  if (!anchor.ok()) return state.SkipWithError("no OpenSSL HMAC-DRBG");
  // Every thread writes to its own output.
  const std::function<bool()> module_call = [&] {
    uint8_t out[32];
    return module_request(tree.random(), out);
  };
  const std::function<bool()> openssl_call = [&] {
    uint8_t out[32];
    return anchor.request(out, sizeof out);
  };
  request_threads one(1), many(threads);
  constexpr int window = requests_per_round / 2;
  // Each iteration measures 1 and 8 threads back to back, so that the
  // ratio of a pair sees the same neighbours on the shared machine.
  std::vector<double> ours_1, ours_ratio, theirs_ratio;
  bool failed = false;
  for (auto _ : state) {
    tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
    const double o1 = one.round(requests_per_round, window, module_call, failed);
    tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
    const double on = many.round(requests_per_round, window, module_call, failed);
    const double t1 = one.round(requests_per_round, window, openssl_call, failed);
    const double tn = many.round(requests_per_round, window, openssl_call, failed);
    if (failed) return state.SkipWithError("a request failed");
    ours_1.push_back(o1);
    ours_ratio.push_back(o1 / on);
    theirs_ratio.push_back(t1 / tn);
  }
  state.counters["module_1_per_s"] = window / median(ours_1);
  state.counters["module_8_over_1"] = median(ours_ratio);
  state.counters["openssl_8_over_1"] = median(theirs_ratio);
  state.SetLabel("target: module_8_over_1 at least 0.9");
}
BENCHMARK(random_32_from_8_threads)->Iterations(41)->UseRealTime()->Unit(benchmark::kMillisecond);

// Counts the RDRAND executions behind the seam. The source draws under a
// lock of its own and the RDRAND case makes one request at a time, so the
// count needs no atomic.
uint64_t g_rdrand_executions = 0;
bool counted_rdrand(uint32_t* value) {
  ++g_rdrand_executions;
  return host_rdrand32_real(value);
}

// As the source draws: up to ten tries for each value.
bool rdrand_executions(uint64_t count) {
  uint32_t value = 0;
  for (uint64_t i = 0; i < count; ++i) {
    int tries = 0;
    while (!host_rdrand32_real(&value))
      if (++tries == 10) return false;
  }
  benchmark::DoNotOptimize(value);
  return true;
}

template <class Work>
double seconds_of(Work work, bool& failed) {
  const auto start = bench_clock::now();
  failed = !work() || failed;
  return seconds_since(start);
}

// A 32-byte request on the RDRAND source beside the RDRAND executions it
// makes (counted through the seam: 2048 per 32-bit word) done in a plain
// loop, plus the DRBG's work done alone: the same request on a full
// network-timing pool, whose draws cost next to nothing. The ratio is what
// the request costs beyond its draws and its DRBG.
void random_32_rdrand(benchmark::State& state) {
  uint8_t out[32];
  double drbg_alone = 0;
  {
    module_tree tree(source_kind::network);
    if (const char* why = tree.unusable()) return state.SkipWithError(why);
    request_threads one(1);
    const std::function<bool()> call = [&] { return module_request(tree.random(), out); };
    bool failed = false;
    std::vector<double> rounds;
    for (int r = 0; r < 7; ++r) {
      tree.fill_to(requests_per_round * pool_bytes_per_request + 1000);
      rounds.push_back(one.round(requests_per_round, requests_per_round, call, failed) / requests_per_round);
    }
    if (failed) return state.SkipWithError("a request failed");
    drbg_alone = median(rounds);
  }
  module_tree tree(source_kind::rdrand);
  if (const char* why = tree.unusable()) return state.SkipWithError(why);
  // The first request may do one-time work; the second is counted.
  if (!module_request(tree.random(), out)) return state.SkipWithError("a request failed");
  g_rdrand_executions = 0;
  host_cpu_override_rdrand32(counted_rdrand);
  const bool counted_ok = module_request(tree.random(), out);
  host_cpu_override_rdrand32(nullptr);
  const uint64_t executions = g_rdrand_executions;
  if (!counted_ok || executions == 0) return state.SkipWithError("a request failed");
  std::vector<double> ours, draws, ratio;
  bool failed = false;
  for (auto _ : state) {
    const double o = seconds_of([&] { return module_request(tree.random(), out); }, failed);
    const double d = seconds_of([&] { return rdrand_executions(executions); }, failed);
    if (failed) return state.SkipWithError("a request or a draw failed");
    ours.push_back(o);
    draws.push_back(d);
    ratio.push_back(o / (d + drbg_alone));
  }
  state.counters["rdrand_per_request"] = static_cast<double>(executions);
  state.counters["module_us"] = median(ours) * 1e6;
  state.counters["rdrand_us"] = median(draws) * 1e6;
  state.counters["drbg_us"] = drbg_alone * 1e6;
  state.counters["ratio"] = median(ratio);
  state.SetLabel("target: ratio at most 1.1");
}
BENCHMARK(random_32_rdrand)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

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
