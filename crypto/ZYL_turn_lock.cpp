/*
 * Keeps the lock as plain fields under a mutex held just long enough to decide who goes next;
 * waiters sleep with a deadline and check again on waking.
 */
#include "crypto/ZYL_turn_lock.h"

void ZYL_turn_lock::take(std::thread::id self, clock::time_point now) noexcept {
  held_ = true;
  handed_over_ = false;
  if (turn_holder_ == self) return;
  turn_holder_ = self;
  turn_end_ = now + turn_length_;
}

void ZYL_turn_lock::lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(state_lock_);
  clock::time_point now = clock::now();
  const bool own_turn = turn_holder_ == self && now < turn_end_ && !handed_over_;
  if (!held_ && (waiting_ == 0 || own_turn)) return take(self, now);
  ++waiting_;
  for (;;) {
    // Free, and no longer anyone's turn.
    if (!held_ && (handed_over_ || now >= turn_end_ || turn_holder_ == std::thread::id())) break;
    turn_free_.wait_until(hold, turn_end_ > now ? turn_end_ : now + turn_length_);
    now = clock::now();
  }
  --waiting_;
  // Forgetting the last holder makes take() start a fresh turn, even if this thread held it
  // before.
  turn_holder_ = std::thread::id();
  take(self, now);
}

void ZYL_turn_lock::unlock() {
  std::lock_guard<std::mutex> hold(state_lock_);
  held_ = false;
  // Within the turn nobody is woken: waiters time out by themselves at turn_end_.
  if (waiting_ == 0 || clock::now() < turn_end_) return;
  handed_over_ = true;
  turn_free_.notify_one();
}
