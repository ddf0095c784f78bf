#include "host/host_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_thread.h"
#include "support/timing.h"

namespace {

// Runs `body` on another thread and waits for it.
template <class Body>
void on_other_thread(Body body) {
  // The bodies capture the caller's locals by reference, which holds only because the join comes
  // before this function returns.
  std::thread t(body);
  t.join();
}

class host_mutex_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(m_ = host_mutex_create(), nullptr); }
  void TearDown() override { host_mutex_close(m_); }
  host_mutex* m_ = nullptr;
};

TEST_F(host_mutex_test, owner_locks_recursively_and_only_the_owner_unlocks) {
  EXPECT_FALSE(host_mutex_unlock(m_));  // never locked
  ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
  // A nested lock must succeed at once even without a limit. If the owner had to wait for itself,
  // the test would hang here.
  ASSERT_EQ(host_mutex_lock(m_, host_wait_forever), host_wait_status::ready);
  on_other_thread([&] {
    EXPECT_FALSE(host_mutex_unlock(m_));
    EXPECT_EQ(host_mutex_lock(m_, 0), host_wait_status::timeout);
  });
  // Two locks need two unlocks. This one brings the depth from 2 to 1, so another thread still
  // times out below.
  EXPECT_TRUE(host_mutex_unlock(m_));
  on_other_thread([&] { EXPECT_EQ(host_mutex_lock(m_, 0), host_wait_status::timeout); });
  EXPECT_TRUE(host_mutex_unlock(m_));
  EXPECT_FALSE(host_mutex_unlock(m_));
  on_other_thread([&] {
    EXPECT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
    EXPECT_TRUE(host_mutex_unlock(m_));
  });
}

TEST_F(host_mutex_test, contended_lock_times_out_at_its_limit) {
  ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
  on_other_thread([&] {
    const long long baseline = sleep_baseline_ms(200);
    const auto start = test_clock::now();
    EXPECT_EQ(host_mutex_lock(m_, 200), host_wait_status::timeout);
    const long long ms = elapsed_ms(start);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, baseline_margin * baseline);  // not a limit read in the wrong unit
  });
  EXPECT_TRUE(host_mutex_unlock(m_));
}

TEST_F(host_mutex_test, waiter_gets_the_mutex_when_the_owner_lets_go) {
  ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
  std::atomic<int> got{0};
  std::thread waiter([&] {
    if (host_mutex_lock(m_, host_wait_forever) == host_wait_status::ready) got = 1;
    host_mutex_unlock(m_);
  });
  // Gives the waiter time to block. If it starts late the next check still holds, because this
  // thread owns the mutex until the unlock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), 0);
  EXPECT_TRUE(host_mutex_unlock(m_));
  waiter.join();
  EXPECT_EQ(got.load(), 1);
}

