#include "platform/ZYL_win32_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/host_event.h"
#include "platform/ZYL_win32_thread_manager.h"
#include "platform_test_support.h"

namespace {

class win32_event_test : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ZYL_win32_event* e : {a_, b_}) e->release();
    tm_->release();
  }
  // Returns 0 when the event was signalled, 1 when time ran out and 2 when the wait could not be
  // made.
  int wait(ZYLi_event* e, uint32_t ms) { return tm_->wait_for_event(e, ms); }
  ZYL_win32_event* a_ = new ZYL_win32_event();
  ZYL_win32_event* b_ = new ZYL_win32_event();
  ZYL_win32_thread_manager* tm_ = new ZYL_win32_thread_manager();
};

TEST_F(win32_event_test, nothing_works_before_create) {
  EXPECT_EQ(a_->handle(), nullptr);
  expect_zyl_throw<ZYL_event_exception>([&] { a_->set(); }, ZYL_E_EVENT,
                                        "Event is NULL try calling create first");
  expect_zyl_throw<ZYL_event_exception>([&] { a_->reset(); }, ZYL_E_EVENT,
                                        "Event is NULL try calling create first");
  EXPECT_EQ(wait(a_, 0), 2);
}

TEST_F(win32_event_test, reset_modes) {
  ZYL_handle h = a_->create(true, true, nullptr);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(a_->handle(), h);
  b_->create(false, true, nullptr);
  // A manual-reset event stays signalled through both waits, while the automatic one is used up by
  // its first, giving 0 and then 1.
  EXPECT_EQ(wait(a_, 0), 0);
  EXPECT_EQ(wait(a_, 0), 0);
  EXPECT_EQ(wait(b_, 0), 0);
  EXPECT_EQ(wait(b_, 0), 1);
  EXPECT_NE(a_->reset(), 0);
  EXPECT_EQ(wait(a_, 0), 1);
  EXPECT_NE(b_->set(), 0);
  EXPECT_EQ(wait(b_, 0), 0);
}

TEST_F(win32_event_test, second_create_replaces_the_event) {
  a_->create(true, true, nullptr);
  a_->create(false, false, nullptr);
  EXPECT_EQ(wait(a_, 0), 1);
  a_->set();
  EXPECT_EQ(wait(a_, 0), 0);
  EXPECT_EQ(wait(a_, 0), 1);  // automatic now
}

TEST_F(win32_event_test, same_name_shares_one_event) {
  ZYL_handle first = a_->create(true, false, "zyl-platform-test");
  ZYL_handle second = b_->create(false, true, "zyl-platform-test");
  EXPECT_EQ(first, second);
  EXPECT_EQ(wait(b_, 0), 1);  // the first's state and mode
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a_->set();
  });
  EXPECT_EQ(wait(b_, hang_limit_ms), 0);
  setter.join();
  EXPECT_EQ(wait(b_, 0), 0);
}

TEST_F(win32_event_test, failed_create_leaves_no_event) {
  // Starts from a working event, so that the null handle below shows a failed create also drops
  // the earlier one.
  a_->create(true, true, nullptr);
  struct {
    host_event_outcome fault;
    const char* message;
  } const cases[] = {
      {host_event_outcome::failed, "Failed to create event"},
      {host_event_outcome::name_in_use, "An event with this name already exists"},
  };
  for (const auto& c : cases) {
    host_event_fail_create(c.fault);
    expect_zyl_throw<ZYL_event_exception>([&] { a_->create(true, false, "n"); }, ZYL_E_EVENT,
                                          c.message);
    EXPECT_EQ(a_->handle(), nullptr);
  }
  host_event_fail_create(host_event_outcome::created);
  EXPECT_NE(a_->create(false, false, nullptr), nullptr);
}

}  // namespace
