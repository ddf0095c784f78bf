#include "entropy/ZYL_win32_crypto_entropy.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "ZYLi_rand_source.h"
#include "core/module/ZYL_crypto_dynamic_factory.h"
#include "core/object/ZYL_factory.h"
#include "core/object/ZYL_get_interface.h"
#include "entropy/ZYL_add_entropy_sample.h"
#include "entropy/ZYL_crypto_entropy_buffer.h"
#include "entropy/fake_clock.h"
#include "support/process_entries.h"
#include "support/timing.h"
#include "support/without_packet_capture.h"
#include "entropy_platform.h"
#include "entropy_test_support.h"
#include "fake_processor.h"
#include "host/host_clock.h"
#include "host/host_cpu.h"
#include "host/host_packet_socket.h"
#include "host/host_registry.h"
#include "loopback_traffic.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;



class network_source_test : public ::testing::Test {
 protected:
  void SetUp() override {
    use_threadsafe_death_tests();
    char tmpl[] = "/tmp/zyl-entropy-net-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("ZYL_REGISTRY_ROOT", root_.c_str(), 1);
    ZYL_continuous_test_reset();
    // No collector wait here ends at its limit while the test runs: a stop
    // that works never waits for the limit.
    ZYL_win32_crypto_entropy::wait_limits_for_test(hang_limit_ms, 0);
    platform_ = make_platform_factory();
  }
  void TearDown() override {
    if (source_) {
      source_->stop();
      source_->release();
    }
    // The sockets close on threads of their own after the collector ended.
    host_packet_hold_closes(false);
    EXPECT_TRUE(eventually([] { return host_packet_open_sockets() == 0; }));
    EXPECT_EQ(host_packet_open_events(), 0);
    platform_->release_all();
    platform_->release();
    host_clock_override(nullptr);
    host_cpu_override_rdtsc(nullptr);
    host_packet_set_faults({});
    ZYL_win32_crypto_entropy::wait_limits_for_test(0, 0);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Keeps the source in source_, where TearDown finds it even if an assertion ends the test early.
  // The collector is started by the constructor, so faults and overrides meant for its setup must
  // be in place before this call.
  ZYL_win32_crypto_entropy* make_source() {
    source_ = new ZYL_win32_crypto_entropy(platform_);
    return source_;
  }
  // Phase 1 means that the collector has finished setting up and is waiting. Phase 2, used further
  // down, is reached when it has ended.
  bool collector_waiting() {
    return eventually([&] { return source_->collector_phase_for_test() == 1; });
  }
  // Null once stop has run. A pointer taken earlier stays usable after that, which lets tests read
  // the state and exit code of an ended thread.
  ZYL_interface_ptr<ZYLi_thread> collector() { return ZYL_interface_ptr<ZYLi_thread>(source_->collector_for_test()); }
  // The body of a death test: the child leaves through _exit, past
  // TearDown, so it removes this fixture's registry itself.
  template <class Body>
  [[noreturn]] void in_own_process(Body body) {
    // The directory is removed before the result is returned, since nothing in the child runs
    // after that.
    run_in_own_process([&] {
      const bool ok = body();
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
      return ok;
    });
  }
  // Fills the pool with the performance-counter samples of polls.
  void poll_times(int n) {
    // Asking for zero bytes returns without a wait but still adds a 16-bit sample, so 40 polls
    // leave 80 bytes. A poll also starts a new collector if the last one has ended.
    for (int i = 0; i < n; ++i) source_->get_entropy(0, nullptr, 0, nullptr);
  }

  std::string root_;
  ZYLi_factory* platform_ = nullptr;
  ZYL_win32_crypto_entropy* source_ = nullptr;
};

// A full count comes only before the request's minute is up: past it, the
// request returns what it has.
TEST_F(network_source_test, loopback_traffic_fills_a_request_before_the_time_limit) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  make_source();
  ASSERT_TRUE(collector_waiting());
  EXPECT_GE(source_->collector_sockets_for_test(), 1);
  loopback_sender sender;
  sender.start(500us);
  uint8_t out[32] = {};
  uint32_t produced = 0;
  EXPECT_EQ(source_->get_entropy(32, out, 32, &produced), 32u);
  sender.stop();
  EXPECT_EQ(produced, 32u);
  EXPECT_FALSE(ZYL_in_error_state());
}

