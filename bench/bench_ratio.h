// A console reporter that ends with the module's rate as a fraction of its
// anchor's, measured in the same run: for each pair of benchmark names, the
// best value of a rate counter (with --benchmark_repetitions the fastest
// run counts: on a shared machine the slower ones measure the neighbours).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct bench_pair {
  std::string label;
  std::string ours;    // benchmark run name, e.g. "module_pbkdf2/10000"
  std::string anchor;  // the OpenSSL run it is measured against
};

class bench_ratio_reporter : public benchmark::ConsoleReporter {
 public:
  bench_ratio_reporter(std::string counter, std::vector<bench_pair> pairs)
      : ConsoleReporter(OO_Tabular), counter_(std::move(counter)), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto it = r.counters.find(counter_);
      if (r.run_type != Run::RT_Iteration || it == r.counters.end()) continue;
      double& best = best_[r.run_name.str()];
      best = std::max(best, it->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmodule / OpenSSL, %s (higher is better for the module)\n", counter_.c_str());
    for (const bench_pair& p : pairs_) {
      const auto ours = best_.find(p.ours);
      const auto anchor = best_.find(p.anchor);
      if (ours == best_.end() || anchor == best_.end() || anchor->second <= 0) continue;
      std::printf("  %-40s %12.1f vs %12.1f, ratio %.3f\n", p.label.c_str(), ours->second, anchor->second,
                  ours->second / anchor->second);
    }
  }

 private:
  std::string counter_;
  std::vector<bench_pair> pairs_;
  std::map<std::string, double> best_;
};

// main() of a benchmark program that reports with bench_ratio_reporter.
inline int bench_ratio_main(int argc, char** argv, const std::string& counter, std::vector<bench_pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_ratio_reporter reporter(counter, std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
