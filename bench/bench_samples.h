// Timings that vary a lot from run to run (RSA key generation, module
// creation): every sample is kept, and a benchmark reports its median and
// spread instead of a mean. Also a way to take a sample in a new process.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The samples of every benchmark in this program, in seconds, by name.
inline std::map<std::string, std::vector<double>>& zyl_bench_samples() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

// The q-quantile (0.5: the median) by linear interpolation; 0 when empty.
inline double zyl_bench_quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto i = static_cast<size_t>(at);
  return i + 1 < v.size() ? v[i] + (at - static_cast<double>(i)) * (v[i + 1] - v[i]) : v[i];
}
inline double zyl_bench_median(const std::vector<double>& v) { return zyl_bench_quantile(v, 0.5); }

// Keeps one sample under `name` and hands it to the benchmark's manual timer.
inline void zyl_bench_record(benchmark::State& state, const std::string& name, double seconds) {
  zyl_bench_samples()[name].push_back(seconds);
  state.SetIterationTime(seconds);
}

// Median and spread of a benchmark's samples, as counters (milliseconds).
inline void zyl_bench_report_spread(benchmark::State& state, const std::string& name) {
  const std::vector<double>& v = zyl_bench_samples()[name];
  state.counters["median_ms"] = zyl_bench_median(v) * 1e3;
  state.counters["p10_ms"] = zyl_bench_quantile(v, 0.1) * 1e3;
  state.counters["p90_ms"] = zyl_bench_quantile(v, 0.9) * 1e3;
  state.counters["max_ms"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end()) * 1e3;
}

inline void zyl_bench_print_spread(const char* label, const std::vector<double>& v) {
  std::printf("  %-44s median %9.3f ms   p10 %9.3f   p90 %9.3f   (%zu samples)\n", label, zyl_bench_median(v) * 1e3,
              zyl_bench_quantile(v, 0.1) * 1e3, zyl_bench_quantile(v, 0.9) * 1e3, v.size());
}

inline double zyl_bench_seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `child` in a process of its own, made by fork before this process
// has loaded the module or used OpenSSL, and returns the numbers it
// produced (empty when it failed).
inline std::vector<double> zyl_bench_in_new_process(const std::function<std::vector<double>()>& child) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::vector<double> values = child();
    const ssize_t n = write(fds[1], values.data(), values.size() * sizeof(double));
    _exit(n == static_cast<ssize_t>(values.size() * sizeof(double)) ? 0 : 1);
  }
  close(fds[1]);
  std::vector<double> values;
  double v;
  while (pid > 0 && read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) values.push_back(v);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return values;
}