// In a network namespace of its own only the test's datagrams arrive: a
// dry pool stays dry until the test sends. The request's checks are a
// minute apart here, as long as its whole wait: only the collector's word
// that bytes arrived can end it with a full count.
TEST_F(network_source_test, a_request_on_a_dry_pool_is_woken_when_bytes_arrive) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  EXPECT_EXIT(in_own_process([&] {
                if (!enter_private_loopback()) CHILD_FAIL("no network namespace of its own");
                ZYL_win32_crypto_entropy::wait_limits_for_test(hang_limit_ms,
                                                               ZYL_win32_crypto_entropy::wait_limit_ms);
                make_source();
                CHILD_CHECK(collector_waiting());
                loopback_sender sender;
                // Down to the last request's own sample, without a wait.
                std::vector<uint8_t> sink(ZYL_crypto_entropy_buffer::ring_size);
                for (uint32_t n; (n = source_->pool_available_for_test()) > 2;)
                  source_->get_entropy(n, sink.data(), n, nullptr);
                std::atomic<long long> sent_at{-1};
                const auto start = clock_type::now();
                std::thread traffic([&] {
                  std::this_thread::sleep_for(50ms);
                  sent_at.store(elapsed_ms(start));
                  sender.send(100);
                });
                uint8_t out[32];
                const uint32_t n = source_->get_entropy(sizeof out, out, sizeof out, nullptr);
                const long long returned_at = elapsed_ms(start);
                traffic.join();
                CHILD_CHECK(n == sizeof out);
                CHILD_CHECK(returned_at >= sent_at.load());
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

// The fake clock turns the minute into 60 sleeps that cost no real time. Their 60000 ticks show
// that each step is 1000 ms.
TEST_F(network_source_test, no_traffic_gives_a_short_count_after_sixty_polls) {
  // The first flag keeps sockets from opening, the second makes the collector's event fail, and
  // the third takes away the interface list.
  host_packet_set_faults({true, false, false});  // no socket at all
  fake_clock::install();
  make_source();
  ASSERT_TRUE(collector_waiting());
  EXPECT_EQ(source_->collector_sockets_for_test(), 0);
  uint8_t out[32];
  uint32_t produced = 0xDEADBEEF;
  // Only the request's own performance-counter sample reached the pool.
  EXPECT_EQ(source_->get_entropy(32, out, 32, &produced), 2u);
  EXPECT_EQ(produced, 2u);
  EXPECT_EQ(fake_clock::sleeps.load(), 60u);
  EXPECT_EQ(fake_clock::ticks.load() - 0xFFFF0000u, 60000u);
}

// A request counts as a poll if it wants zero bytes or has no buffer. Both kinds store 0 in the
// count, whereas the RDRAND source leaves the count alone when the buffer is null.
TEST_F(network_source_test, polls_return_at_once) {
  host_packet_set_faults({true, false, false});  // only the polls' own samples
  fake_clock::install();
  make_source();
  uint8_t out[4] = {1, 2, 3, 4};
  for (uint8_t* p : {static_cast<uint8_t*>(nullptr), out}) {
    uint32_t produced = 0xDEADBEEF;
    EXPECT_EQ(source_->get_entropy(0, p, 4, &produced), 0u);
    EXPECT_EQ(produced, 0u);
  }
  uint32_t produced = 0xDEADBEEF;
  EXPECT_EQ(source_->get_entropy(4, nullptr, 4, &produced), 0u);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(fake_clock::sleeps.load(), 0u);
  EXPECT_EQ(out[0], 1);
  // Each poll added its 2-byte sample.
  EXPECT_EQ(source_->pool_available_for_test(), 6u);
}

TEST_F(network_source_test, full_pool_serves_without_sleeping_and_within_the_buffer) {
  host_packet_set_faults({true, false, false});  // only the polls' own samples
  fake_clock::install();
  make_source();
  // 40 polls leave 80 bytes and the rows take 32 in all, so the pool does not run short.
  poll_times(40);
  struct row {
    // The smaller of the wanted count and the buffer size is served. The second row wants 32 but
    // has room for 8, and it gets 8 without a wait for the rest.
    uint32_t wanted, out_size, result;
  } rows[] = {{16, 16, 16}, {32, 8, 8}, {8, 32, 8}, {4, 0, 0}};
  for (const auto& r : rows) {
    std::vector<uint8_t> buf(r.out_size + 8, 0xCC);
    EXPECT_EQ(source_->get_entropy(r.wanted, buf.data(), r.out_size, nullptr), r.result) << r.wanted;
    for (std::size_t i = r.result; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCC) << r.wanted << " at " << i;
  }
  EXPECT_EQ(fake_clock::sleeps.load(), 0u);
}

// Anything but a four-byte DWORD from 1 to 64 falls back to 16. The bytes {0, 1, 0, 0} read as 256
// and are out of range, {8, 0} is too short, and the last row has acceptable bytes under the wrong
// type.
TEST_F(network_source_test, entropy_per_packet_accepts_a_dword_from_1_to_64) {
  struct row {
    uint32_t type;
    std::vector<uint8_t> data;  // empty type 0: no value at all
    uint32_t want;
  } rows[] = {
      {0, {}, 16},
      {HOST_REG_DWORD, {8, 0, 0, 0}, 8},
      {HOST_REG_DWORD, {1, 0, 0, 0}, 1},
      {HOST_REG_DWORD, {64, 0, 0, 0}, 64},
      {HOST_REG_DWORD, {0, 0, 0, 0}, 16},
      {HOST_REG_DWORD, {65, 0, 0, 0}, 16},
      {HOST_REG_DWORD, {0, 1, 0, 0}, 16},
      {HOST_REG_DWORD, {8, 0}, 16},
      {HOST_REG_SZ, {'8', 0}, 16},
      {HOST_REG_SZ, {8, 0, 0, 0}, 16},
  };
  fake_clock::install();
  for (const auto& r : rows) {
    host_registry_key key;
    ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\Tolvex Kovara\\Fips", false));
    // The row without a value has to come first, because the later rows leave theirs in the key.
    if (r.type) {
      ASSERT_TRUE(key.set_raw(u"EntropyPerPacket", r.type, r.data.data(), r.data.size()));
    }
    ZYL_win32_crypto_entropy* s = new ZYL_win32_crypto_entropy(platform_);
    EXPECT_EQ(s->bits_per_sample(), r.want) << r.type << " " << r.data.size();
    // These sources are not in source_, so TearDown would not stop them.
    s->stop();
    s->release();
  }
}

// The collector waits a minute at a time here: a stop that returns without
// a wait that ran out was the stop event's doing. Without sockets nothing
// else can end the wait.
TEST_F(network_source_test, stop_ends_the_collector_through_its_event) {
  host_packet_set_faults({true, false, false});
  make_source();
  ASSERT_TRUE(collector_waiting());
  ZYL_interface_ptr<ZYLi_thread> first = collector();
  ASSERT_TRUE(first);
  source_->stop();
  EXPECT_EQ(source_->collector_timeouts_for_test(), 0u);
  EXPECT_FALSE(first->is_running());
  EXPECT_EQ(first->exit_code(), 0u);
  EXPECT_FALSE(collector());
  source_->stop();  // nothing left to stop

  // A request after stop starts a new collector.
  fake_clock::install();
  poll_times(1);
  ZYL_interface_ptr<ZYLi_thread> second = collector();
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  EXPECT_TRUE(collector_waiting());
}

// A stop waits for the collector, never for its sockets to close (each
// close waits out the kernel's grace period): with the closes held, the
// stop returns while every socket the collector opened is still open.
TEST_F(network_source_test, stop_does_not_wait_for_the_sockets_to_close) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  make_source();
  ASSERT_TRUE(collector_waiting());
  const int opened = source_->collector_sockets_for_test();
  ASSERT_GE(opened, 1);
  host_packet_hold_closes(true);
  source_->stop();
  EXPECT_EQ(host_packet_open_sockets(), opened);
  EXPECT_TRUE(eventually([&] { return host_packet_held_closes() == opened; }));
}

TEST_F(network_source_test, release_all_of_the_dynamic_factory_ends_the_collector) {
  // A processor that is not Intel gets the network-timing source, also when
  // it offers RDRAND.
  fake_processor::present(fake_processor::amd_with_rdrand, nullptr);
  host_packet_set_faults({true, false, false});  // only the stop event can end a wait
  ZYLi_factory* tree = new ZYL_crypto_dynamic_factory(platform_);
  ZYL_interface_ptr<ZYLi_rand_entropy> entropy(ZYL_get_interface<ZYLi_rand_entropy>(tree));
  auto* net = dynamic_cast<ZYL_win32_crypto_entropy*>(entropy.get());
  ASSERT_NE(net, nullptr);
  ASSERT_TRUE(eventually([&] { return net->collector_phase_for_test() == 1; }));
  ZYL_interface_ptr<ZYLi_thread> thread(net->collector_for_test());
  tree->release_all();
  EXPECT_EQ(net->collector_timeouts_for_test(), 0u);
  EXPECT_FALSE(thread->is_running());
  EXPECT_EQ(thread->exit_code(), 0u);
  EXPECT_EQ(ZYL_get_interface<ZYLi_rand_entropy>(tree), nullptr);
  tree->release();
  fake_processor::restore();
}

TEST_F(network_source_test, stop_at_any_moment_of_setting_up) {
  for (int i = 0; i < 20; ++i) {
    ZYL_win32_crypto_entropy* s = new ZYL_win32_crypto_entropy(platform_);
    ZYL_interface_ptr<ZYLi_thread> thread(s->collector_for_test());
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * i));
    s->stop();
    EXPECT_EQ(s->collector_timeouts_for_test(), 0u) << i;
    EXPECT_FALSE(thread->is_running());
    EXPECT_EQ(thread->exit_code(), 0u);
    s->release();
  }
  // The sockets close on threads of their own after the collector ended.
  EXPECT_TRUE(eventually([] { return host_packet_open_sockets() == 0; }));
  EXPECT_EQ(host_packet_open_events(), 0);
}

