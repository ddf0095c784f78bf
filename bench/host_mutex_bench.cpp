// An uncontended lock and unlock of the host layer's mutex (recursive, with
// owner tracking and abandonment) beside a plain pthread mutex, measured in
// the same run; reports nanoseconds per pair and the ratio to pthread's.
// Then 8 threads at once, each on a mutex of its own: total pairs per
// second as a multiple of one thread's, for both (a lock that all mutexes
// share would show here).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/host_mutex.h"

namespace {

constexpr int pairs = 1 << 20;

template <class F>
double ns_per_pair(F lock_and_unlock) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pairs; ++i) lock_and_unlock();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / pairs;
}

void host_mutex_lock_unlock(benchmark::State& state) {
  host_mutex* m = host_mutex_create();
  pthread_mutex_t anchor = PTHREAD_MUTEX_INITIALIZER;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += ns_per_pair([&] {
      host_mutex_lock(m, host_wait_forever);
      host_mutex_unlock(m);
    });
    theirs += ns_per_pair([&] {
      pthread_mutex_lock(&anchor);
      pthread_mutex_unlock(&anchor);
    });
  }
  host_mutex_close(m);
  const double n = static_cast<double>(state.iterations());
  state.counters["host_ns"] = ours / n;
  state.counters["pthread_ns"] = theirs / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(host_mutex_lock_unlock)->Iterations(5)->Unit(benchmark::kMillisecond);

// Each thread's mutex on a cache line of its own.
struct alignas(64) own_mutexes {
  host_mutex* host = host_mutex_create();
  pthread_mutex_t anchor = PTHREAD_MUTEX_INITIALIZER;
  ~own_mutexes() { host_mutex_close(host); }
};

// Seconds for `pairs` lock-and-unlock pairs on each of `threads` threads.
template <class F>
double seconds_on_threads(int threads, std::vector<own_mutexes>& m, F lock_and_unlock) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      for (int i = 0; i < pairs; ++i) lock_and_unlock(m[t]);
    });
  while (ready.load() != threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  for (std::thread& w : workers) w.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void host_mutex_8_threads_own_mutexes(benchmark::State& state) {
  constexpr int threads = 8;
  std::vector<own_mutexes> m(threads);
  auto host = [](own_mutexes& o) {
    host_mutex_lock(o.host, host_wait_forever);
    host_mutex_unlock(o.host);
  };
  auto anchor = [](own_mutexes& o) {
    pthread_mutex_lock(&o.anchor);
    pthread_mutex_unlock(&o.anchor);
  };
  double host_1 = 0, host_n = 0, anchor_1 = 0, anchor_n = 0;
  for (auto _ : state) {
    host_1 += seconds_on_threads(1, m, host);
    host_n += seconds_on_threads(threads, m, host);
    anchor_1 += seconds_on_threads(1, m, anchor);
    anchor_n += seconds_on_threads(threads, m, anchor);
  }
  // Total pairs per second with 8 threads over 1 thread's.
  state.counters["host_8_over_1"] = threads * host_1 / host_n;
  state.counters["pthread_8_over_1"] = threads * anchor_1 / anchor_n;
  state.counters["ratio"] = (host_1 / host_n) / (anchor_1 / anchor_n);
}
BENCHMARK(host_mutex_8_threads_own_mutexes)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
