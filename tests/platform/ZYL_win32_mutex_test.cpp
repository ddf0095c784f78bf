#include "platform/ZYL_win32_mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/host_mutex.h"
#include "platform/ZYL_mutex.h"
#include "platform/ZYL_win32_thread_manager.h"
#include "platform_test_support.h"

namespace {

void expect_lock_fails(ZYLi_mutex* m, uint32_t timeout_ms) {
  expect_zyl_throw<ZYL_exception>([&] { m->lock(timeout_ms); }, ZYL_E_MUTEX_LOCK,
                                  "can't lock mutex");
}

class win32_mutex_test : public ::testing::Test {
 protected:
  void TearDown() override { m_->release(); }
  ZYL_win32_mutex* m_ = new ZYL_win32_mutex();
};

TEST_F(win32_mutex_test, unlock_without_lock_fails_quietly) {
  EXPECT_EQ(m_->unlock(), 0);
  m_->lock(0);
  std::thread([&] { EXPECT_EQ(m_->unlock(), 0); }).join();
  EXPECT_NE(m_->unlock(), 0);
}

TEST_F(win32_mutex_test, owner_locks_recursively) {
  m_->lock(0);
  m_->lock(ZYL_WAIT_FOREVER);
  std::thread([&] { expect_lock_fails(m_, 0); }).join();
  EXPECT_NE(m_->unlock(), 0);
  std::thread([&] { expect_lock_fails(m_, 0); }).join();
  EXPECT_NE(m_->unlock(), 0);
  std::thread([&] {
    m_->lock(0);
    m_->unlock();
  }).join();
}

TEST_F(win32_mutex_test, contended_lock_throws_after_its_limit) {
  m_->lock(0);
  std::thread([&] {
    const long long baseline = sleep_baseline_ms(200);
    const auto start = test_clock::now();
    expect_lock_fails(m_, 200);
    const long long ms = elapsed_ms(start);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, baseline_margin * baseline);  // not a limit read in the wrong unit
  }).join();
  m_->unlock();
}

TEST_F(win32_mutex_test, two_mutexes_do_not_exclude_each_other) {
  auto* other = new ZYL_win32_mutex();
  m_->lock(0);
  std::thread([&] {
    other->lock(0);
    other->unlock();
  }).join();
  m_->unlock();
  other->release();
}

// A thread that ends holding the mutex leaves it abandoned. The next lock
// reports it as a failure, but must not leave the mutex owned: later locks,
// unlimited ones included, from any thread, succeed.
TEST_F(win32_mutex_test, abandoned_lock_fails_without_keeping_the_mutex) {
  auto* tm = new ZYL_win32_thread_manager();
  auto* r = new test_runnable([&](ZYLi_thread_manager*) {
    m_->lock(0);
    m_->lock(0);
    return 0u;
  });
  ZYLi_thread* t = tm->create_thread(r, 0);
  t->start();
  t->wait(ZYL_WAIT_FOREVER);
  expect_lock_fails(m_, 0);
  EXPECT_EQ(m_->unlock(), 0);  // not owned by the thread that was told
  // A limit long enough to mean "forever" here, short enough to fail
  // rather than hang should the mutex stay owned.
  std::thread([&] {
    EXPECT_NO_THROW(m_->lock(hang_limit_ms));
    EXPECT_NE(m_->unlock(), 0);
  }).join();
  { ZYL_mutex scoped(m_); }
  t->release();
  r->release();
  tm->release();
}

TEST_F(win32_mutex_test, abandoned_under_scoped_lock_does_not_hang_later_locks) {
  std::thread([&] { m_->lock(0); }).join();
  EXPECT_THROW(ZYL_mutex scoped(m_), ZYL_exception);
  EXPECT_EQ(m_->ref_count(), 1);  // the failed scoped lock gave its reference back
  std::thread([&] {
    bool got = false;
    EXPECT_NO_THROW({
      m_->lock(hang_limit_ms);
      got = true;
    });
    if (!got) return;
    { ZYL_mutex scoped(m_); }
    m_->unlock();
  }).join();
}

TEST_F(win32_mutex_test, refused_system_mutex_is_retried) {
  host_mutex_refuse_create(true);
  expect_zyl_throw<ZYL_initialization_exception>([&] { m_->lock(0); }, ZYL_E_INITIALIZATION,
                                                 "Can't create mutex");
  expect_zyl_throw<ZYL_initialization_exception>([&] { m_->unlock(); }, ZYL_E_INITIALIZATION,
                                                 "Can't create mutex");
  host_mutex_refuse_create(false);
  m_->lock(0);
  EXPECT_NE(m_->unlock(), 0);
}

TEST_F(win32_mutex_test, first_use_from_two_threads_makes_one_mutex) {
  const int open_before = host_mutex_open_count();
  std::thread a([&] { m_->unlock(); });
  std::thread b([&] { m_->unlock(); });
  a.join();
  b.join();
  EXPECT_EQ(host_mutex_open_count(), open_before + 1);
}

}  // namespace
