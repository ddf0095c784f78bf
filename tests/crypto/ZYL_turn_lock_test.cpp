#include "crypto/ZYL_turn_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/timing.h"

namespace {

using namespace std::chrono_literals;

// A thread that takes the lock once, notes when it had it, and gives it back
// when told.
class contender {
 public:
  explicit contender(ZYL_turn_lock& lock)
      : thread_([this, &lock] {
          lock.lock();
          got_.store(true);
          while (!release_.load()) std::this_thread::sleep_for(1ms);
          lock.unlock();
        }) {}
  ~contender() {
    release_.store(true);
    thread_.join();
  }
  bool got() const { return got_.load(); }
  void release() { release_.store(true); }

 private:
  std::atomic<bool> got_{false}, release_{false};
  std::thread thread_;
};

TEST(turn_lock, excludes_every_other_thread) {
  ZYL_turn_lock lock(50us);
  long counter = 0;  // not atomic: the lock alone guards it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<ZYL_turn_lock> hold(lock);
        ++counter;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(turn_lock, the_holder_keeps_its_turn_then_hands_over) {
  ZYL_turn_lock lock(300ms);
  const auto turn_start = test_clock::now();
  lock.lock();
  contender waiter(lock);
  std::this_thread::sleep_for(20ms);  // the waiter is waiting by now
  // Within its turn the holder takes the lock back ahead of the waiter.
  lock.unlock();
  lock.lock();
  EXPECT_FALSE(waiter.got());
  // After its turn the next unlock lets the waiter in, and the old holder
  // waits behind it.
  std::this_thread::sleep_until(turn_start + 400ms);
  lock.unlock();
  EXPECT_TRUE(eventually([&] { return waiter.got(); }));
  std::atomic<bool> back{false};
  std::thread again([&] {
    lock.lock();
    back.store(true);
    lock.unlock();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(back.load());
  waiter.release();
  EXPECT_TRUE(eventually([&] { return back.load(); }));
  again.join();
}

TEST(turn_lock, a_holder_that_goes_away_lets_the_waiter_in_when_its_turn_ends) {
  ZYL_turn_lock lock(200ms);
  std::thread holder([&] {
    lock.lock();
    std::this_thread::sleep_for(20ms);
    lock.unlock();  // within its turn, with a waiter: no hand-over yet
  });
  std::this_thread::sleep_for(5ms);
  const auto start = test_clock::now();
  contender waiter(lock);
  holder.join();
  EXPECT_TRUE(eventually([&] { return waiter.got(); }, 5000));
  // Let in by the end of the turn, not at the holder's unlock and not never.
  EXPECT_GE(elapsed_ms(start), 100);
}

TEST(turn_lock, a_free_lock_is_taken_at_once_by_another_thread) {
  ZYL_turn_lock lock(10s);
  lock.lock();
  lock.unlock();
  const auto start = test_clock::now();
  contender other(lock);
  EXPECT_TRUE(eventually([&] { return other.got(); }));
  EXPECT_LT(elapsed_ms(start), 5000);  // not behind the first thread's 10 s turn
}

}  // namespace
