/*
 * Drives threads through a handle: creating, waiting, reading the exit code, counted suspending
 * and resuming, and closing. Small routines serve as thread bodies and mostly get a pointer to
 * state on the test's stack, through which the test sees progress or lets them finish. That state
 * must outlive the thread, so a test lets its thread end before it returns. Distinct exit codes
 * show which path a routine took. Suspension is judged from outside, by a counter that stands
 * still or a wait that times out.
 */
#include "host/host_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "host/host_clock.h"
#include "host/host_event.h"
#include "host/host_mutex.h"
#include "support/timing.h"

namespace {

// A routine that counts until told to stop, sleeping a little each round.
struct counting {
  // Atomic, because the test reads the count and sets the stop flag while the routine runs.
  std::atomic<long> count{0};
  std::atomic<bool> stop{false};
  static uint32_t run(void* p) noexcept {
    auto* self = static_cast<counting*>(p);
    while (!self->stop) {
      ++self->count;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 5;
  }
};

uint32_t exit_code_of(host_thread* t) {
  uint32_t code = 0;
  EXPECT_TRUE(host_thread_exit_code(t, &code));
  return code;
}

TEST(host_thread_test, still_active_while_running_then_the_result) {
  counting c;
  host_thread* t = host_thread_create(0, counting::run, &c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(exit_code_of(t), host_thread_still_active);
  EXPECT_EQ(host_thread_wait(t, 0), host_wait_status::timeout);
  const auto start = test_clock::now();
  EXPECT_EQ(host_thread_wait(t, 200), host_wait_status::timeout);
  EXPECT_GE(elapsed_ms(start), 190);
  c.stop = true;
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  // Waiting does not use up the end of the thread: a second wait, even with no time to spare, is
  // ready again.
  EXPECT_EQ(host_thread_wait(t, 0), host_wait_status::ready);
  EXPECT_EQ(exit_code_of(t), 5u);
  host_thread_close(t);
}

TEST(host_thread_test, suspend_stops_progress_and_resume_restarts_it) {
  counting c;
  host_thread* t = host_thread_create(0, counting::run, &c);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(eventually([&] { return c.count > 0; }));
  // Suspend and resume both return the count from before the call. Here the suspends give 0 and 1,
  // and the resumes further down 2, 1 and then 0, which means there was nothing to resume.
  EXPECT_EQ(host_thread_suspend(t), 0u);
  EXPECT_EQ(host_thread_suspend(t), 1u);
  // The suspension lands at the thread's next sleep at the latest: one
  // more round may finish, no second one.
  const long suspended_at = c.count;
  // Long against the routine's 1 ms rounds: a thread that was not really suspended would add many
  // rounds in this time, far beyond the one allowed.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const long parked_at = c.count;
  EXPECT_LE(parked_at, suspended_at + 1);
  EXPECT_EQ(host_thread_resume(t), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.count.load(), parked_at);  // still suspended once
  EXPECT_EQ(host_thread_resume(t), 1u);
  EXPECT_TRUE(eventually([&] { return c.count > parked_at; }));
  EXPECT_EQ(host_thread_resume(t), 0u);  // not suspended
  c.stop = true;
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  // An ended thread cannot be suspended, which counts as a failure, while resuming it just reports
  // a count of 0.
  EXPECT_EQ(host_thread_suspend(t), host_thread_count_failed);  // ended
  EXPECT_EQ(host_thread_resume(t), 0u);
  host_thread_close(t);
}

TEST(host_thread_test, suspend_count_has_a_ceiling) {
  counting c;
  host_thread* t = host_thread_create(0, counting::run, &c);
  ASSERT_NE(t, nullptr);
  for (uint32_t i = 0; i < host_thread_max_suspend; ++i) ASSERT_EQ(host_thread_suspend(t), i);
  // The refused call must leave the count alone. The loop below starts from the maximum and would
  // be off by one if this call had raised it.
  EXPECT_EQ(host_thread_suspend(t), host_thread_count_failed);
  for (uint32_t i = host_thread_max_suspend; i > 0; --i) ASSERT_EQ(host_thread_resume(t), i);
  c.stop = true;
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  host_thread_close(t);
}

// A thread that waits on an event, then ends.
struct gated {
  host_event* gate = host_event_create(true, false, nullptr, nullptr);
  ~gated() { host_event_close(gate); }
  static uint32_t run(void* p) noexcept {
    auto* self = static_cast<gated*>(p);
    return host_event_wait(&self->gate, 1, false, host_wait_forever).status ==
                   host_wait_status::ready
               ? 3
               : 4;
  }
};

// The gate opens while the thread is suspended inside its wait. The thread must neither end nor
// show an exit code until it is resumed, and then the wait must still report ready, which gives
// exit code 3 and not 4.
TEST(host_thread_test, thread_suspended_in_a_wait_does_not_end_until_resumed) {
  gated g;
  ASSERT_NE(g.gate, nullptr);
  host_thread* t = host_thread_create(0, gated::run, &g);
  ASSERT_NE(t, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host_thread_suspend(t), 0u);
  host_event_set(g.gate);
  EXPECT_EQ(host_thread_wait(t, 300), host_wait_status::timeout);
  EXPECT_EQ(exit_code_of(t), host_thread_still_active);
  EXPECT_EQ(host_thread_resume(t), 1u);
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  EXPECT_EQ(exit_code_of(t), 3u);  // the wait itself was not disturbed
  host_thread_close(t);
}

// A thread suspended while it waits takes nothing it waits for: an event set
// or a mutex let go meanwhile goes to whoever else asks, and the suspended
// thread competes again only once it is resumed.
struct waits_for_event {
  // With false as the first argument a successful wait uses the event up, so one set lets one
  // waiter through. The test below relies on this to tell who took it.
  host_event* event = host_event_create(false, false, nullptr, nullptr);
  ~waits_for_event() { host_event_close(event); }
  static uint32_t run(void* p) noexcept {
    auto* self = static_cast<waits_for_event*>(p);
    return host_event_wait(&self->event, 1, false, host_wait_forever).status ==
                   host_wait_status::ready
               ? 3
               : 4;
  }
};

TEST(host_thread_test, suspended_waiter_leaves_the_event_to_others) {
  waits_for_event w;
  ASSERT_NE(w.event, nullptr);
  host_thread* t = host_thread_create(0, waits_for_event::run, &w);
  ASSERT_NE(t, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host_thread_suspend(t), 0u);
  host_event_set(w.event);
  // Gives a waiter that wrongly kept running the chance to take the event first. The wait below
  // would then time out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host_event_wait(&w.event, 1, false, 0).status, host_wait_status::ready);
  EXPECT_EQ(host_thread_resume(t), 1u);
  // The test's own wait took the first set, so the resumed thread finds nothing and goes on
  // waiting.
  EXPECT_EQ(host_thread_wait(t, 100), host_wait_status::timeout);  // still waiting
  // Set while suspended and still set at the resumption: taken then.
  EXPECT_EQ(host_thread_suspend(t), 0u);
  host_event_set(w.event);
  EXPECT_EQ(host_thread_wait(t, 100), host_wait_status::timeout);
  EXPECT_EQ(host_thread_resume(t), 1u);
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  EXPECT_EQ(exit_code_of(t), 3u);
  // Times out because the thread took the second set when it was resumed. A ready status here
  // would mean that it ended without using the event up.
  EXPECT_EQ(host_event_wait(&w.event, 1, false, 0).status, host_wait_status::timeout);
  host_thread_close(t);
}

uint32_t lock_forever(void* m) noexcept {
  const bool got = host_mutex_lock(static_cast<host_mutex*>(m), host_wait_forever) ==
                   host_wait_status::ready;
  // Lets go before ending, so the mutex is not left abandoned.
  host_mutex_unlock(static_cast<host_mutex*>(m));
  return got ? 1 : 0;
}

TEST(host_thread_test, suspended_waiter_leaves_the_mutex_to_others) {
  host_mutex* m = host_mutex_create();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(host_mutex_lock(m, 0), host_wait_status::ready);
  host_thread* t = host_thread_create(0, lock_forever, m);
  ASSERT_NE(t, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host_thread_suspend(t), 0u);
  EXPECT_TRUE(host_mutex_unlock(m));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Runs on a thread of its own and tries without waiting, so it succeeds only if the suspended
  // waiter did not become the owner when the mutex was let go.
  std::thread([&] {
    EXPECT_EQ(host_mutex_lock(m, 0), host_wait_status::ready);
    host_mutex_unlock(m);
  }).join();
  EXPECT_EQ(host_thread_resume(t), 1u);
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  // Shows that the waiter, once resumed, got the mutex normally.
  EXPECT_EQ(exit_code_of(t), 1u);
  host_thread_close(t);
  host_mutex_close(m);
}

// Blocking calls survive being suspended and resumed many times.
struct sleeper {
  static uint32_t run(void*) noexcept {
    host_sleep(300);
    return 9;
  }
};

TEST(host_thread_test, blocking_calls_survive_suspension) {
  host_thread* t = host_thread_create(0, sleeper::run, nullptr);
  ASSERT_NE(t, nullptr);
  const auto start = test_clock::now();
  // Cuts into the 300 ms sleep up to 20 times. A sleep that gave up at the first interruption
  // would end far too early and fail the 290 ms bound below.
  for (int i = 0; i < 20; ++i) {
    // A failed suspend added nothing to the count, so there is no resume to match it.
    if (host_thread_suspend(t) == host_thread_count_failed) break;  // already ended
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    host_thread_resume(t);
  }
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  EXPECT_GE(elapsed_ms(start), 290);
  EXPECT_EQ(exit_code_of(t), 9u);
  host_thread_close(t);
}

// A thread that suspends itself is told so inside the host lock: it must
// park only once it has let go of the lock, or no resume could get in.
// The argument is where the thread finds its own handle.
uint32_t suspend_self(void* p) noexcept {
  auto* handle = static_cast<std::atomic<host_thread*>*>(p);
  host_thread* self = nullptr;
  while (!(self = handle->load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The call comes back only after a resume and then returns the earlier count, 0, which makes the
  // exit code 11.
  return host_thread_suspend(self) == 0 ? 11 : 12;
}

TEST(host_thread_test, thread_can_suspend_itself) {
  std::atomic<host_thread*> handle{nullptr};
  host_thread* t = host_thread_create(0, suspend_self, &handle);
  ASSERT_NE(t, nullptr);
  // The thread may already be running before create returns, so it polls this variable until the
  // handle appears.
  handle = t;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(exit_code_of(t), host_thread_still_active);
  // Tries again because the thread may not have reached its own suspend yet. Until it does, resume
  // returns 0 and changes nothing.
  ASSERT_TRUE(eventually([&] { return host_thread_resume(t) == 1; }));
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  EXPECT_EQ(exit_code_of(t), 11u);
  host_thread_close(t);
}

TEST(host_thread_test, closed_handle_leaves_the_thread_running) {
  const int open_before = host_thread_open_count();
  counting c;
  host_thread* t = host_thread_create(0, counting::run, &c);
  ASSERT_NE(t, nullptr);
  host_thread_close(t);
  // Read after the close, so further growth proves that the thread outlived its handle.
  const long seen = c.count;
  EXPECT_TRUE(eventually([&] { return c.count > seen; }));
  c.stop = true;
  // No handle is left to wait on, so the open count has to show the end of the thread. Only then
  // may `c` go out of scope, since the routine reads it until it stops.
  EXPECT_TRUE(eventually([&] { return host_thread_open_count() == open_before; }));
}

uint32_t stack_size_of_self(void*) noexcept {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  // Whole MiB: 64 << 20 bytes give 64, and less than 1 MiB gives 0, which is also the result when
  // the attributes cannot be read.
  return static_cast<uint32_t>(size >> 20);
}

TEST(host_thread_test, stack_size_only_grows_the_stack) {
  for (uint32_t asked : {0u, 4096u, 64u << 20}) {
    host_thread* t = host_thread_create(asked, stack_size_of_self, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
    // A request of 0 or 4096 bytes must still end up with at least 1 MiB, so a small number does
    // not shrink the stack. Asking for 64 MiB must give no less than that.
    EXPECT_GE(exit_code_of(t), asked == (64u << 20) ? 64u : 1u) << asked;
    host_thread_close(t);
  }
}

TEST(host_thread_seam_test, faults) {
  host_thread_faults f;
  f.refuse_create = true;
  host_thread_set_faults(f);
  counting c;
  EXPECT_EQ(host_thread_create(0, counting::run, &c), nullptr);
  host_thread_set_faults(host_thread_faults{});
  host_thread* t = host_thread_create(0, counting::run, &c);
  ASSERT_NE(t, nullptr);
  f = host_thread_faults{};
  // Set only after the thread was created, so these calls fail on a live thread that would
  // otherwise answer them.
  f.fail_suspend = f.fail_resume = f.fail_wait = f.fail_exit_code = true;
  host_thread_set_faults(f);
  uint32_t code = 0;
  EXPECT_EQ(host_thread_suspend(t), host_thread_count_failed);
  EXPECT_EQ(host_thread_resume(t), host_thread_count_failed);
  EXPECT_EQ(host_thread_wait(t, 0), host_wait_status::failed);
  EXPECT_FALSE(host_thread_exit_code(t, &code));
  // Clears the faults before the final wait. With fail_wait still set it would return at once, and
  // `c` could be destroyed under a running thread.
  host_thread_set_faults(host_thread_faults{});
  c.stop = true;
  EXPECT_EQ(host_thread_wait(t, host_wait_forever), host_wait_status::ready);
  host_thread_close(t);
  EXPECT_EQ(host_thread_create(0, nullptr, nullptr), nullptr);
}

}  // namespace
