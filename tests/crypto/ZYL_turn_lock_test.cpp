#include "crypto/ZYL_turn_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/timing.h"

namespace {

using namespace std::chrono_literals;

// A thread that takes the lock once, notes when it had it, and gives it back
// when told (a test gone wrong gets it back after the hang limit, so that it
// fails instead of hanging).
class contender {
 public:
  explicit contender(ZYL_turn_lock& lock)
      : thread_([this, &lock] {
          lock.lock();
          got_at_ = test_clock::now();
          got_.store(true);
          eventually([&] { return release_.load(); });
          lock.unlock();
        }) {}
  ~contender() {
    release_.store(true);
    thread_.join();
  }
  bool got() const { return got_.load(); }
  // When it had the lock; once got() is true.
  test_clock::time_point got_at() const { return got_at_; }
  void release() { release_.store(true); }
  // The processor time its thread has used so far.
  double cpu_seconds() {
    clockid_t id;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

 private:
  std::atomic<bool> got_{false}, release_{false};
  test_clock::time_point got_at_;
  std::thread thread_;
};

// Whether `n` threads are waiting in line for the lock, once they got there.
bool in_line(ZYL_turn_lock& lock, uint32_t n) {
  return eventually([&] { return lock.waiting_for_test() == n; });
}

// Each scenario below needs its holder to act within its turn. A stalled
// machine may let the turn run out first; the scenario then can't tell and
// says so, and a longer turn is tried.
template <class Scenario>
void within_some_turn(Scenario scenario, std::chrono::milliseconds first_turn) {
  for (auto turn = first_turn; turn <= first_turn * 100; turn *= 10)
    if (scenario(turn)) return;
  ADD_FAILURE() << "every turn ran out before its holder acted";
}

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
  within_some_turn(
      [](std::chrono::milliseconds turn) {
        ZYL_turn_lock lock(turn);
        const auto turn_start = test_clock::now();
        lock.lock();
        contender waiter(lock);
        EXPECT_TRUE(in_line(lock, 1));
        // Within its turn the holder takes the lock back ahead of the waiter.
        lock.unlock();
        lock.lock();
        if (test_clock::now() >= turn_start + turn) {
          lock.unlock();
          return false;
        }
        EXPECT_FALSE(waiter.got());
        // After its turn the next unlock lets the waiter in, and the old
        // holder waits behind it.
        std::this_thread::sleep_until(turn_start + turn + 100ms);
        lock.unlock();
        EXPECT_TRUE(eventually([&] { return waiter.got(); }));
        std::atomic<bool> back{false};
        std::thread again([&] {
          lock.lock();
          back.store(true);
          lock.unlock();
        });
        EXPECT_TRUE(in_line(lock, 1));
        EXPECT_FALSE(back.load());
        waiter.release();
        EXPECT_TRUE(eventually([&] { return back.load(); }));
        again.join();
        return true;
      },
      300ms);
}

// Past its turn, a holder that unlocks and locks again at once gets the
// lock back only after the waiter has had it.
TEST(turn_lock, a_holder_past_its_turn_that_locks_again_comes_after_the_waiter) {
  ZYL_turn_lock lock(1ms);
  lock.lock();
  contender waiter(lock);
  EXPECT_TRUE(in_line(lock, 1));
  std::this_thread::sleep_for(20ms);  // the turn is over
  std::thread let_go([&] {
    eventually([&] { return waiter.got(); });
    waiter.release();
  });
  lock.unlock();
  lock.lock();
  EXPECT_TRUE(waiter.got());
  lock.unlock();
  let_go.join();
}

TEST(turn_lock, waiters_come_in_in_the_order_they_came) {
  ZYL_turn_lock lock(1ms);
  lock.lock();
  contender first(lock);
  EXPECT_TRUE(in_line(lock, 1));
  contender second(lock);
  EXPECT_TRUE(in_line(lock, 2));
  std::this_thread::sleep_for(20ms);  // the turn is over
  lock.unlock();
  EXPECT_TRUE(eventually([&] { return first.got(); }));
  EXPECT_FALSE(second.got());
  first.release();
  EXPECT_TRUE(eventually([&] { return second.got(); }));
}

// Threads that lock again at once, forever: only the end of a turn lets the
// next one in, and each gets its turns.
TEST(turn_lock, threads_that_never_stop_take_turns) {
  constexpr int count = 3;
  ZYL_turn_lock lock(1ms);
  std::atomic<bool> stop{false};
  int last = -1;  // guarded by the lock
  std::atomic<int> turns[count] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        std::lock_guard<ZYL_turn_lock> hold(lock);
        if (last != t) turns[t].fetch_add(1);
        last = t;
      }
    });
  EXPECT_TRUE(eventually([&] {
    for (const std::atomic<int>& n : turns)
      if (n.load() < 5) return false;
    return true;
  }));
  stop.store(true);
  for (std::thread& t : threads) t.join();
}

// A holder that keeps the lock long past its turn (a request waiting for
// entropy): its waiters sleep instead of spinning, and its unlock wakes them.
TEST(turn_lock, waiters_sleep_through_a_holder_that_keeps_the_lock_long) {
  ZYL_turn_lock lock(1ms);
  lock.lock();
  // One after the other, so that the line's order is known.
  contender first(lock);
  EXPECT_TRUE(in_line(lock, 1));
  contender second(lock);
  EXPECT_TRUE(in_line(lock, 2));
  const double cpu_before = first.cpu_seconds() + second.cpu_seconds();
  const auto held_from = test_clock::now();
  std::this_thread::sleep_for(500ms);
  const double held_for = std::chrono::duration<double>(test_clock::now() - held_from).count();
  const double cpu_used = first.cpu_seconds() + second.cpu_seconds() - cpu_before;
  // Spinning waiters would use about as much processor time as the hold lasted.
  EXPECT_LT(cpu_used, held_for / 10);
  lock.unlock();
  EXPECT_TRUE(eventually([&] { return first.got(); }));
  first.release();
  EXPECT_TRUE(eventually([&] { return second.got(); }));
}

TEST(turn_lock, a_holder_that_goes_away_lets_the_waiter_in_when_its_turn_ends) {
  within_some_turn(
      [](std::chrono::milliseconds turn) {
        ZYL_turn_lock lock(turn);
        std::atomic<bool> locked{false};
        test_clock::time_point locked_at, unlocked_at;
        std::thread holder([&] {
          locked_at = test_clock::now();
          lock.lock();
          locked.store(true);
          EXPECT_TRUE(in_line(lock, 1));
          lock.unlock();  // within its turn, with a waiter: no hand-over yet
          unlocked_at = test_clock::now();
        });
        EXPECT_TRUE(eventually([&] { return locked.load(); }));
        contender waiter(lock);
        holder.join();
        if (unlocked_at >= locked_at + turn) return false;
        // Let in by the end of the turn, not at the holder's unlock and not never.
        EXPECT_TRUE(eventually([&] { return waiter.got(); }));
        EXPECT_GE(waiter.got_at() - locked_at, turn);
        return true;
      },
      200ms);
}

TEST(turn_lock, a_free_lock_is_taken_at_once_by_another_thread) {
  // A turn far beyond the wait for the other thread: had the first thread
  // kept it, the other would not get the lock in time.
  ZYL_turn_lock lock(std::chrono::milliseconds(2 * hang_limit_ms));
  lock.lock();
  lock.unlock();
  contender other(lock);
  EXPECT_TRUE(eventually([&] { return other.got(); }));
}

}  // namespace
