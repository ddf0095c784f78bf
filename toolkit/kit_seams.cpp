// The fault seam and object accounting of the test build.
#ifdef ZYL_TEST_SEAMS
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/kit_internal.h"

namespace kit_internal {
namespace {

// A rule lets its first skip matching calls through, then hands kind to the next count matching
// calls. With skip 2 and count 1, calls one and two pass and the third gets the fault.
struct armed_fault {
  std::string operation;
  fault kind;
  uint32_t skip;
  uint32_t count;
  int32_t algorithm;
};

struct seam_state {
  std::mutex lock;
  std::vector<armed_fault> faults;
  std::unordered_map<std::string, uint32_t> calls;
  // The atomics are updated without taking lock, which guards the other containers and the staged
  // bytes.
  std::atomic<int32_t> live[live_kinds] = {};
  std::atomic<uint32_t> violations{0};
  secure_bytes staged_entropy;
  secure_bytes staged_nonce;
};

seam_state& seams() {
  static seam_state* s = new seam_state;  // never freed: used until the very end
  return *s;
}

const char* const kind_names[live_kinds] = {"lib_ctx", "cr_ctx", "pkey_ctx", "object", "skey", "pkey", "bio"};

void arm(const char* operation, fault kind, uint32_t count, uint32_t skip, int32_t algorithm) {
  // A zero count must not be stored: seam_enter decrements before it tests for zero, so the
  // unsigned count would wrap and the rule would stay armed.
  if (!operation || count == 0) return;
  seam_state& s = seams();
  std::lock_guard<std::mutex> hold(s.lock);
  s.faults.push_back({operation, kind, skip, count, algorithm});
}

}  // namespace

fault seam_enter(const char* operation, int32_t algorithm) noexcept {
  try {
    seam_state& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    // Counted before any rule is looked at, so calls that end up faulted are included in
    // kit_test_calls.
    ++s.calls[operation];
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
      if (it->operation != operation) continue;
      if (it->algorithm != KIT_TEST_ANY_ALGORITHM && it->algorithm != algorithm) continue;
      if (it->skip > 0) {
        --it->skip;
        // The search goes on after a skip, so one call can use up a skip in several rules and
        // still get a fault from a later one.
        continue;
      }
      fault f = it->kind;
      // Erasing invalidates the iterator, so the kind is copied first and the loop is left at
      // once.
      if (--it->count == 0) s.faults.erase(it);
      return f;
    }
  } catch (...) {
  }
  return fault::none;
}

bool take_staged_instantiation(secure_bytes& entropy, secure_bytes& nonce) {
  seam_state& s = seams();
  std::lock_guard<std::mutex> hold(s.lock);
  // Entropy alone marks a staged pair; a nonce staged without it is not delivered.
  if (s.staged_entropy.empty()) return false;
  entropy = s.staged_entropy;
  nonce = s.staged_nonce;
  s.staged_entropy.release();
  s.staged_nonce.release();
  return true;
}

void live_add(int kind, int delta) noexcept { seams().live[kind].fetch_add(delta); }
void note_lifetime_violation() noexcept { seams().violations.fetch_add(1); }

}  // namespace kit_internal

using namespace kit_internal;

void kit_test_fail(const char* operation, uint32_t count, uint32_t skip, int32_t algorithm) {
  arm(operation, fault::fail, count, skip, algorithm);
}

void kit_test_corrupt(const char* operation, uint32_t count, uint32_t skip, int32_t algorithm) {
  arm(operation, fault::corrupt, count, skip, algorithm);
}

// Drops rules and call counts only; live counts, violations and staged bytes carry over.
void kit_test_clear() {
  seam_state& s = seams();
  std::lock_guard<std::mutex> hold(s.lock);
  s.faults.clear();
  s.calls.clear();
}

uint32_t kit_test_calls(const char* operation) {
  if (!operation) return 0;
  seam_state& s = seams();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.calls.find(operation);
  return it == s.calls.end() ? 0 : it->second;
}

// Returns -1 for a null or unknown kind; names must match kind_names exactly.
int32_t kit_test_live(const char* kind) {
  if (!kind) return -1;
  for (int i = 0; i < live_kinds; ++i)
    if (std::strcmp(kind_names[i], kind) == 0) return seams().live[i].load();
  return -1;
}

uint32_t kit_test_lifetime_violations() { return seams().violations.load(); }

void kit_test_seed_generator(const uint8_t* seed, uint32_t length) { generator_reset(seed, length); }
void kit_test_stage_instantiation(const uint8_t* entropy, uint32_t entropy_length, const uint8_t* nonce,
                                  uint32_t nonce_length) {
  seam_state& s = seams();
  std::lock_guard<std::mutex> hold(s.lock);
  // A null pointer counts as length 0, and each call replaces both values.
  s.staged_entropy.assign(entropy, entropy ? entropy_length : 0);
  s.staged_nonce.assign(nonce, nonce ? nonce_length : 0);
}
#endif
