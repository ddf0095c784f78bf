// A lock whose holder keeps it for a turn: a thread that locks again within
// `turn_length` of first taking it gets it back at once, even with other
// threads waiting; once its turn is over, the next unlock hands the lock to
// a waiter. Handing over on every unlock would wake another thread each
// time and move the state the lock guards to another processor, which for
// a short critical section costs more than the section itself.
//
// Not recursive. A waiter is let in at the latest when the turn it waits
// behind ends, also when the holder went away without locking again.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ZYL_turn_lock {
 public:
  using clock = std::chrono::steady_clock;

  explicit ZYL_turn_lock(clock::duration turn_length) noexcept : turn_length_(turn_length) {}
  ZYL_turn_lock(const ZYL_turn_lock&) = delete;
  ZYL_turn_lock& operator=(const ZYL_turn_lock&) = delete;

  void lock();
  void unlock();

#ifdef ZYL_TEST_SEAMS
  // The threads waiting in lock() now.
  uint32_t waiting_for_test() {
    std::lock_guard<std::mutex> hold(state_lock_);
    return waiting_;
  }
#endif

 private:
  void take(std::thread::id self, clock::time_point now) noexcept;

  const clock::duration turn_length_;
  std::mutex state_lock_;
  std::condition_variable turn_free_;
  bool held_ = false;
  // The last holder's turn was handed to the waiters: it can't take it back.
  bool handed_over_ = false;
  uint32_t waiting_ = 0;
  std::thread::id turn_holder_;
  clock::time_point turn_end_;
};
