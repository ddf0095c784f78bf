// Timing helpers for tests with threads: elapsed time, polling and limits
// that only stop a hung test, so that a loaded machine or a sanitizer build
// does not fail them.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

using test_clock = std::chrono::steady_clock;

// The limit of a wait that only guards against a hang: far beyond what any
// load or sanitizer makes of a wait that works.
constexpr uint32_t hang_limit_ms = 60000;

inline long long elapsed_ms(test_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(test_clock::now() - since).count();
}

// Polls `cond` every millisecond for at most `limit_ms`; true once it held.
template <class Cond>
bool eventually(Cond cond, long long limit_ms = hang_limit_ms) {
  const auto start = test_clock::now();
  while (!cond()) {
    if (elapsed_ms(start) > limit_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What a plain sleep of `ms` takes here and now: the baseline for a timed
// wait of the same length, which must end within a few times of it (load
// and sanitizers stretch both alike).
inline long long sleep_baseline_ms(int ms) {
  const auto start = test_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return elapsed_ms(start);
}

// How many times the baseline a timed wait may take.
constexpr long long baseline_margin = 5;
