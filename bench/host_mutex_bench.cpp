// An uncontended lock and unlock of the host layer's mutex (recursive, with
// owner tracking and abandonment) beside a plain pthread mutex, measured in
// the same run; reports nanoseconds per pair and the ratio to pthread's.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>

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

}  // namespace

BENCHMARK_MAIN();
