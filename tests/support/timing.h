// Timing helpers for tests with threads: elapsed time and polling with
// generous limits, so that a loaded machine does not fail them.
#pragma once
#include <chrono>
#include <thread>

using test_clock = std::chrono::steady_clock;

inline long long elapsed_ms(test_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(test_clock::now() - since).count();
}

// Polls `cond` every millisecond for at most `limit_ms`; true once it held.
template <class Cond>
bool eventually(Cond cond, int limit_ms = 10000) {
  const auto start = test_clock::now();
  while (!cond()) {
    if (elapsed_ms(start) > limit_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
