// Datagrams to 127.0.0.1 while a client test waits for random bytes: the
// arrivals the network-timing entropy source times. Loopback only.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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
