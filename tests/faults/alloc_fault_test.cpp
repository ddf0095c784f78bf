// One allocation fails: the export, a first encryption and a first random
// request must each end in null, a factory or the service's exception, and
// never in the death of the process.
//
// Each case runs in a child of its own. A first child counts the
// allocations the scenario makes and how long it takes; then each of the
// module's own allocations (operator new) fails in turn, and a sample of
// the C library's (OpenSSL's far outnumber them), as many as the time
// budget holds. Should the module's own outgrow the budget as well, they
// are sampled too, so that the test keeps its time however much the
// export grows. ZYL_ALLOC_FAULT_ALL=1 tries every allocation;
// ZYL_ALLOC_FAULT_SEED repeats a sample.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZYLi_crypto_sym_encryptor.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_interface_ptr.h"
#include "entropy/fake_clock.h"
#include "entropy/fake_processor.h"
#include "faults/fault_allocator.h"
#include "support/child_process.h"

namespace {

enum class entropy { rdrand, network_timing };

// AddressSanitizer's runtime can't itself survive a C allocation that fails
// while it sets a new thread up: under it, only the C allocations of the
// thread that calls the export fail (the module's own still fail on every
// thread).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizer_runtime = true;
#else
constexpr bool sanitizer_runtime = false;
#endif

// What a child reports.
struct report {
  fault_allocator_counts counts;
  int32_t outcome = 0;
};

// Outcomes other than 0 are faults of the module.
enum : int32_t { outcome_ok = 0, outcome_wrong_result = 2, outcome_foreign_exception = 3, outcome_release_threw = 4 };

template <class T>
ZYL_interface_ptr<T> lookup(ZYLi_factory* top) {
  ZYLi_instance* p = top->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  if (p && !t) p->release();
  return ZYL_interface_ptr<T>(t);
}

ZYL_interface_ptr<ZYLi_buffer> buffer_of(ZYLi_factory* top, const uint8_t* bytes, uint32_t n) {
  ZYL_interface_ptr<ZYLi_buffer> b = lookup<ZYLi_buffer>(top);
  if (b) b->assign_bytes(bytes, n);
  return b;
}

// Encrypts and decrypts one block; a result reported as success must be
// the right one.
int32_t first_encryption(ZYLi_factory* top) {
  const uint8_t key[32] = {1, 2, 3};
  const uint8_t text[16] = {'p', 'l', 'a', 'i', 'n'};
  ZYL_interface_ptr<ZYLi_crypto_sym_encryptor> encryptor = lookup<ZYLi_crypto_sym_encryptor>(top);
  ZYL_interface_ptr<ZYLi_crypto_enc_data> record = lookup<ZYLi_crypto_enc_data>(top);
  ZYL_interface_ptr<ZYLi_buffer> k = buffer_of(top, key, sizeof key);
  ZYL_interface_ptr<ZYLi_buffer> p = buffer_of(top, text, sizeof text);
  ZYL_interface_ptr<ZYLi_buffer> back = buffer_of(top, nullptr, 0);
  if (!encryptor || !record || !k || !p || !back) return outcome_ok;
  encryptor->encrypt(u"AES-256-CBC", k.get(), p.get(), record.get(), nullptr);
  encryptor->decrypt(k.get(), record.get(), back.get(), nullptr);
  if (back->length() != sizeof text || std::memcmp(back->data(), text, sizeof text) != 0)
    return outcome_wrong_result;
  return outcome_ok;
}

int32_t first_random_request(ZYLi_factory* top) {
  ZYL_interface_ptr<ZYLi_rand_source> random = lookup<ZYLi_rand_source>(top);
  if (!random) return outcome_ok;
  uint8_t out[32] = {};
  if (random->get_random(sizeof out, out) != 0) return outcome_wrong_result;
  return std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0; }) ? outcome_wrong_result : outcome_ok;
}

template <class Step>
int32_t tolerate_failure(Step step) {
  try {
    return step();
  } catch (const std::exception&) {
    return outcome_ok;  // the service's exception
  } catch (...) {
    return outcome_foreign_exception;
  }
}

int32_t exercise() {
  ZYLi_factory* top = ZYL_create_interface_factory();
  if (!top) return outcome_ok;
  int32_t outcome = tolerate_failure([&] { return first_encryption(top); });
  const int32_t random = tolerate_failure([&] { return first_random_request(top); });
  if (outcome == outcome_ok) outcome = random;
  try {
    top->release_all();
    top->release();
  } catch (...) {
    outcome = outcome_release_threw;
  }
  return outcome;
}

