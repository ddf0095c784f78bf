/*
 * Exercises host events through their public calls: creation with a reset mode, state and name,
 * setting and resetting, waiting for any or all of several, and closing. Most checks use a wait
 * with limit 0 as a probe, which also takes the signal of an automatic event, so the order of the
 * probes is part of each test. Tests with threads sleep briefly to let a wait begin, then signal
 * it and join before reading its result. The fixture closes the events made through it; the tests
 * outside it close their own.
 */
#include "host/host_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/timing.h"

namespace {

// Events closed at the end of each test.
class host_event_test : public ::testing::Test {
 protected:
  // Each event returned is recorded for TearDown, so a test that closes one itself must take it
  // out of made_. A null result is returned but not recorded.
  host_event* make(bool manual, bool set = false, const char* name = nullptr,
                   host_event_outcome* outcome = nullptr) {
    host_event* e = host_event_create(manual, set, name, outcome);
    if (e) made_.push_back(e);
    return e;
  }
  void TearDown() override {
    for (host_event* e : made_) host_event_close(e);
  }
  // On an automatic event a ready result uses up the signal: a second call right after it times
  // out.
  static host_wait_status wait_one(host_event* e, uint32_t ms) {
    return host_event_wait(&e, 1, false, ms).status;
  }
  std::vector<host_event*> made_;
};

TEST_F(host_event_test, reset_modes_and_initial_state) {
  host_event* manual = make(true, true);
  host_event* automatic = make(false, true);
  ASSERT_TRUE(manual && automatic);
  EXPECT_EQ(wait_one(manual, 0), host_wait_status::ready);
  // The second wait tells the modes apart: the manual event is still set, while the automatic one
  // below was used up by its first wait.
  EXPECT_EQ(wait_one(manual, 0), host_wait_status::ready);
  EXPECT_EQ(wait_one(automatic, 0), host_wait_status::ready);
  EXPECT_EQ(wait_one(automatic, 0), host_wait_status::timeout);
  EXPECT_TRUE(host_event_reset(manual));
  EXPECT_EQ(wait_one(manual, 0), host_wait_status::timeout);
  EXPECT_TRUE(host_event_set(automatic));
  EXPECT_EQ(wait_one(automatic, 0), host_wait_status::ready);
  EXPECT_FALSE(host_event_set(nullptr));
  EXPECT_FALSE(host_event_reset(nullptr));
}

TEST_F(host_event_test, wait_times_out_at_its_limit) {
  host_event* e = make(false);
  ASSERT_NE(e, nullptr);
  const long long baseline = sleep_baseline_ms(200);
  const auto start = test_clock::now();
  EXPECT_EQ(wait_one(e, 200), host_wait_status::timeout);
  const long long ms = elapsed_ms(start);
  // Allows the wait to end up to 10 ms early; the upper limit is a multiple of the baseline taken
  // just before.
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, baseline_margin * baseline);  // not a limit read in the wrong unit
}

// Three threads wait on one event; returns how many got through so far
// through `passed` while they run.
struct waiters {
  // The threads hold `this`, so the object must stay where it was built.
  waiters(host_event* e, int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this, e] {
        if (host_event_wait(&e, 1, false, hang_limit_ms).status == host_wait_status::ready) ++passed;
      });
  }
  // Joins before the members go, as the threads still write to `passed`. The event has to stay
  // open until then.
  ~waiters() {
    for (auto& t : threads) t.join();
  }
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
};

TEST_F(host_event_test, automatic_reset_lets_exactly_one_waiter_through_per_set) {
  host_event* e = make(false);
  ASSERT_NE(e, nullptr);
  waiters w(e, 3);
  // Gives the threads time to block, so that the set meets three waiters.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(host_event_set(e));
  ASSERT_TRUE(eventually([&] { return w.passed >= 1; }));
  // Time for a second waiter to slip through, which the exact count of 1 would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(w.passed.load(), 1);
  // Each set is made only after the one before has let its waiter through, so the count goes 1, 2,
  // 3 and no thread is left for the destructor to wait on.
  ASSERT_TRUE(host_event_set(e));
  ASSERT_TRUE(eventually([&] { return w.passed >= 2; }));
  ASSERT_TRUE(host_event_set(e));
  ASSERT_TRUE(eventually([&] { return w.passed >= 3; }));
  EXPECT_EQ(wait_one(e, 0), host_wait_status::timeout);  // each set was taken
}

