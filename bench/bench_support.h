// What the module-against-OpenSSL benchmarks share: the byte and TSC
// cycle counters of a run, a console reporter that keeps each benchmark's
// fastest run for the summary printed at the end, the summary of module /
// anchor ratios most of them print, and main.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <string>
#include <utility>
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
// run with fastest(): the highest bytes per second where the run counts
// bytes, else the shortest real time.
class zyl_fastest_runs_reporter : public benchmark::ConsoleReporter {
 public:
  struct fastest_run {
    double bytes_per_second = 0;
    double cycles_per_byte = 0;
    double real_time = 0;  // in the benchmark's unit
    std::map<std::string, double> counters;
  };

  zyl_fastest_runs_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      // With --benchmark_repetitions the fastest run counts: on a shared
      // machine the slower ones measure the neighbours.
      const auto rate = r.counters.find("bytes_per_second");
      const double bps = rate == r.counters.end() ? 0 : rate->second.value;
      const auto it = fastest_.find(r.run_name.str());
      if (it != fastest_.end() && (bps > 0 ? bps <= it->second.bytes_per_second
                                           : r.GetAdjustedRealTime() >= it->second.real_time))
        continue;
      fastest_run best;
      best.bytes_per_second = bps;
      best.real_time = r.GetAdjustedRealTime();
      for (const auto& c : r.counters) best.counters[c.first] = c.second.value;
      const auto cycles = best.counters.find("tsc_cycles_per_byte");
      best.cycles_per_byte = cycles == best.counters.end() ? 0 : cycles->second;
      fastest_[r.run_name.str()] = std::move(best);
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

// A line of the ratio summary: the module's run and its anchor's, the same
// work done by OpenSSL in the same program.
struct zyl_bench_pair {
  std::string label;
  std::string ours;
  std::string anchor;
};

// Ends the report with the module's cost as a multiple of its anchor's for
// each pair (below 1: the module is faster): from a rate counter (higher
// is better) when one is named, else from the real time.
class zyl_ratio_reporter : public zyl_fastest_runs_reporter {
 public:
  zyl_ratio_reporter(std::string title, std::vector<zyl_bench_pair> pairs, std::string rate_counter = "")
      : title_(std::move(title)), pairs_(std::move(pairs)), rate_(std::move(rate_counter)) {}

 protected:
  void summary() override {
    std::printf("\n%s: module / anchor, time for the same work\n", title_.c_str());
    for (const zyl_bench_pair& p : pairs_) {
      const double ours = cost(p.ours), anchor = cost(p.anchor);
      if (ours <= 0 || anchor <= 0)
        std::printf("  %-44s not measured\n", p.label.c_str());
      else
        std::printf("  %-44s %.2fx\n", p.label.c_str(), ours / anchor);
    }
  }

 private:
  // Time for one unit of work, in any unit shared by the pair.
  double cost(const std::string& run) const {
    const fastest_run* r = fastest(run);
    if (!r) return 0;
    if (rate_.empty()) return r->real_time;
    const auto c = r->counters.find(rate_);
    return c == r->counters.end() || c->second <= 0 ? 0 : 1 / c->second;
  }
  std::string title_;
  std::vector<zyl_bench_pair> pairs_;
  std::string rate_;
};

template <class Reporter, class... Args>
int zyl_bench_main(int argc, char** argv, Args&&... reporter_args) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter(std::forward<Args>(reporter_args)...);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