// The scenario in a fresh child: the source of entropy presented, then
// one allocation failing (0: none).
std::unique_ptr<child_process> start_case(entropy source, uint64_t fail_new, uint64_t fail_c) {
  return std::make_unique<child_process>([=](int out) {
    if (source == entropy::rdrand) {
      fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::counting);
    } else {
      // A minute without packets passes at once: the request comes back
      // short instead of waiting.
      fake_processor::present(fake_processor::amd_with_rdrand, nullptr);
      fake_clock::install();
    }
    fault_allocator_arm(fail_new, fail_c, sanitizer_runtime);
    report r;
    r.outcome = exercise();
    r.counts = fault_allocator_disarm();
    return child_write(out, &r, sizeof r) ? 0 : 1;
  });
}

struct fault_case {
  uint64_t fail_new = 0;
  uint64_t fail_c = 0;
  std::string name() const {
    return fail_new ? "operator new call " + std::to_string(fail_new) : "C allocation " + std::to_string(fail_c);
  }
};

constexpr int child_limit_ms = 60000;
constexpr int parallel_children = 4;
// Wall time the cases of one scenario may take, all children together, and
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
  const uint64_t head = std::min<uint64_t>(32, wanted / 4);
  for (uint64_t i = 1; i <= head; ++i) picks.push_back(i);
  const uint64_t rest = wanted - head;
  const double step = static_cast<double>(total - head) / static_cast<double>(rest);
  const double offset = std::uniform_real_distribution<double>(0, step)(rng);
  for (uint64_t i = 0; i < rest; ++i) picks.push_back(head + 1 + static_cast<uint64_t>(offset + step * i));
  return picks;
}

void check_every_failure_is_survived(entropy source) {
  // What one run of the scenario allocates, and how long it takes.
  const auto counting_start = std::chrono::steady_clock::now();
  const child_result first = start_case(source, 0, 0)->finish(child_limit_ms);
  const long long case_ms = std::max<long long>(1, since_ms(counting_start));
  ASSERT_TRUE(first.clean()) << first.describe();
  report base;
  ASSERT_EQ(first.output.size(), sizeof base);
  std::memcpy(&base, first.output.data(), sizeof base);
  ASSERT_EQ(base.outcome, outcome_ok);
  ASSERT_GT(base.counts.new_calls, 0u);
  ASSERT_GT(base.counts.c_calls, 0u);

  const char* all = getenv("ZYL_ALLOC_FAULT_ALL");
  const bool everything = all && *all == '1';
  const char* seed_text = getenv("ZYL_ALLOC_FAULT_SEED");
  const uint32_t seed =
      seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 0)) : std::random_device{}();
  std::mt19937 rng(seed);
  const std::size_t capacity = static_cast<std::size_t>(budget_ms * assumed_speedup / case_ms);
  const std::size_t new_cases =
      everything ? base.counts.new_calls : std::min<std::size_t>(base.counts.new_calls, capacity);
  const std::size_t c_cases =
      everything ? base.counts.c_calls : std::max(least_c_cases, capacity > new_cases ? capacity - new_cases : 0);
  std::vector<fault_case> cases;
  for (uint64_t n : sample_calls(base.counts.new_calls, new_cases, rng)) cases.push_back({n, 0});
  for (uint64_t n : sample_calls(base.counts.c_calls, c_cases, rng)) cases.push_back({0, n});
  std::printf("operator new: %zu of %llu calls; C allocations: %zu of %llu (seed %u); about %lld ms a case\n",
              new_cases, static_cast<unsigned long long>(base.counts.new_calls),
              cases.size() - new_cases, static_cast<unsigned long long>(base.counts.c_calls), seed, case_ms);

  std::vector<std::string> faults;
  std::vector<std::pair<fault_case, std::unique_ptr<child_process>>> running;
  std::size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && running.size() < parallel_children) {
      const fault_case c = cases[next++];
      running.emplace_back(c, start_case(source, c.fail_new, c.fail_c));
    }
    for (auto it = running.begin(); it != running.end();) {
      if (!it->second->poll(child_limit_ms)) {
        ++it;
        continue;
      }
      const child_result r = it->second->finish(0);
      report got;
      if (!r.clean() || r.output.size() != sizeof got) {
        faults.push_back(it->first.name() + ": " + r.describe());
      } else {
        std::memcpy(&got, r.output.data(), sizeof got);
        if (got.outcome != outcome_ok) faults.push_back(it->first.name() + ": outcome " + std::to_string(got.outcome));
      }
      it = running.erase(it);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string list;
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) list += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << cases.size() << " cases went wrong:" << list;
}

TEST(alloc_fault_test, with_the_rdrand_source_each_failing_allocation_is_survived) {
  check_every_failure_is_survived(entropy::rdrand);
}

TEST(alloc_fault_test, with_the_network_timing_source_each_failing_allocation_is_survived) {
  check_every_failure_is_survived(entropy::network_timing);
}

}  // namespace
