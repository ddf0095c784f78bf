#include "host/host_packet_socket.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "entropy_test_support.h"
#include "support/timing.h"
#include "loopback_traffic.h"

namespace {

constexpr int no_namespace = 77;
constexpr uint32_t no_limit = 0xFFFFFFFFu;

TEST(host_packet_socket, interfaces_include_loopback_once_each) {
  std::vector<host_ipv4_interface> list;
  ASSERT_TRUE(host_local_ipv4_interfaces(list, 64));
  const unsigned lo = if_nametoindex("lo");
  int loopback = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    loopback += list[i].index == lo ? 1 : 0;
    for (std::size_t j = i + 1; j < list.size(); ++j) EXPECT_NE(list[i].index, list[j].index);
  }
  EXPECT_EQ(loopback, 1);
  ASSERT_TRUE(host_local_ipv4_interfaces(list, 1));
  EXPECT_EQ(list.size(), 1u);
}

TEST(host_packet_socket, wait_reports_event_timeout_and_failure) {
  host_socket_event event;
  EXPECT_EQ(host_wait_for_arrival(nullptr, 0, event, 0), host_wait_failed);  // not created
  ASSERT_TRUE(event.create());
  EXPECT_EQ(host_wait_for_arrival(nullptr, 0, event, 10), host_wait_timeout);
  std::vector<host_packet_socket> too_many(host_wait_max_sockets + 1);
  EXPECT_EQ(host_wait_for_arrival(too_many.data(), too_many.size(), event, 0), host_wait_failed);
  ASSERT_TRUE(event.set());
  // Manual reset: it stays signalled.
  EXPECT_EQ(host_wait_for_arrival(nullptr, 0, event, 0), 0u);
  EXPECT_EQ(host_wait_for_arrival(nullptr, 0, event, 0), 0u);
}

// The checks of one socket on loopback. Other processes may send on the
// shared loopback at any moment, so only a loopback of our own
// (`quiet_loopback`) allows the checks that nothing else is pending.
bool check_loopback_arrivals(bool quiet_loopback) {
  std::vector<host_packet_socket> sockets(1);
  CHILD_CHECK(sockets[0].open(if_nametoindex("lo")));
  host_socket_event event;
  CHILD_CHECK(event.create());
  loopback_sender sender;
  if (quiet_loopback) {
    CHILD_CHECK(!sockets[0].take_arrival());
    CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, 0) == host_wait_timeout);
    // Each datagram is one arrival, seen once: no copy of the sending side,
    // and taking it leaves nothing behind.
    sender.send(3);
    for (int i = 0; i < 3; ++i) {
      CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, hang_limit_ms) == 0);
      CHILD_CHECK(sockets[0].take_arrival());
    }
    CHILD_CHECK(!sockets[0].take_arrival());
    CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, 50) == host_wait_timeout);
  } else {
    sender.send(1);
    CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, hang_limit_ms) == 0);
    CHILD_CHECK(sockets[0].take_arrival());
  }
  // A socket with an arrival pending comes before the event.
  sender.send(1);
  CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, hang_limit_ms) == 0);
  CHILD_CHECK(event.set());
  CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, 0) == 0);
  CHILD_CHECK(sockets[0].take_arrival());
  if (quiet_loopback) CHILD_CHECK(host_wait_for_arrival(sockets.data(), 1, event, 0) == 1);
  return true;
}

TEST(host_packet_socket, loopback_arrival_is_seen_and_taken) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  EXPECT_TRUE(check_loopback_arrivals(false));
}

TEST(host_packet_socket, loopback_arrival_is_seen_once_and_taken) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  // A network namespace of its own gives the child a loopback that carries
  // only its own datagrams.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(no_namespace);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &lo) != 0) _exit(no_namespace);
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &lo) != 0) _exit(no_namespace);
    ::close(fd);
    const bool ok = check_loopback_arrivals(true);
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == no_namespace) GTEST_SKIP() << "no network namespace of our own";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Signals keep arriving while a thread waits: a timed wait still lasts its
// time, a wait without limit still ends only with its event.
TEST(host_packet_socket, signals_do_not_cut_a_wait_short) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
  host_socket_event event;
  ASSERT_TRUE(event.create());
  for (uint32_t timeout : {300u, no_limit}) {
    std::atomic<bool> done{false};
    uint32_t result = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
      result = host_wait_for_arrival(nullptr, 0, event, timeout);
      took = std::chrono::steady_clock::now() - start;
      done = true;
    });
    for (int i = 0; i < 30 && !done; ++i) {
      pthread_kill(waiter.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (timeout == no_limit) {
      EXPECT_FALSE(done.load());
      event.set();
    }
    waiter.join();
    if (timeout == no_limit) {
      EXPECT_EQ(result, 0u);
    } else {
      EXPECT_EQ(result, host_wait_timeout);
      EXPECT_GE(took, std::chrono::milliseconds(280));
    }
  }
  sigaction(SIGUSR1, &before, nullptr);
}

// Giving sockets up does not close them on the caller's thread: each
// closes on a thread of its own, all at once, since every close waits out
// the kernel's grace period (tens of milliseconds). Held closers show it:
// the call has returned with every socket still open, and all of them wait
// at the same time.
TEST(host_packet_socket, sockets_close_in_the_background) {
  if (!can_observe_packets()) GTEST_SKIP() << "needs CAP_NET_RAW";
  std::vector<host_packet_socket> sockets(8);
  for (host_packet_socket& s : sockets) ASSERT_TRUE(s.open(if_nametoindex("lo")));
  ASSERT_EQ(host_packet_open_sockets(), 8);
  host_packet_hold_closes(true);
  host_close_packet_sockets_in_background(sockets);
  EXPECT_TRUE(sockets.empty());
  EXPECT_EQ(host_packet_open_sockets(), 8);
  EXPECT_TRUE(eventually([] { return host_packet_held_closes() == 8; }));
  host_packet_hold_closes(false);
  EXPECT_TRUE(eventually([] { return host_packet_open_sockets() == 0; }));
  EXPECT_EQ(host_packet_held_closes(), 0);
}

TEST(host_packet_socket, refused_sockets_and_events) {
  host_packet_set_faults({true, true, true});
  host_packet_socket s;
  host_socket_event e;
  std::vector<host_ipv4_interface> list;
  EXPECT_FALSE(s.open(1));
  EXPECT_FALSE(e.create());
  EXPECT_FALSE(host_local_ipv4_interfaces(list, 64));
  host_packet_set_faults({});
  EXPECT_EQ(host_packet_open_sockets(), 0);
  EXPECT_EQ(host_packet_open_events(), 0);
}

}  // namespace
