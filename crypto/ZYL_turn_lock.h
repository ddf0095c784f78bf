// A lock whose holder keeps it for a turn: a thread that locks again within
// `turn_length` of first taking it gets it back at once, even with other
// threads waiting; once its turn is over, the next unlock hands the lock to
// the thread that has waited longest, and the last holder waits in line
// behind the others. Handing over on every unlock would move the state the
// lock guards to another processor each time, which for a short critical
// section costs more than the section itself.
//
// Within its turn the holder touches only a few atomics, never the mutex
// the waiters take: a waiter that took it to look would turn the holder's
// next lock or unlock into a system call. Only the first in line looks at
// the lock, the others sleep until they come first. The first sleeps until
// shortly before the turn ends, then spins for the unlock that ends it and
// takes the lock at once: a thread woken by that unlock would cost the
// holder a system call and start running only tens of microseconds later.
// A holder that keeps the lock long past its turn (a request that waits
// for entropy) finds the first waiter asleep too, after a short spin, and
// its unlock wakes it.
//
// Not recursive. The first waiter is let in at the latest when the turn it
// waits behind ends, also when the holder went away without locking again.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZYL_turn_lock {
 public:
  using clock = std::chrono::steady_clock;

  explicit ZYL_turn_lock(clock::duration turn_length) noexcept : turn_length_(turn_length) {}
  ZYL_turn_lock(const ZYL_turn_lock&) = delete;
  ZYL_turn_lock& operator=(const ZYL_turn_lock&) = delete;

  void lock();
  void unlock();

#ifdef ZYL_TEST_SEAMS
  // The threads in line in lock() now.
  uint32_t waiting_for_test();
#endif

 private:
  struct waiter;

  void begin_turn(const void* self, clock::time_point now) noexcept;

  const clock::duration turn_length_;

  // held_bit while held; handed_bit once an unlock handed the lock to the
  // first waiter, so that the last holder can't take it back first.
  std::atomic<uint32_t> state_{0};
  // Threads in lock() that did not get the lock at once.
  std::atomic<uint32_t> waiting_{0};
  std::atomic<const void*> turn_holder_{nullptr};
  std::atomic<clock::time_point> turn_end_{clock::time_point()};
  // The first waiter sleeps with no time limit: the next unlock wakes it.
  std::atomic<bool> first_asleep_{false};

  // The waiters' side: the holder takes line_lock_ only to wake the first.
  alignas(64) std::mutex line_lock_;
  // The line, first to last; each waiter's entry lives on its own stack.
  waiter* first_ = nullptr;
  waiter* last_ = nullptr;
};
