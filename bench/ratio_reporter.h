// The console report, then for each pair the module's time as a multiple of
// its anchor's (OpenSSL doing the same work, measured in the same run).
// With --benchmark_repetitions the fastest run of each counts: on a shared
// machine the slower ones measure the neighbours.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // A pair of run names (as the console shows them): module, anchor.
  using pair = std::pair<std::string, std::string>;
  ratio_reporter(std::string title, std::vector<pair> pairs)
      : ConsoleReporter(OO_Tabular), title_(std::move(title)), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double t = r.GetAdjustedRealTime();
      auto it = best_.find(r.run_name.str());
      if (it == best_.end() || t < it->second) best_[r.run_name.str()] = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%s (module time / anchor time)\n", title_.c_str());
    for (const pair& p : pairs_) {
      const auto ours = best_.find(p.first);
      const auto theirs = best_.find(p.second);
      if (ours == best_.end() || theirs == best_.end() || theirs->second <= 0) {
        std::printf("  %-44s not measured\n", p.first.c_str());
        continue;
      }
      std::printf("  %-44s %.2fx  (%s)\n", p.first.c_str(), ours->second / theirs->second,
                  p.second.c_str());
    }
  }

 private:
  std::string title_;
  std::vector<pair> pairs_;
  std::map<std::string, double> best_;
};

// main() for a benchmark program that ends with a ratio report.
inline int ratio_benchmark_main(int argc, char** argv, const std::string& title,
                                std::vector<ratio_reporter::pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter(title, std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
