#include "platform/ZYL_win32_thread_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "host/host_event.h"
#include "platform/ZYL_win32_event.h"
#include "platform_test_support.h"

namespace {

class thread_manager_test : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ZYL_win32_event* e : events_) e->release();
    tm_->release();
  }
  // A created, unsignalled automatic-reset event.
  ZYL_win32_event* event(bool manual = false) {
    // Listed before create is called, so that TearDown releases it even if create throws.
    events_.push_back(new ZYL_win32_event());
    events_.back()->create(manual, false, nullptr);
    return events_.back();
  }
  std::vector<ZYL_win32_event*> events_;
  ZYL_win32_thread_manager* tm_ = new ZYL_win32_thread_manager();
};

// An address that belongs to no event and is only compared: if it is still there after a call, the
// output was not written.
ZYLi_event* const sentinel = reinterpret_cast<ZYLi_event*>(0x10);

TEST_F(thread_manager_test, wait_for_events_results) {
  ZYLi_event* two[2] = {event(), event()};
  ZYLi_event* signalled = sentinel;
  EXPECT_EQ(tm_->wait_for_events(2, two, 0, false, &signalled), 1);
  EXPECT_EQ(signalled, sentinel);

  two[1]->set();
  EXPECT_EQ(tm_->wait_for_events(2, two, 0, false, &signalled), 0);
  EXPECT_EQ(signalled, two[1]);

  two[0]->set();
  two[1]->set();
  // With both set, the lower index wins and only that event is consumed, so the next wait still
  // finds two[1].
  EXPECT_EQ(tm_->wait_for_events(2, two, 0, false, &signalled), 0);
  EXPECT_EQ(signalled, two[0]);
  EXPECT_EQ(tm_->wait_for_events(2, two, 0, false, &signalled), 0);
  EXPECT_EQ(signalled, two[1]);

  two[0]->set();
  two[1]->set();
  EXPECT_EQ(tm_->wait_for_events(2, two, 0, true, &signalled), 0);
  // When all events are waited for, no single one ended the wait, so the output becomes null.
  EXPECT_EQ(signalled, nullptr);
  EXPECT_EQ(tm_->wait_for_events(2, two, 0, false, &signalled), 1);  // both taken
}

TEST_F(thread_manager_test, wait_for_events_refusals) {
  std::vector<ZYLi_event*> many;
  // Manual reset keeps many[0] signalled for the whole test, so each later result of 2 comes from
  // the refusal and not from an unset event.
  for (int i = 0; i < 65; ++i) many.push_back(event(true));
  many[0]->set();
  ZYLi_event* signalled = sentinel;
  EXPECT_EQ(tm_->wait_for_events(64, many.data(), 0, false, &signalled), 0);
  signalled = sentinel;
  // 64 events are the most that one wait accepts; the 65th makes it fail without looking at
  // many[0].
  EXPECT_EQ(tm_->wait_for_events(65, many.data(), 0, false, &signalled), 2);
  EXPECT_EQ(signalled, sentinel);
  expect_zyl_throw<ZYL_thread_exception>(
      [&] { tm_->wait_for_events(0, many.data(), 0, false, &signalled); }, ZYL_E_THREAD,
      "Failed to wait for multiple events, number of events passed is < 1");

  auto* never_created = new ZYL_win32_event();
  ZYLi_event* mixed[2] = {many[0], never_created};
  EXPECT_EQ(tm_->wait_for_events(2, mixed, 0, false, &signalled), 2);
  never_created->release();
  ZYLi_event* with_null[2] = {many[0], nullptr};
  EXPECT_EQ(tm_->wait_for_events(2, with_null, 0, false, &signalled), 2);
  EXPECT_EQ(tm_->wait_for_events(1, nullptr, 0, false, &signalled), 2);
  EXPECT_EQ(tm_->wait_for_event(nullptr, 0), 2);

  host_event_fail_waits(true);
  EXPECT_EQ(tm_->wait_for_event(many[0], 0), 2);
  EXPECT_EQ(tm_->wait_for_events(1, many.data(), 0, false, &signalled), 2);
  host_event_fail_waits(false);
  EXPECT_EQ(signalled, sentinel);
}

TEST_F(thread_manager_test, waits_end_when_an_event_comes_or_time_runs_out) {
  ZYLi_event* two[2] = {event(), event(true)};
  const auto start = test_clock::now();
  EXPECT_EQ(tm_->wait_for_event(two[0], 200), 1);
  EXPECT_GE(elapsed_ms(start), 190);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    two[1]->set();
  });
  ZYLi_event* signalled = nullptr;
  EXPECT_EQ(tm_->wait_for_events(2, two, hang_limit_ms, false, &signalled), 0);
  setter.join();
  EXPECT_EQ(signalled, two[1]);
}

TEST_F(thread_manager_test, sleep_sleeps) {
  const auto start = test_clock::now();
  tm_->sleep(100);
  EXPECT_GE(elapsed_ms(start), 95);
}

}  // namespace
