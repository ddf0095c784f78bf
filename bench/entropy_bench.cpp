// What a client of the network-timing entropy source waits for: a 32-byte
// request with the pool full and with it dry (one loopback datagram every
// 1 ms or 100 ms), and how many entropy bytes 1,000 loopback packets bring
// at the default setting (16 bits a packet). The random source it feeds is
// measured by bench_random_source.
//
// The process runs in a network namespace of its own (as root), so that
// only its own datagrams reach the pool: other traffic on a shared machine
// would fill it and make the dry pool and the yield meaningless. Without
// one, the measurements that need traffic are skipped. Traffic goes to
// 127.0.0.1 only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/entropy_bench_support.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

using namespace std::chrono_literals;

bool g_private_loopback = false;

// Why the measurements that need traffic can't be made, or null.
const char* no_traffic_of_its_own() {
  if (!g_private_loopback) return "needs a network namespace of its own (root)";
  if (!can_observe_packets()) return "needs CAP_NET_RAW";
  return nullptr;
}

void get_entropy_32_pool_full(benchmark::State& state) {
  source_holder source;
  source.fill_to(40000);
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
  if (const char* why = no_traffic_of_its_own()) return state.SkipWithError(why);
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

void entropy_bytes_per_1000_loopback_packets(benchmark::State& state) {
  if (const char* why = no_traffic_of_its_own()) return state.SkipWithError(why);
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

int main(int argc, char** argv) {
  g_private_loopback = enter_private_loopback();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
