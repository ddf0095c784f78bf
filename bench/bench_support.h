// What the module-against-OpenSSL benchmarks share: the byte and TSC
// cycle counters of a run, a console reporter that keeps each benchmark's
// fastest run for the summary printed at the end, and main.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Bytes per second and TSC cycles per byte over `size` bytes an iteration.
inline void zyl_bench_report(benchmark::State& state, std::size_t size, uint64_t tsc) {
  const double bytes = double(state.iterations()) * double(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["tsc_cycles_per_byte"] = bytes > 0 ? double(tsc) / bytes : 0;
}

inline const char* zyl_bench_openssl_ia32cap() {
  const char* cap = std::getenv("OPENSSL_ia32cap");
  return cap ? cap : "unset";
}

// The console report; then summary(), which finds each benchmark's fastest
// run (highest bytes per second) with fastest().
class zyl_fastest_runs_reporter : public benchmark::ConsoleReporter {
 public:
  struct fastest_run {
    double bytes_per_second = 0;
    double cycles_per_byte = 0;
    double real_time = 0;  // in the benchmark's unit
  };

  zyl_fastest_runs_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto rate = r.counters.find("bytes_per_second");
      if (r.run_type != Run::RT_Iteration || rate == r.counters.end()) continue;
      // With --benchmark_repetitions the fastest run counts: on a shared
      // machine the slower ones measure the neighbours.
      fastest_run& best = fastest_[r.run_name.str()];
      if (rate->second.value <= best.bytes_per_second) continue;
      const auto cycles = r.counters.find("tsc_cycles_per_byte");
      best = {rate->second.value, cycles == r.counters.end() ? 0 : cycles->second.value, r.GetAdjustedRealTime()};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    summary();
  }

 protected:
  virtual void summary() = 0;
  // Null when the benchmark did not run.
  const fastest_run* fastest(const std::string& run_name) const {
    const auto it = fastest_.find(run_name);
    return it == fastest_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, fastest_run> fastest_;
};

template <class Reporter>
int zyl_bench_main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