TEST_F(host_mutex_test, excludes_under_contention) {
  // A plain long, so two threads inside the mutex at once could lose an update and leave it behind
  // the atomic `taken`.
  long counter = 0;  // guarded by m_ only
  std::atomic<long> taken{0};
  std::thread workers[8];
  for (int t = 0; t < 8; ++t)
    workers[t] = std::thread([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Waits without a limit, tries only and waits briefly, in turn, and
        // sometimes twice over.
        const uint32_t limit = (i + t) % 3 == 0 ? host_wait_forever : (i + t) % 3 == 1 ? 0 : 1;
        const host_wait_status got = host_mutex_lock(m_, limit);
        // A timeout means this thread owns nothing, so it must skip both the counting and the
        // unlocks.
        if (got == host_wait_status::timeout) continue;
        ASSERT_EQ(got, host_wait_status::ready);
        const bool twice = i % 7 == 0;
        if (twice) {
          // A limit of 0 is enough, since the thread already owns the mutex. The matching extra
          // unlock follows the counting, which keeps the depth balanced.
          ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
        }
        ++counter;
        taken.fetch_add(1);
        if (twice) {
          ASSERT_TRUE(host_mutex_unlock(m_));
        }
        ASSERT_TRUE(host_mutex_unlock(m_));
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, taken.load());
  // The unlimited locks cannot time out, so they set the floor. Over the 8 threads (i + t) % 3 is
  // 0 in 5 * 1667 + 3 * 1666 = 13333 rounds, exactly 8 * 5000 / 3 in integer division.
  EXPECT_GE(taken.load(), 8 * 5000 / 3);
  // Free again for anyone.
  on_other_thread([&] {
    EXPECT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
    host_mutex_unlock(m_);
  });
}

TEST(host_mutex_close_test, a_closed_mutex_its_owner_still_holds_is_freed_when_it_lets_go) {
  host_mutex* m = host_mutex_create();
  ASSERT_NE(m, nullptr);
  std::atomic<int> step{0};
  std::thread owner([&] {
    ASSERT_EQ(host_mutex_lock(m, 0), host_wait_status::ready);
    // Step 1 says the mutex is owned and step 2 that it has been closed, so the close falls
    // between the owner's lock and its unlock.
    step = 1;
    while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The owner's unlock finds the mutex still there (LSan and ASan see that
    // it is freed then, once).
    EXPECT_TRUE(host_mutex_unlock(m));
  });
  ASSERT_TRUE(eventually([&] { return step == 1; }));
  host_mutex_close(m);
  step = 2;
  owner.join();
}

// An owner that ends holding the mutex (at any depth) abandons it: the next
// thread is told so, owns it once, and after that the mutex works as before.
void expect_abandoned_then_normal(host_mutex* m) {
  // The abandoned status also hands over ownership, at depth one whatever depth the dead owner
  // had. One unlock therefore frees the mutex and the second is refused, and the next lock reports
  // plain ready because the abandoned status is given once.
  EXPECT_EQ(host_mutex_lock(m, 0), host_wait_status::abandoned);
  EXPECT_TRUE(host_mutex_unlock(m));
  EXPECT_FALSE(host_mutex_unlock(m));
  EXPECT_EQ(host_mutex_lock(m, 0), host_wait_status::ready);
  EXPECT_TRUE(host_mutex_unlock(m));
  on_other_thread([&] {
    EXPECT_EQ(host_mutex_lock(m, 0), host_wait_status::ready);
    host_mutex_unlock(m);
  });
}

TEST_F(host_mutex_test, thread_that_ends_holding_it_abandons_it) {
  on_other_thread([&] {
    // Locked twice and never unlocked, so the thread ends at depth 2.
    ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
    ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
  });
  expect_abandoned_then_normal(m_);
}

// Ends without unlocking on purpose. The exit code tells the test whether the lock was really
// taken, as otherwise there would be nothing to abandon.
uint32_t lock_and_return(void* m) noexcept {
  return host_mutex_lock(static_cast<host_mutex*>(m), 0) == host_wait_status::ready ? 1 : 0;
}

TEST_F(host_mutex_test, host_thread_abandons_before_it_counts_as_ended) {
  host_thread* t = host_thread_create(0, lock_and_return, m_);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  uint32_t code = 0;
  ASSERT_TRUE(host_thread_exit_code(t, &code));
  EXPECT_EQ(code, 1u);
  // No delay: the abandonment is complete once the wait has returned.
  expect_abandoned_then_normal(m_);
  host_thread_close(t);
}

TEST_F(host_mutex_test, blocked_waiter_wakes_when_the_owner_ends) {
  std::atomic<bool> locked{false}, finish{false};
  std::thread owner([&] {
    ASSERT_EQ(host_mutex_lock(m_, 0), host_wait_status::ready);
    locked = true;
    while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(eventually([&] { return locked.load(); }));
  std::thread waiter([&] {
    EXPECT_EQ(host_mutex_lock(m_, hang_limit_ms), host_wait_status::abandoned);
    host_mutex_unlock(m_);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  finish = true;
  owner.join();
  waiter.join();
}

TEST(host_mutex_close_test, closing_a_mutex_another_thread_owns_is_safe) {
  host_mutex* m = host_mutex_create();
  ASSERT_NE(m, nullptr);
  const int open_before = host_mutex_open_count();
  std::atomic<int> step{0};
  std::thread owner([&] {
    ASSERT_EQ(host_mutex_lock(m, 0), host_wait_status::ready);
    step = 1;
    while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends owning nothing that still exists.
  });
  ASSERT_TRUE(eventually([&] { return step == 1; }));
  host_mutex_close(m);
  // The count drops at the close, while the owner is still running and holding the mutex. It must
  // be read before step 2 lets that thread end.
  EXPECT_EQ(host_mutex_open_count(), open_before - 1);
  step = 2;
  owner.join();
}

TEST(host_mutex_seam_test, refused_creation) {
  host_mutex_refuse_create(true);
  EXPECT_EQ(host_mutex_create(), nullptr);
  // The refusal stays in force until it is lifted. Left on, it would also make the creation below
  // return null.
  host_mutex_refuse_create(false);
  host_mutex* m = host_mutex_create();
  EXPECT_NE(m, nullptr);
  host_mutex_close(m);
  EXPECT_EQ(host_mutex_lock(nullptr, 0), host_wait_status::failed);
  EXPECT_FALSE(host_mutex_unlock(nullptr));
}

}  // namespace
