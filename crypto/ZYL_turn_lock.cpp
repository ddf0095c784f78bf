#include "crypto/ZYL_turn_lock.h"

namespace {

constexpr uint32_t held_bit = 1;
constexpr uint32_t handed_bit = 2;

// The first waiter wakes this long before the turn ends and spins for the
// unlock that ends it: a sleeping thread wakes up to 50 microseconds after
// its time (the kernel's timer slack) and then takes tens more to run on a
// virtual machine, longer than a request inside the lock.
constexpr std::chrono::microseconds wake_early(100);
// How long past the turn's end it spins before it sleeps until the unlock.
constexpr std::chrono::microseconds spin_past_turn(50);

// Tells the calling thread apart from every other running thread.
const void* this_thread_token() noexcept {
  thread_local char token;
  return &token;
}

}  // namespace

struct ZYL_turn_lock::waiter {
  // Told when it comes first in line, and, as first, when an unlock may
  // have let it in.
  std::condition_variable called;
  waiter* next = nullptr;
};

void ZYL_turn_lock::begin_turn(const void* self, clock::time_point now) noexcept {
  if (turn_holder_.load(std::memory_order_relaxed) == self) return;
  turn_holder_.store(self, std::memory_order_relaxed);
  turn_end_.store(now + turn_length_, std::memory_order_relaxed);
}

void ZYL_turn_lock::lock() {
  const void* self = this_thread_token();
  clock::time_point now = clock::now();
  uint32_t s = state_.load();
  // Free and not handed over: ours if nobody waits, or if it is our turn.
  if (s == 0 &&
      (waiting_.load() == 0 ||
       (turn_holder_.load(std::memory_order_relaxed) == self && now < turn_end_.load(std::memory_order_relaxed))) &&
      state_.compare_exchange_strong(s, held_bit))
    return begin_turn(self, now);

  // Each side writes first and reads second (sequentially consistent): the
  // count and first_asleep_ here, state_ in unlock(). So an unlock either
  // comes before our look at state_, or sees us and wakes us.
  waiting_.fetch_add(1);
  std::unique_lock<std::mutex> line(line_lock_);
  waiter me;
  (last_ ? last_->next : first_) = &me;
  last_ = &me;
  while (first_ != &me) me.called.wait(line);
  for (;;) {
    s = state_.load();
    now = clock::now();
    const clock::time_point turn_end = turn_end_.load(std::memory_order_relaxed);
    if (!(s & held_bit) && ((s & handed_bit) || now >= turn_end)) {
      if (state_.compare_exchange_strong(s, held_bit)) break;
      continue;
    }
    if (now < turn_end - wake_early) {
      me.called.wait_until(line, turn_end - wake_early);
      continue;
    }
    if (now < turn_end + spin_past_turn) {
      // Without line_lock_, which the holder takes to hand over.
      line.unlock();
      while ((state_.load(std::memory_order_relaxed) & held_bit) && clock::now() < turn_end + spin_past_turn)
        __builtin_ia32_pause();
      while (clock::now() < turn_end) __builtin_ia32_pause();
      line.lock();
      continue;
    }
    // Held long past its turn, as far as we know (the turn we saw may be
    // an earlier one): the next unlock wakes us.
    first_asleep_.store(true);
    if (state_.load() & held_bit) me.called.wait(line);
    first_asleep_.store(false);
  }
  waiting_.fetch_sub(1);
  // The next in line watches the turn that begins now.
  turn_holder_.store(nullptr, std::memory_order_relaxed);
  begin_turn(self, now);
  first_ = me.next;
  if (first_)
    first_->called.notify_one();
  else
    last_ = nullptr;
}

void ZYL_turn_lock::unlock() {
  state_.store(0);
  if (waiting_.load() == 0) return;
  const bool turn_over = clock::now() >= turn_end_.load(std::memory_order_relaxed);
  if (turn_over) {
    // The first waiter may have taken it already, at the turn's end.
    uint32_t free = 0;
    state_.compare_exchange_strong(free, handed_bit);
  } else if (!first_asleep_.load()) {
    return;
  }
  std::lock_guard<std::mutex> line(line_lock_);
  if (first_) first_->called.notify_one();
}

#ifdef ZYL_TEST_SEAMS
uint32_t ZYL_turn_lock::waiting_for_test() {
  std::lock_guard<std::mutex> line(line_lock_);
  uint32_t in_line = 0;
  for (const waiter* w = first_; w; w = w->next) ++in_line;
  return in_line;
}
#endif
