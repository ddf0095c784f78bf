// Random bytes through the shipped module, as a client on this machine gets
// them: no test seam, the entropy source the module chooses itself.
#include <gtest/gtest.h>

#include <cstring>

#include "ZYLi_rand_source.h"
#include "client/loopback_datagrams.h"
#include "client/module_client.h"

namespace {

TEST(rand_source_client_test, random_bytes_while_loopback_traffic_flows) {
  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  ZYLi_rand_source* random = tree.get_interface<ZYLi_rand_source>();
  ASSERT_NE(random, nullptr);
  EXPECT_EQ(random, tree.get_interface<ZYLi_rand_source>());
  random->release();

  loopback_sender traffic;
  uint8_t a[32], b[32];
  ASSERT_EQ(random->get_random(sizeof a, a), 0);
  ASSERT_EQ(random->get_random(sizeof b, b), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  random->release();
}

}  // namespace
