#include "host/host_packet_socket.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <vector>

#include "loopback_traffic.h"

namespace {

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

TEST(host_packet_socket, loopback_arrival_is_seen_and_taken) {
  if (!can_observe_packets()) GTEST_SKIP() << "no CAP_NET_RAW";
  std::vector<host_packet_socket> sockets(1);
  ASSERT_TRUE(sockets[0].open(if_nametoindex("lo")));
  host_socket_event event;
  ASSERT_TRUE(event.create());
  loopback_sender sender;
  sender.send(1);
  ASSERT_EQ(host_wait_for_arrival(sockets.data(), 1, event, 2000), 0u);
  EXPECT_TRUE(sockets[0].take_arrival());
  // Other tests may send on loopback too: take whatever else came, then
  // nothing is pending.
  for (int i = 0; i < 10000 && sockets[0].take_arrival(); ++i) {
  }
  EXPECT_FALSE(sockets[0].take_arrival());
  // A socket with an arrival pending comes before the event.
  sender.send(1);
  ASSERT_EQ(host_wait_for_arrival(sockets.data(), 1, event, 2000), 0u);
  ASSERT_TRUE(event.set());
  EXPECT_EQ(host_wait_for_arrival(sockets.data(), 1, event, 0), 0u);
  EXPECT_TRUE(sockets[0].take_arrival());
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
