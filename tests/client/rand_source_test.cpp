// Random bytes through the shipped module, as a client on this machine gets
// them: no test seam, the entropy source the module chooses itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ZYLi_rand_source.h"
#include "client/module_client.h"

namespace {

// Datagrams to 127.0.0.1 while the test waits: arrivals to time.
class loopback_sender {
 public:
  loopback_sender() : thread_([this] { run(); }) {}
  ~loopback_sender() {
    stop_ = true;
    thread_.join();
  }
  loopback_sender(const loopback_sender&) = delete;
  loopback_sender& operator=(const loopback_sender&) = delete;

 private:
  void run() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!stop_) {
      sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      usleep(100);
    }
    close(fd);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