TEST_F(host_event_test, manual_reset_lets_every_waiter_through) {
  host_event* e = make(true);
  ASSERT_NE(e, nullptr);
  {
    waiters w(e, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(host_event_set(e));
    EXPECT_TRUE(eventually([&] { return w.passed == 3; }));
  }
  EXPECT_EQ(wait_one(e, 0), host_wait_status::ready);
}

TEST_F(host_event_test, wait_for_any_takes_the_lowest_signalled_index) {
  host_event* e[3] = {make(false), make(false), make(true)};
  ASSERT_TRUE(e[0] && e[1] && e[2]);
  EXPECT_EQ(host_event_wait(e, 3, false, 0).status, host_wait_status::timeout);
  // Set in the opposite order to their indices: the answer 1 shows that position decides, not
  // which came first.
  host_event_set(e[2]);
  host_event_set(e[1]);
  host_wait_result r = host_event_wait(e, 3, false, 0);
  EXPECT_EQ(r.status, host_wait_status::ready);
  EXPECT_EQ(r.index, 1u);
  r = host_event_wait(e, 3, false, 0);  // e[1] was taken, e[2] resets manually
  EXPECT_EQ(r.index, 2u);
  // Event 2 is manual and still set, so it is reported again.
  r = host_event_wait(e, 3, false, 0);
  EXPECT_EQ(r.index, 2u);
  // The same event twice is allowed when any one will do.
  host_event* twice[2] = {e[0], e[0]};
  EXPECT_EQ(host_event_wait(twice, 2, false, 0).status, host_wait_status::timeout);
}

TEST_F(host_event_test, blocked_wait_for_any_reports_the_event_that_came) {
  host_event* e[2] = {make(false), make(false)};
  ASSERT_TRUE(e[0] && e[1]);
  // Written by the waiter and read only after join, which orders the two.
  host_wait_result r;
  std::thread waiter([&] { r = host_event_wait(e, 2, false, hang_limit_ms); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host_event_set(e[1]);
  waiter.join();
  EXPECT_EQ(r.status, host_wait_status::ready);
  EXPECT_EQ(r.index, 1u);
  // The blocked wait took the signal as it returned.
  EXPECT_EQ(wait_one(e[1], 0), host_wait_status::timeout);
}

TEST_F(host_event_test, wait_for_all_takes_all_at_once_or_nothing) {
  host_event* e[2] = {make(false), make(false)};
  ASSERT_TRUE(e[0] && e[1]);
  host_event_set(e[0]);
  // The failed wait must not use up e[0], though it was set: the next line can still take it. That
  // take empties e[0], so it is set once more for the blocked case.
  EXPECT_EQ(host_event_wait(e, 2, true, 0).status, host_wait_status::timeout);
  EXPECT_EQ(host_event_wait(e, 1, false, 0).status, host_wait_status::ready);  // e[0] kept
  host_event_set(e[0]);

  std::atomic<bool> done{false};
  host_wait_result r;
  std::thread waiter([&] {
    r = host_event_wait(e, 2, true, hang_limit_ms);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // With only e[0] set, the wait must still be blocked after 100 ms.
  EXPECT_FALSE(done.load());
  host_event_set(e[1]);
  waiter.join();
  EXPECT_EQ(r.status, host_wait_status::ready);
  // A wait for all reports index 0, whichever event completed it.
  EXPECT_EQ(r.index, 0u);
  // Both signals were used up by the one wait.
  EXPECT_EQ(wait_one(e[0], 0), host_wait_status::timeout);
  EXPECT_EQ(wait_one(e[1], 0), host_wait_status::timeout);
}

TEST_F(host_event_test, wait_for_all_leaves_an_event_to_whoever_can_take_it) {
  host_event* e[2] = {make(false), make(false)};
  ASSERT_TRUE(e[0] && e[1]);
  // Two waits compete for e[0]: one needs it together with e[1], the other needs it alone. The
  // first must not hold e[0] back while e[1] is missing.
  host_wait_result all, any;
  std::atomic<bool> all_done{false};
  std::thread wait_all([&] {
    all = host_event_wait(e, 2, true, hang_limit_ms);
    all_done = true;
  });
  std::thread wait_any([&] { any = host_event_wait(e, 1, false, hang_limit_ms); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  host_event_set(e[0]);  // only the wait for e[0] alone can take it
  wait_any.join();
  EXPECT_EQ(any.status, host_wait_status::ready);
  // Now e[1] is set but e[0] has been used up, so the wait for both has one of two, the reverse of
  // before.
  host_event_set(e[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(all_done.load());  // e[0] was taken: not all are signalled
  // Completes the pair, as e[1] has stayed set meanwhile.
  host_event_set(e[0]);
  wait_all.join();
  EXPECT_EQ(all.status, host_wait_status::ready);
}

TEST_F(host_event_test, refused_waits) {
  std::vector<host_event*> many;
  // Makes one more than host_event_wait_max, all manual and set. A wait that is accepted would be
  // ready at once, so `failed` below can only mean that it was refused.
  for (uint32_t i = 0; i <= host_event_wait_max; ++i) many.push_back(make(true, true));
  EXPECT_EQ(host_event_wait(many.data(), host_event_wait_max, false, 0).status,
            host_wait_status::ready);
  EXPECT_EQ(host_event_wait(many.data(), host_event_wait_max, true, 0).status,
            host_wait_status::ready);
  EXPECT_EQ(host_event_wait(many.data(), host_event_wait_max + 1, false, 0).status,
            host_wait_status::failed);
  // Refused outright: a wait for none of the events is not taken as met.
  EXPECT_EQ(host_event_wait(many.data(), 0, false, 0).status, host_wait_status::failed);
  EXPECT_EQ(host_event_wait(nullptr, 1, false, 0).status, host_wait_status::failed);
  host_event* with_null[2] = {many[0], nullptr};
  EXPECT_EQ(host_event_wait(with_null, 2, false, 0).status, host_wait_status::failed);
  // The same pair is accepted when waiting for any; waiting for all refuses it.
  host_event* twice[2] = {many[0], many[0]};
  EXPECT_EQ(host_event_wait(twice, 2, true, 0).status, host_wait_status::failed);
}

TEST_F(host_event_test, a_name_gives_the_same_event_until_its_last_handle_closes) {
  host_event_outcome outcome{};
  host_event* first = make(true, false, "zyl-test-event", &outcome);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(outcome, host_event_outcome::created);
  // Opened with its own mode and state: manual, not signalled.
  host_event* second = host_event_create(false, true, "zyl-test-event", &outcome);
  // Opening gives back the same pointer, yet counts as a further handle. It was not made through
  // make(), so TearDown doesn't know of it and the test closes it below.
  ASSERT_EQ(second, first);
  EXPECT_EQ(outcome, host_event_outcome::opened);
  EXPECT_EQ(wait_one(second, 0), host_wait_status::timeout);
  // Sets through the first handle while the wait goes through the second, showing that they share
  // one state.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host_event_set(first);
  });
  EXPECT_EQ(wait_one(second, hang_limit_ms), host_wait_status::ready);
  setter.join();
  EXPECT_EQ(wait_one(second, 0), host_wait_status::ready);  // manual: still set
  host_event_close(second);
  EXPECT_EQ(wait_one(first, 0), host_wait_status::ready);  // one handle left

  // Names are exact; another name is another event.
  host_event* other = make(false, false, "ZYL-TEST-EVENT", &outcome);
  EXPECT_EQ(outcome, host_event_outcome::created);
  EXPECT_NE(other, first);

  // Closes the last handle of the name. `first` was made first, so it is at the front of made_;
  // left there, TearDown would close it again.
  host_event_close(first);
  made_.erase(made_.begin());
  host_event* fresh = make(false, false, "zyl-test-event", &outcome);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(outcome, host_event_outcome::created);
  // The old event was set when it closed; the new one starts with the state asked for here.
  EXPECT_EQ(wait_one(fresh, 0), host_wait_status::timeout);
}

TEST(host_event_close_test, wait_keeps_a_closed_event_alive) {
  // Later counts are compared with this one, so events open elsewhere don't matter.
  const int open_before = host_event_open_count();
  host_event* e[2] = {host_event_create(false, false, nullptr, nullptr),
                      host_event_create(false, false, nullptr, nullptr)};
  ASSERT_TRUE(e[0] && e[1]);
  host_wait_result r;
  std::thread waiter([&] { r = host_event_wait(e, 2, false, hang_limit_ms); });
  // Closed while the wait holds it (a wait begun after the close would name
  // an event that is gone); the other event then ends the wait.
  EXPECT_TRUE(eventually([] { return host_event_blocked_waits() == 1; }));
  host_event_close(e[0]);
  // The closed event still counts, because the blocked wait holds it.
  EXPECT_EQ(host_event_open_count(), open_before + 2);
  host_event_set(e[1]);
  waiter.join();
  EXPECT_EQ(r.status, host_wait_status::ready);
  EXPECT_EQ(r.index, 1u);
  host_event_close(e[1]);
  // Back to the start only if the end of the wait let go of e[0] and the close above of e[1].
  EXPECT_EQ(host_event_open_count(), open_before);
}

TEST(host_event_seam_test, creation_and_wait_faults) {
  for (host_event_outcome fault : {host_event_outcome::failed, host_event_outcome::name_in_use}) {
    host_event_fail_create(fault);
    // Starts with a value that is not expected, so an outcome left unwritten would fail the check.
    host_event_outcome outcome = host_event_outcome::created;
    EXPECT_EQ(host_event_create(true, true, "x", &outcome), nullptr);
    EXPECT_EQ(outcome, fault);
  }
  // Passing `created` ends the forced failures, and the next creation succeeds.
  host_event_fail_create(host_event_outcome::created);
  host_event* e = host_event_create(true, true, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  // The event is manual and set, so without this switch the wait would be ready, as it is once the
  // switch is off again.
  host_event_fail_waits(true);
  EXPECT_EQ(host_event_wait(&e, 1, false, 0).status, host_wait_status::failed);
  host_event_fail_waits(false);
  EXPECT_EQ(host_event_wait(&e, 1, false, 0).status, host_wait_status::ready);
  host_event_close(e);
}

}  // namespace