TEST_F(network_source_test, collector_that_cannot_make_its_event_ends_and_is_replaced) {
  host_packet_set_faults({false, true, false});
  fake_clock::install();
  make_source();
  ASSERT_TRUE(eventually([&] { return source_->collector_phase_for_test() == 2; }));
  ZYL_interface_ptr<ZYLi_thread> first = collector();
  // The running flag drops before the system thread has ended and stored
  // its exit code: wait for the thread itself.
  ASSERT_NO_THROW(first->wait(hang_limit_ms));
  EXPECT_FALSE(first->is_running());
  EXPECT_EQ(first->exit_code(), 1u);
  // Whatever it had opened is closed again.
  // The sockets close on threads of their own after the collector ended.
  EXPECT_TRUE(eventually([] { return host_packet_open_sockets() == 0; }));
  EXPECT_EQ(host_packet_open_events(), 0);

  host_packet_set_faults({});
  poll_times(1);
  ZYL_interface_ptr<ZYLi_thread> second = collector();
  EXPECT_NE(second.get(), first.get());
  EXPECT_TRUE(collector_waiting());
}

TEST_F(network_source_test, collector_without_interface_list_ends_with_1) {
  host_packet_set_faults({false, false, true});
  make_source();
  ZYL_interface_ptr<ZYLi_thread> first = collector();
  // The running flag drops before the system thread has ended and stored
  // its exit code: wait for the thread itself.
  ASSERT_NO_THROW(first->wait(hang_limit_ms));
  EXPECT_FALSE(first->is_running());
  EXPECT_EQ(first->exit_code(), 1u);
}

