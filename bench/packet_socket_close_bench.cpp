// Giving packet sockets up, as the network-timing source does when its
// collector ends. Closing one waits out the kernel's grace period, so the
// sockets close on threads of their own and whoever gives them up goes on at
// once. The anchor is the kernel's own cost, measured in the same run:
// the same sockets closed one after another. Reported:
//   8 closed in the background / 8 closed one after another
//   a source's stop (its collector ends and gives its sockets up) / 1 close
// Both stay far below 1 unless someone waits for the closes. Needs
// CAP_NET_RAW (root); sockets are opened on the loopback interface.
#include <benchmark/benchmark.h>
#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/entropy_bench_support.h"
#include "tests/entropy/loopback_traffic.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Lets the closes still under way end before the next iteration.
void wait_until_closed() {
  while (host_packet_open_sockets() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool open_on_loopback(std::vector<host_packet_socket>& sockets) {
  const unsigned lo = if_nametoindex("lo");
  for (host_packet_socket& s : sockets)
    if (!s.open(lo)) return false;
  return true;
}

template <class Close>
void time_closes(benchmark::State& state, Close close) {
  if (!can_observe_packets()) return state.SkipWithError("needs CAP_NET_RAW");
  for (auto _ : state) {
    std::vector<host_packet_socket> sockets(static_cast<std::size_t>(state.range(0)));
    if (!open_on_loopback(sockets)) return state.SkipWithError("a packet socket could not be opened");
    const auto start = bench_clock::now();
    close(sockets);
    state.SetIterationTime(seconds_since(start));
    wait_until_closed();
  }
}

void close_one_after_another(benchmark::State& state) {
  time_closes(state, [](std::vector<host_packet_socket>& sockets) {
    for (host_packet_socket& s : sockets) s.close();
  });
}
BENCHMARK(close_one_after_another)->Arg(1)->Arg(8)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void close_in_background(benchmark::State& state) {
  time_closes(state, [](std::vector<host_packet_socket>& sockets) { host_close_packet_sockets_in_background(sockets); });
}
BENCHMARK(close_in_background)->Arg(8)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void source_stop(benchmark::State& state) {
  if (!can_observe_packets()) return state.SkipWithError("needs CAP_NET_RAW");
  ZYLi_factory* platform = ZYL_create_platform_lib_factory(nullptr);
  int sockets = 0;
  for (auto _ : state) {
    auto* source = new ZYL_win32_crypto_entropy(platform);
    wait_for_collector(source);
    sockets = source->collector_sockets_for_test();
    const auto start = bench_clock::now();
    source->stop();
    state.SetIterationTime(seconds_since(start));
    source->release();
    wait_until_closed();
  }
  state.counters["sockets"] = sockets;
  platform->release_all();
  platform->release();
}
BENCHMARK(source_stop)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The two ratios, to four places: they are far below 1.
class ratio_reporter : public zyl_fastest_runs_reporter {
 protected:
  void summary() override {
    std::printf("\nGiving packet sockets up: time beside the kernel's own closes in this run\n");
    line("8 in the background / 8 one after another", "close_in_background/8", "close_one_after_another/8");
    line("a source's stop / 1 close", "source_stop", "close_one_after_another/1");
  }

 private:
  void line(const char* label, const std::string& ours, const std::string& anchor) const {
    const fastest_run* a = fastest(ours + "/iterations:20/manual_time");
    const fastest_run* b = fastest(anchor + "/iterations:20/manual_time");
    if (!a || !b || b->real_time <= 0)
      std::printf("  %-44s not measured\n", label);
    else
      std::printf("  %-44s %.4f\n", label, a->real_time / b->real_time);
  }
};

}  // namespace

int main(int argc, char** argv) { return zyl_bench_main<ratio_reporter>(argc, argv); }
