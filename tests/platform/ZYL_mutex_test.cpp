#include "platform/ZYL_mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ZYL_win32_mutex.h"
#include "platform_test_support.h"

namespace {

bool locked_elsewhere(ZYLi_mutex* m) {
  bool failed = false;
  std::thread([&] {
    try {
      m->lock(0);
      m->unlock();
    } catch (const ZYL_exception&) {
      failed = true;
    }
  }).join();
  return failed;
}

TEST(ZYL_mutex_test, locks_for_its_scope_and_holds_a_reference) {
  auto* m = new ZYL_win32_mutex();
  {
    ZYL_mutex scoped(m);
    EXPECT_EQ(m->ref_count(), 2);
    EXPECT_TRUE(locked_elsewhere(m));
    scoped.unlock();
    EXPECT_FALSE(locked_elsewhere(m));
    scoped.unlock();  // not locked: nothing happens
    EXPECT_EQ(m->unlock(), 0);
    scoped.lock(0);
    scoped.lock(0);  // already locked by this holder: no second level
    EXPECT_TRUE(locked_elsewhere(m));
  }
  EXPECT_FALSE(locked_elsewhere(m));
  EXPECT_EQ(m->ref_count(), 1);
  m->release();
}

TEST(ZYL_mutex_test, failed_lock_leaves_it_unlocked) {
  auto* m = new ZYL_win32_mutex();
  {
    ZYL_mutex scoped(m);
    scoped.unlock();
    std::thread other([&] {
      m->lock(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    other.join();  // ended holding it: the next lock fails as abandoned
    EXPECT_THROW(scoped.lock(0), ZYL_exception);
  }  // the destructor does not unlock what it never locked
  EXPECT_FALSE(locked_elsewhere(m));
  m->release();
}

TEST(ZYL_mutex_test, null_mutex_does_nothing) {
  ZYL_mutex scoped(nullptr);
  scoped.lock(0);
  scoped.unlock();
}

}  // namespace