// The repeat check is shared by both sources, while each has its own pool. Two threads with 2000
// polls of 2 bytes make 8000 bytes, and one sample dropped as a repeat would show as a lower sum.
TEST_F(network_source_test, two_sources_sample_at_once) {
  host_packet_set_faults({true, false, false});  // only the polls' own samples
  fake_clock::install();
  make_source();
  ZYL_win32_crypto_entropy* other = new ZYL_win32_crypto_entropy(platform_);
  auto polls = [](ZYL_win32_crypto_entropy* s) {
    for (int i = 0; i < 2000; ++i) s->get_entropy(0, nullptr, 0, nullptr);
  };
  std::thread a(polls, source_), b(polls, other);
  a.join();
  b.join();
  // Every sample differs from the one before it, whichever source took it.
  EXPECT_EQ(source_->pool_available_for_test() + other->pool_available_for_test(), 8000u);
  // TearDown knows only source_, so the second source is ended here.
  other->stop();
  other->release();
}

TEST_F(network_source_test, constant_cycle_counter_trips_the_continuous_test) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  EXPECT_EXIT(in_own_process([&] {
                host_cpu_override_rdtsc([]() -> uint64_t { return 0x123456789ull; });
                make_source();
                CHILD_CHECK(collector_waiting());
                ZYL_interface_ptr<ZYLi_thread> thread = collector();
                loopback_sender sender;
                sender.start(200us);
                CHILD_CHECK(eventually([] { return ZYL_in_error_state(); }));
                CHILD_CHECK(eventually([&] { return !thread->is_running(); }));
                thread->wait(hang_limit_ms);  // until its exit code is stored
                sender.stop();
                CHILD_CHECK(thread->exit_code() == 0);
                CHILD_CHECK(recorded_failure_cause() == "0xCC000009 : Entropy failed continuous test (add)");
                // The source itself goes on serving what its pool holds.
                fake_clock::install();
                uint8_t out[2];
                CHILD_CHECK(source_->get_entropy(2, out, 2, nullptr) == 2);
                // That request started a new collector.
                source_->stop();
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(network_source_test, without_cap_net_raw_the_source_reports_short_entropy) {
  EXPECT_EXIT(in_own_process([&] {
                // Dropping the capability affects the whole process, which is why this runs in a
                // child.
                CHILD_CHECK(drop_packet_capture());
                CHILD_CHECK(!can_observe_packets());
                fake_clock::install();
                make_source();
                // Having no sockets is not a setup failure: the collector still reaches its wait,
                // and stop later ends it with 0.
                CHILD_CHECK(collector_waiting());
                CHILD_CHECK(source_->collector_sockets_for_test() == 0);
                uint8_t out[32];
                CHILD_CHECK(source_->get_entropy(32, out, 32, nullptr) < 32);
                CHILD_CHECK(fake_clock::sleeps.load() == 60);
                ZYL_interface_ptr<ZYLi_thread> thread = collector();
                source_->stop();
                CHILD_CHECK(!thread->is_running() && thread->exit_code() == 0);
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(network_source_test, starved_requests_fail_at_once_and_leave_the_module_operational) {
  EXPECT_EXIT(in_own_process([&] {
                CHILD_CHECK(drop_packet_capture());
                CHILD_CHECK(!can_observe_packets());
                // With a processor that doesn't qualify for RDRAND, the factory picks the network
                // source, which starves without sockets.
                fake_processor::present(fake_processor::amd_with_rdrand, nullptr);
                fake_clock::install();
                ZYLi_factory* top = ZYL_create_interface_factory();
                CHILD_CHECK(top);
                ZYL_interface_ptr<ZYLi_rand_source> random(ZYL_get_interface<ZYLi_rand_source>(top));
                CHILD_CHECK(random);
                // A request of 1 byte gets its own byte from the poll's sample
                // and starves in the reseed; one of 32 starves at once.
                for (uint32_t length : {1u, 32u}) {
                  // The count runs on across both requests, so each is measured from its own
                  // start.
                  const uint32_t sleeps_before = fake_clock::sleeps.load();
                  uint8_t out[32];
                  // Stays in place if nothing is thrown, and then fails the comparison below.
                  std::string failure = "(none)";
                  try {
                    random->get_random(length, out);
                  } catch (const ZYL_exception& e) {
                    failure = e.what();
                  }
                  CHILD_CHECK(failure == "[0xCC060005] Not enough entropy available");
                  // One wait of the source's minute, not one per attempt.
                  CHILD_CHECK(fake_clock::sleeps.load() - sleeps_before == 60);
                }
                // Running short is an ordinary error: the module stays out of the error state, no
                // cause is recorded, and an encryptor can still be had.
                CHILD_CHECK(!ZYL_in_error_state());
                CHILD_CHECK(recorded_failure_cause() == "(missing)");
                ZYL_interface_ptr<ZYLi_crypto_sym_encryptor> encryptor(
                    ZYL_get_interface<ZYLi_crypto_sym_encryptor>(top));
                CHILD_CHECK(encryptor);
                // Both objects are let go before the factory releases everything.
                encryptor.reset();
                random.reset();
                top->release_all();
                top->release();
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(network_source_test, sources_kept_past_release_all_end_their_collector_with_the_last_release) {
  EXPECT_EXIT(in_own_process([&] {
                fake_processor::present(fake_processor::amd_with_rdrand, nullptr);
                fake_clock::install();
                uint8_t out[32];
                // One tree first, so that what a process sets up once is in
                // place before the count.
                auto use_tree = [&](bool keep, ZYLi_rand_entropy** entropy, ZYLi_rand_source** random) {
                  ZYLi_factory* top = ZYL_create_interface_factory();
                  if (!top) return false;
                  *entropy = ZYL_get_interface<ZYLi_rand_entropy>(top);
                  *random = ZYL_get_interface<ZYLi_rand_source>(top);
                  if (!*entropy || !*random) return false;
                  (*random)->seed(out, 1);  // finds its entropy source
                  top->release_all();
                  top->release();
                  // When keep is set, the caller takes over both references and has to release
                  // them after the factory is gone.
                  if (!keep) {
                    (*random)->release();
                    (*entropy)->release();
                  }
                  return true;
                };
                ZYLi_rand_entropy* entropy = nullptr;
                ZYLi_rand_source* random = nullptr;
                // A sanitizer may start a thread of its own with the first
                // one the process makes.
                std::thread([] {}).join();
                // The baseline for every later thread count. It is taken before the first
                // collector exists.
                const std::size_t threads = entries_of("/proc/self/task");
                CHILD_CHECK(use_tree(false, &entropy, &random));
                CHILD_CHECK(eventually([&] { return entries_of("/proc/self/task") == threads; }));
                // Counted after the first tree, so descriptors that the process opens once and
                // keeps are already included.
                const std::size_t fds = entries_of("/proc/self/fd");

                CHILD_CHECK(use_tree(true, &entropy, &random));
                // The released collector's sockets close on threads of their own.
                CHILD_CHECK(eventually([&] { return entries_of("/proc/self/task") == threads; }));
                // Used after release_all, each starts a collector again.
                entropy->get_entropy(0, nullptr, 0, nullptr);
                // The poll starts exactly one thread, the new collector.
                CHILD_CHECK(entries_of("/proc/self/task") == threads + 1);
                random->seed(out, 1);

                // These are static because the watcher is a plain function pointer, so its lambda
                // can't capture anything.
                static std::atomic<int> frees{0};
                static std::atomic<bool> wiped{false};
                ZYL_crypto_entropy_buffer_watch_free([](const uint8_t* data, uint32_t n) {
                  wiped = std::all_of(data, data + n, [](uint8_t b) { return b == 0; }) && n == 65536;
                  ++frees;
                });
                random->release();
                // Both references lead to the same source, so releasing the random source first
                // frees nothing. The pool goes with the last reference, which is why one free is
                // expected in all.
                CHILD_CHECK(frees.load() == 0);  // the kept source still holds its pool
                entropy->release();
                // Unhooked before the checks, so that later frees don't alter the counts.
                ZYL_crypto_entropy_buffer_watch_free(nullptr);
                CHILD_CHECK(frees.load() == 1 && wiped.load());
                CHILD_CHECK(eventually([&] { return entries_of("/proc/self/task") == threads; }));
                CHILD_CHECK(eventually([&] { return entries_of("/proc/self/fd") == fds; }));
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

// A platform that answers only some names, with threads that can't start.
struct counted_mutex : ZYLi_mutex {
  // Counts the instances alive. The constructor test expects 0 once a failure has been handled.
  static inline std::atomic<int> live{0};
  ZYL_instance_impl counter_;
  std::recursive_mutex m;
  counted_mutex() { ++live; }
  virtual ~counted_mutex() { --live; }
  ZYL_INSTANCE_FORWARDERS
  void lock(uint32_t) override { m.lock(); }
  int unlock() override {
    m.unlock();
    return 1;
  }
};

// Can be created but not started. It holds a reference to its runnable for as long as it lives, so
// a thread that isn't given back would keep the runnable alive too.
struct unstartable_thread : ZYLi_thread {
  static inline std::atomic<int> live{0};
  ZYL_instance_impl counter_;
  ZYLi_runnable* runnable_;
  explicit unstartable_thread(ZYLi_runnable* r) : runnable_(r) {
    ++live;
    runnable_->add_ref();
  }
  virtual ~unstartable_thread() {
    runnable_->release();
    --live;
  }
  ZYL_INSTANCE_FORWARDERS
  void start() override { throw ZYL_thread_exception("Failed to create thread", ZYL_E_THREAD); }
  uint32_t suspend() override { return 0; }
  uint32_t resume() override { return 0; }
  bool is_running() override { return false; }
  void wait(uint32_t) override {}
  uint32_t exit_code() override { return 0; }
  ZYLi_runnable* runnable() override {
    // The caller gets a reference of its own and has to release it.
    runnable_->add_ref();
    return runnable_;
  }
};

// Hands out threads whose start throws. Its waits return at once, so no test can hang in them.
struct unstartable_manager : ZYLi_thread_manager {
  ZYL_instance_impl counter_;
  virtual ~unstartable_manager() = default;
  ZYL_INSTANCE_FORWARDERS
  ZYLi_thread* create_thread(ZYLi_runnable* r, uint32_t) override { return new unstartable_thread(r); }
  void sleep(uint32_t) override {}
  int wait_for_event(ZYLi_event*, uint32_t) override { return 2; }
  int wait_for_events(uint32_t, ZYLi_event* const*, uint32_t, bool, ZYLi_event**) override { return 2; }
};

// Answers for the mutex and the thread manager only when the matching flag is set, and with null
// for every other name. A constructor can thus be made to fail at a chosen step.
struct partial_platform : ZYL_factory {
  bool mutex = false;
  bool manager = false;
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    if (mutex && !strcasecmp(name, ZYLi_mutex::interface_name)) return static_cast<ZYLi_mutex*>(new counted_mutex);
    if (manager && !strcasecmp(name, ZYLi_thread_manager::interface_name))
      return static_cast<ZYLi_thread_manager*>(new unstartable_manager);
    return nullptr;
  }
};

// The rows follow the constructor: factory, mutex, thread manager, buffer, then thread start. The
// fourth row would fail at the start as well, so its text shows that the buffer is allocated
// first.
TEST_F(network_source_test, constructor_failures_give_back_what_they_took) {
  struct row {
    bool null_factory, mutex, manager, no_memory;
    const char* text;
  } rows[] = {
      {true, false, false, false, "[0xCC000007] No factory provided to entropy"},
      {false, false, true, false, "[0xCC00000A] Can't find ZYLi_mutex"},
      {false, true, false, false, "[0xCC00000A] Can't find ZYLi_thread_manager"},
      {false, true, true, true, "[0xCC000004] Unable to allocate entropy buffer"},
      {false, true, true, false, "[0xCC000000] Failed to create thread"},
  };
  for (const auto& r : rows) {
    partial_platform factory;
    factory.mutex = r.mutex;
    factory.manager = r.manager;
    ZYL_crypto_entropy_buffer_refuse_allocation(r.no_memory);
    try {
      // When a constructor throws, the destructor of that object does not run, so the constructor
      // itself has to give back what it took. The live counts below confirm this for the mutex and
      // the thread.
      ZYL_win32_crypto_entropy s(r.null_factory ? nullptr : &factory);
      ADD_FAILURE() << "no exception for " << r.text;
    } catch (const ZYL_exception& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
    // The refusal is process-wide and must be lifted on both paths, or the next row would fail at
    // its buffer.
    ZYL_crypto_entropy_buffer_refuse_allocation(false);
    EXPECT_EQ(counted_mutex::live.load(), 0) << r.text;
    EXPECT_EQ(unstartable_thread::live.load(), 0) << r.text;
  }
}

}  // namespace
