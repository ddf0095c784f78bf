/*
 * Measures a scenario in a child with nothing failing, chooses from its counts which allocations
 * to fail, then runs one child per choice and collects those that ended wrongly. Parent and child
 * meet in fault_report: the child disarms its allocator, fills the report and writes it as raw
 * bytes, and the parent accepts it only from a clean child that wrote exactly that size. Choices
 * are call numbers, so they hold only while the scenario allocates in the same order each time. Up
 * to four children run together, and their faults end in a single expectation.
 */
#include "faults/fault_sweep.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// In a case to try, exactly one of the two is nonzero, and name() relies on that.
struct fault_case {
  uint64_t fail_new = 0;
  uint64_t fail_c = 0;
  std::string name() const {
    return fail_new ? "operator new call " + std::to_string(fail_new) : "C allocation " + std::to_string(fail_c);
  }
};

// Given to each child separately, not to the sweep as a whole.
constexpr int child_limit_ms = 60000;
constexpr int parallel_children = 4;
// Wall time the cases of one sweep may take, all children together, and
// how much faster than one by one the children are taken to run (the
// machine is shared with other tests).
constexpr long long budget_ms = 30000;
constexpr long long assumed_speedup = 2;
// Whatever the budget, at least this many C allocations are tried.
constexpr std::size_t least_c_cases = 64;

long long since_ms(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// `wanted` of the calls 1 to `total`: all of them when they fit, else the
// first few (where set-up happens once) and an even spread with a random
// start.
std::vector<uint64_t> sample_calls(uint64_t total, std::size_t wanted, std::mt19937& rng) {
  std::vector<uint64_t> picks;
  if (wanted >= total) {
    for (uint64_t i = 1; i <= total; ++i) picks.push_back(i);
    return picks;
  }
  // For 64 of 1000 calls: head is 16, so calls 1 to 16 are taken, and the other 48 are spread over
  // the remaining 984 with a step of 20.5. With an offset of 5 they are 22, 42, 63 and so on up to
  // 985. The step is above 1, so no call is picked twice, and the offset stays below one step, so
  // none passes `total`.
  const uint64_t head = std::min<uint64_t>(32, wanted / 4);
  for (uint64_t i = 1; i <= head; ++i) picks.push_back(i);
  const uint64_t rest = wanted - head;
  const double step = static_cast<double>(total - head) / static_cast<double>(rest);
  const double offset = std::uniform_real_distribution<double>(0, step)(rng);
  for (uint64_t i = 0; i < rest; ++i) picks.push_back(head + 1 + static_cast<uint64_t>(offset + step * i));
  return picks;
}

// How a finished case went: empty when as it should.
std::string verdict(const child_result& r, fault_report& got) {
  // The size is checked before the copy, so a child that died before reporting is described by how
  // it ended.
  if (!r.clean() || r.output.size() != sizeof got) return r.describe();
  std::memcpy(&got, r.output.data(), sizeof got);
  if (got.outcome == 0) return "";
  // The text arrived as bytes from another process; the last one is forced to 0 before it is read
  // as a string.
  got.detail[sizeof got.detail - 1] = 0;
  return "outcome " + std::to_string(got.outcome) + (got.detail[0] ? std::string(" (") + got.detail + ")" : "");
}

}  // namespace

int fault_sweep_report(int out, int32_t outcome, const char* detail) {
  fault_report r;
  // Disarmed first, so that making and writing the report is neither counted nor failed. A child
  // that has disarmed already gets the same counts.
  r.counts = fault_allocator_disarm();
  r.outcome = outcome;
  // Cuts the text to 119 characters and its terminator.
  if (detail) std::snprintf(r.detail, sizeof r.detail, "%s", detail);
  return child_write(out, &r, sizeof r) ? 0 : 1;
}

void fault_sweep_check(const fault_case_starter& start_case, bool same_count_twice) {
  // What one run of the scenario allocates, and how long it takes.
  fault_report base;
  long long case_ms = 0;
  for (int run = 0; run < (same_count_twice ? 2 : 1); ++run) {
    const auto counting_start = std::chrono::steady_clock::now();
    const child_result first = start_case(0, 0)->finish(child_limit_ms);
    // At least 1, as the capacity below divides by it.
    case_ms = std::max<long long>(1, since_ms(counting_start));
    fault_report counted;
    const std::string wrong = verdict(first, counted);
    // With a faulty scenario, the numbers to sweep mean nothing, so the sweep ends here.
    ASSERT_EQ(wrong, "") << "with nothing failing";
    ASSERT_GT(counted.counts.new_calls, 0u);
    ASSERT_GT(counted.counts.c_calls, 0u);
    if (run > 0) {
      ASSERT_EQ(counted.counts.new_calls, base.counts.new_calls) << "operator new calls differ between two runs";
      ASSERT_EQ(counted.counts.c_calls, base.counts.c_calls) << "C allocations differ between two runs";
    }
    base = counted;
  }

  const char* all = getenv("ZYL_ALLOC_FAULT_ALL");
  const bool everything = all && *all == '1';
  const char* seed_text = getenv("ZYL_ALLOC_FAULT_SEED");
  // Base 0 also takes hexadecimal. The seed is printed below, so a random sample can be repeated.
  const uint32_t seed =
      seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 0)) : std::random_device{}();
  std::mt19937 rng(seed);
  // At 150 ms a case, 30000 * 2 / 150 = 400 cases fit.
  const std::size_t capacity = static_cast<std::size_t>(budget_ms * assumed_speedup / case_ms);
  const std::size_t new_cases =
      everything ? base.counts.new_calls : std::min<std::size_t>(base.counts.new_calls, capacity);
  // The C allocations get what operator new leaves. Of 400 places, 250 new calls leave 150; 390
  // would leave 10, raised to 64.
  const std::size_t c_cases =
      everything ? base.counts.c_calls : std::max(least_c_cases, capacity > new_cases ? capacity - new_cases : 0);
  std::vector<fault_case> cases;
  for (uint64_t n : sample_calls(base.counts.new_calls, new_cases, rng)) cases.push_back({n, 0});
  for (uint64_t n : sample_calls(base.counts.c_calls, c_cases, rng)) cases.push_back({0, n});
  // c_cases may exceed the calls there are, so the C cases are counted from the list itself.
  std::printf("operator new: %zu of %llu calls; C allocations: %zu of %llu (seed %u); about %lld ms a case\n",
              new_cases, static_cast<unsigned long long>(base.counts.new_calls), cases.size() - new_cases,
              static_cast<unsigned long long>(base.counts.c_calls), seed, case_ms);

  std::vector<std::string> faults;
  std::vector<std::pair<fault_case, std::unique_ptr<child_process>>> running;
  std::size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && running.size() < parallel_children) {
      const fault_case c = cases[next++];
      running.emplace_back(c, start_case(c.fail_new, c.fail_c));
    }
    for (auto it = running.begin(); it != running.end();) {
      if (!it->second->poll(child_limit_ms)) {
        ++it;
        continue;
      }
      fault_report got;
      // finish(0) comes only after poll has returned true for this child.
      const std::string wrong = verdict(it->second->finish(0), got);
      if (!wrong.empty()) faults.push_back(it->first.name() + ": " + wrong);
      it = running.erase(it);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string list;
  // Names the first 20 at most; the message still gives the full count.
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) list += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << cases.size() << " cases went wrong:" << list;
}
