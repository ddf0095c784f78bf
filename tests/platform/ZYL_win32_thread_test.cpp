/*
 * Drives thread objects through their life: creation, start, suspend and resume, waiting, exit
 * code and release. Most tests run a loop that counts until a flag stops it, so progress can be
 * watched from outside, and reference counts show who still holds the runnable and the manager. A
 * thread object takes its references when it is made, before any start. The fixture's clean-up
 * does not wait, so a test that starts a thread must also bring it to its end.
 */
#include "platform/ZYL_win32_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/host_thread.h"
#include "platform/ZYL_win32_thread_manager.h"
#include "platform_test_support.h"

namespace {

// A runnable that counts until told to stop.
struct counting_work {
  std::atomic<long> count{0};
  std::atomic<bool> stop{false};
  // Not atomic, so it may be changed only while no thread is running the body.
  uint32_t result = 7;
  test_runnable* make() {
    // The body captures this object by pointer, which must therefore outlive the thread that runs
    // it.
    return new test_runnable([this](ZYLi_thread_manager* tm) {
      while (!stop) {
        ++count;
        tm->sleep(1);
      }
      return result;
    });
  }
};

class win32_thread_test : public ::testing::Test {
 protected:
  void TearDown() override {
    if (t_) t_->release();
    if (r_) r_->release();
    tm_->release();
  }
  void make_thread(test_runnable* r) {
    r_ = r;
    t_ = tm_->create_thread(r_, 0);
  }
  ZYL_win32_thread_manager* tm_ = new ZYL_win32_thread_manager();
  test_runnable* r_ = nullptr;
  ZYLi_thread* t_ = nullptr;
  counting_work work_;
};

TEST_F(win32_thread_test, null_runnable_is_refused) {
  expect_zyl_throw<ZYL_invalid_parameter_exception>([&] { tm_->create_thread(nullptr, 0); },
                                                    ZYL_E_INVALID_PARAMETER,
                                                    "thread_manager/runnable");
  EXPECT_EQ(tm_->ref_count(), 1);
  auto* r = new test_runnable([](ZYLi_thread_manager*) { return 0u; });
  // The constructor refuses a missing manager too, and the count of 1 shows that it keeps no
  // reference to the valid runnable.
  EXPECT_THROW(ZYL_win32_thread(nullptr, 0, r), ZYL_invalid_parameter_exception);
  EXPECT_EQ(r->ref_count(), 1);
  r->release();
}

TEST_F(win32_thread_test, never_started) {
  make_thread(work_.make());
  EXPECT_EQ(r_->ref_count(), 2);
  EXPECT_EQ(tm_->ref_count(), 2);
  EXPECT_FALSE(t_->is_running());
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list.
  for (auto call : {+[](ZYLi_thread* t) { t->suspend(); }, +[](ZYLi_thread* t) { t->resume(); },
                    +[](ZYLi_thread* t) { t->wait(0); }})
    expect_zyl_throw<ZYL_thread_exception>([&] { call(t_); }, ZYL_E_THREAD, "Handle is invalid");
  expect_zyl_throw<ZYL_thread_exception>([&] { t_->exit_code(); }, ZYL_E_THREAD,
                                         "Invalid thread handle");
  ZYLi_runnable* r = t_->runnable();
  EXPECT_EQ(r, r_);
  // The getter adds a reference for its caller: the test's, the thread's and this one make 3.
  EXPECT_EQ(r_->ref_count(), 3);
  r->release();
}

TEST_F(win32_thread_test, runs_once_with_exit_code_259_until_it_ends) {
  make_thread(work_.make());
  t_->start();
  EXPECT_TRUE(t_->is_running());
  t_->start();  // running: nothing happens
  EXPECT_EQ(t_->exit_code(), 259u);
  // Running out of time is reported by the same exception as a failed wait, not by a return value.
  expect_zyl_throw<ZYL_thread_exception>([&] { t_->wait(0); }, ZYL_E_THREAD,
                                         "Failed to wait for thread");
  const auto start = test_clock::now();
  EXPECT_THROW(t_->wait(200), ZYL_thread_exception);
  EXPECT_GE(elapsed_ms(start), 190);
  EXPECT_TRUE(t_->is_running());
  work_.stop = true;
  t_->wait(ZYL_WAIT_FOREVER);
  EXPECT_FALSE(t_->is_running());
  EXPECT_EQ(t_->exit_code(), 7u);
  EXPECT_EQ(r_->runs.load(), 1);
  t_->wait(0);
}

TEST_F(win32_thread_test, suspend_stops_progress_and_resume_restarts_it) {
  make_thread(work_.make());
  t_->start();
  // Makes sure the body is already in its loop before it is suspended.
  ASSERT_TRUE(eventually([&] { return work_.count > 0; }));
  // Both calls return the suspend count from before the call: suspending gives 0 then 1, and the
  // resumes below give 2, 1 and 0. The thread moves again only once the count falls from 1 to 0,
  // and resuming a thread that is not suspended does no harm.
  EXPECT_EQ(t_->suspend(), 0u);
  EXPECT_EQ(t_->suspend(), 1u);
  t_->start();  // suspended counts as running: nothing happens
  EXPECT_TRUE(t_->is_running());
  // It parks at its next sleep at the latest: one more round at most.
  const long suspended_at = work_.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const long parked_at = work_.count;
  EXPECT_LE(parked_at, suspended_at + 1);
  EXPECT_EQ(t_->resume(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(work_.count.load(), parked_at);  // still suspended once
  EXPECT_EQ(t_->resume(), 1u);
  EXPECT_TRUE(eventually([&] { return work_.count > parked_at; }));
  EXPECT_EQ(t_->resume(), 0u);
  // Set after the last resume, since a parked thread would never see the flag and the unlimited
  // wait would hang.
  work_.stop = true;
  t_->wait(ZYL_WAIT_FOREVER);
  EXPECT_EQ(r_->runs.load(), 1);
}

TEST_F(win32_thread_test, throwing_runnable_dies_with_a_line_on_stderr) {
  struct {
    std::function<uint32_t(ZYLi_thread_manager*)> body;
    const char* line;
  } const cases[] = {
      {[](ZYLi_thread_manager*) -> uint32_t { throw std::runtime_error("disk on fire"); },
       "Thread died unexpectedly with exception: disk on fire\n"},
      {[](ZYLi_thread_manager*) -> uint32_t {
         throw ZYL_event_exception("Failed to create event", ZYL_E_EVENT);
       },
       "Thread died unexpectedly with exception: [0xCC000002] Failed to create event\n"},
      {[](ZYLi_thread_manager*) -> uint32_t { throw 42; }, "Thread died unexpectedly\n"},
  };
  for (const auto& c : cases) {
    auto* r = new test_runnable(c.body);
    ZYLi_thread* t = tm_->create_thread(r, 0);
    // Capture starts before the thread does and is read after the wait, so the line written by the
    // dying thread falls in between.
    testing::internal::CaptureStderr();
    t->start();
    t->wait(ZYL_WAIT_FOREVER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(t->is_running());
    // The same code as a runnable that returns 0, so the exit code alone does not reveal the
    // exception.
    EXPECT_EQ(t->exit_code(), 0u);
    t->release();
    EXPECT_EQ(r->ref_count(), 1);
    r->release();
  }
}

TEST_F(win32_thread_test, releasing_a_finished_thread_gives_back_its_references) {
  make_thread(work_.make());
  work_.stop = true;
  t_->start();
  t_->wait(ZYL_WAIT_FOREVER);
  // The end of the run does not drop these references; the thread object holds them until it is
  // released.
  EXPECT_EQ(r_->ref_count(), 2);
  EXPECT_EQ(tm_->ref_count(), 2);
  t_->release();
  t_ = nullptr;
  EXPECT_EQ(r_->ref_count(), 1);
  EXPECT_EQ(tm_->ref_count(), 1);
}

TEST_F(win32_thread_test, is_running_false_means_the_references_can_go) {
  make_thread(work_.make());
  t_->start();
  work_.stop = true;
  // Polls instead of calling wait. Once this turns false, the running side must have let go of its
  // own references, or the counts below would not be 1 straight after the release.
  ASSERT_TRUE(eventually([&] { return !t_->is_running(); }));
  t_->release();
  t_ = nullptr;
  EXPECT_EQ(r_->ref_count(), 1);
  EXPECT_EQ(tm_->ref_count(), 1);
}

// The last reference may go while the thread still runs: the thread keeps
// the runnable and the manager until it has finished with them.
TEST_F(win32_thread_test, released_while_running_finishes_safely) {
  std::atomic<bool> go{false};
  make_thread(new test_runnable([&](ZYLi_thread_manager* tm) {
    while (!go) tm->sleep(1);
    return 1u;
  }));
  t_->start();
  t_->release();
  t_ = nullptr;
  EXPECT_EQ(r_->ref_count(), 2);
  go = true;
  // Both counts must fall to 1 before the test returns, because the body reads the local flag by
  // reference.
  EXPECT_TRUE(eventually([&] { return r_->ref_count() == 1 && tm_->ref_count() == 1; }));
}

TEST_F(win32_thread_test, second_start_after_the_end_runs_again) {
  // With the flag set beforehand the loop is skipped, and each run returns its result at once.
  work_.stop = true;
  make_thread(work_.make());
  t_->start();
  t_->wait(ZYL_WAIT_FOREVER);
  work_.result = 8;
  t_->start();
  t_->wait(ZYL_WAIT_FOREVER);
  EXPECT_EQ(r_->runs.load(), 2);
  EXPECT_EQ(t_->exit_code(), 8u);
  EXPECT_FALSE(t_->is_running());
}

TEST_F(win32_thread_test, system_failures) {
  make_thread(work_.make());
  host_thread_faults f;
  f.refuse_create = true;
  host_thread_set_faults(f);
  expect_zyl_throw<ZYL_thread_exception>([&] { t_->start(); }, ZYL_E_THREAD,
                                         "Failed to create thread");
  EXPECT_FALSE(t_->is_running());
  host_thread_set_faults(host_thread_faults{});
  // A refused start leaves the object usable, so the same thread can be started now. It has to be
  // running for the next cases, or the calls would fail on the invalid handle instead of the
  // injected fault.
  t_->start();

  f = host_thread_faults{};
  f.fail_suspend = f.fail_resume = f.fail_wait = f.fail_exit_code = true;
  host_thread_set_faults(f);
  struct {
    void (*call)(ZYLi_thread*);
    const char* message;
  } const cases[] = {
      {[](ZYLi_thread* t) { t->suspend(); }, "Failed to suspend thread"},
      {[](ZYLi_thread* t) { t->resume(); }, "Failed to resume thread"},
      {[](ZYLi_thread* t) { t->wait(ZYL_WAIT_FOREVER); }, "Failed to wait for thread"},
      {[](ZYLi_thread* t) { t->exit_code(); }, "Failed to get exit code"},
  };
  for (const auto& c : cases)
    expect_zyl_throw<ZYL_thread_exception>([&] { c.call(t_); }, ZYL_E_THREAD, c.message);
  // Cleared before the wait, which would otherwise throw while the body still uses work_. That
  // this wait returns also shows that the failed suspend did not park the thread.
  host_thread_set_faults(host_thread_faults{});
  work_.stop = true;
  t_->wait(ZYL_WAIT_FOREVER);
}

}  // namespace
