// Test traffic for the network-timing source: UDP datagrams from this
// process to itself on 127.0.0.1, and nowhere else.
#pragma once
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host_packet_socket.h"

// Whether this process may open the packet sockets the collector uses.
inline bool can_observe_packets() {
  std::vector<host_ipv4_interface> interfaces;
  if (!host_local_ipv4_interfaces(interfaces, 64) || interfaces.empty()) return false;
  host_packet_socket s;
  return s.open(interfaces[0].index);
}

class loopback_sender {
 public:
  loopback_sender() {
    rx_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tx_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof to_;
    const int rcvbuf = 1 << 20;
    ::setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    ::bind(rx_, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    ::getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &n);
  }
  ~loopback_sender() {
    stop();
    ::close(rx_);
    ::close(tx_);
  }

  // Sends `count` datagrams at once.
  void send(int count) {
    static const char payload[] = "entropy test";
    for (int i = 0; i < count; ++i) {
      ::sendto(tx_, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      drain();
    }
  }

  // Keeps sending one datagram every `gap` until stop().
  void start(std::chrono::microseconds gap) {
    running_ = true;
    thread_ = std::thread([this, gap] {
      while (running_) {
        send(1);
        std::this_thread::sleep_for(gap);
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void drain() {
    char buf[64];
    while (::recv(rx_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }

  int rx_ = -1;
  int tx_ = -1;
  sockaddr_in to_{};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Moves the calling thread (and the threads it starts from now on) into a
// network namespace of its own with only its loopback up, so that nothing
// but this process's own datagrams arrive. Needs CAP_SYS_ADMIN; false when
// it can't be done.
inline bool enter_private_loopback() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", sizeof lo.ifr_name - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  ::close(fd);
  return up;
}
