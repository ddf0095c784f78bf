#include "host/host_packet_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#ifdef ZYL_TEST_SEAMS
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

#ifndef PACKET_IGNORE_OUTGOING
// Older system headers lack this name. A kernel without the option only makes the setsockopt call
// below fail, which is tolerated.
#define PACKET_IGNORE_OUTGOING 23
#endif

namespace {

#ifdef ZYL_TEST_SEAMS
std::atomic<bool> g_refuse_sockets{false};
std::atomic<bool> g_refuse_events{false};
std::atomic<bool> g_refuse_list{false};
std::atomic<int> g_open_sockets{0};
std::atomic<int> g_open_events{0};
void count_socket(int delta) { g_open_sockets.fetch_add(delta); }
void count_event(int delta) { g_open_events.fetch_add(delta); }
std::mutex g_hold_lock;
std::condition_variable g_hold_ended;
bool g_hold_closes = false;  // guarded by g_hold_lock
std::atomic<int> g_held_closes{0};
void wait_while_closes_held() {
  std::unique_lock<std::mutex> hold(g_hold_lock);
  if (!g_hold_closes) return;
  g_held_closes.fetch_add(1);
  g_hold_ended.wait_for(hold, std::chrono::minutes(1), [] { return !g_hold_closes; });
  g_held_closes.fetch_sub(1);
}
#else
void count_socket(int) {}
void count_event(int) {}
void wait_while_closes_held() {}
#endif

// Monotonic, so that setting the system's clock can't shift the deadline of a running wait.
uint64_t monotonic_ns() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Leaves -1 behind, so a second close can't hit a descriptor number that has been reused
// meanwhile.
void close_fd(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

bool host_local_ipv4_interfaces(std::vector<host_ipv4_interface>& out, std::size_t max_count) noexcept {
  out.clear();
#ifdef ZYL_TEST_SEAMS
  if (g_refuse_list.load()) return false;
#endif
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ok = true;
  try {
    for (const ifaddrs* a = list; a && out.size() < max_count; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
      const unsigned index = if_nametoindex(a->ifa_name);
      // No index means the interface is gone since the list was taken.
      if (index == 0) continue;
      // An interface appears once per address; the first one is kept.
      bool seen = false;
      for (const auto& i : out) seen = seen || i.index == index;
      if (seen) continue;
      host_ipv4_interface i;
      i.index = index;
      i.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
      out.push_back(i);
    }
  } catch (...) {
    // Caught here so that the list is still freed; `out` keeps what was gathered so far.
    ok = false;
  }
  freeifaddrs(list);
  return ok;
}

host_packet_socket::host_packet_socket(host_packet_socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

host_packet_socket& host_packet_socket::operator=(host_packet_socket&& o) noexcept {
  // The descriptor held so far is closed first, or it would leak; moving a socket onto itself must
  // not close it.
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

bool host_packet_socket::open(unsigned interface_index) noexcept {
  // The old socket goes first and fd_ is set only after bind succeeds, so a failed open leaves the
  // object closed.
  close();
#ifdef ZYL_TEST_SEAMS
  if (g_refuse_sockets.load()) return false;
#endif
  // Protocol 0: the socket receives nothing until bind names the protocol
  // and the interface, so no packet of another interface, and none queued
  // before the filter below, ever waits in it.
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Keep one byte of each packet in the queue: enough to mark the arrival,
  // nothing of its content. A kernel that refuses the filter still works,
  // the read below truncates all the same.
  sock_filter keep_one_byte[] = {{BPF_RET | BPF_K, 0, 0, 1}};
  sock_fprog program{1, keep_one_byte};
  (void)::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
  // Packets this host sends are no arrivals; older kernels lack the option
  // and take_arrival() tells them apart instead.
  const int one = 1;
  (void)::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_IP);
  where.sll_ifindex = static_cast<int>(interface_index);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  count_socket(1);
  return true;
}

void host_packet_socket::close() noexcept {
  // Counted before close_fd clears fd_, and not again on a second close.
  if (fd_ >= 0) count_socket(-1);
  close_fd(fd_);
}

namespace {

void* close_socket_thread(void* fd) {
  int native = static_cast<int>(reinterpret_cast<intptr_t>(fd));
  wait_while_closes_held();
  close_fd(native);
  count_socket(-1);
  return nullptr;
}

}  // namespace

void host_close_packet_sockets_in_background(std::vector<host_packet_socket>& sockets) noexcept {
  pthread_attr_t attr;
  // Without the attributes a thread would be joinable with nobody to join it, so the sockets are
  // then closed right here, one after another.
  const bool have_attr = pthread_attr_init(&attr) == 0;
  if (have_attr) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
  }
  // The closers take no signal, the suspension signal of the host threads
  // included.
  sigset_t all, previous;
  // A new thread inherits its creator's signal mask, so the signals are blocked around the
  // creation; blocking them inside the thread would leave a gap at its start. The caller's mask is
  // put back afterwards.
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (host_packet_socket& s : sockets) {
    if (s.fd_ < 0) continue;
    pthread_t thread;
    void* fd = reinterpret_cast<void*>(static_cast<intptr_t>(s.fd_));
    if (have_attr && pthread_create(&thread, &attr, close_socket_thread, fd) == 0)
      s.fd_ = -1;  // the thread closes it and counts it
    else
      s.close();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (have_attr) pthread_attr_destroy(&attr);
  // Each element holds -1 by now, so the destructors close nothing a second time.
  sockets.clear();
}

bool host_packet_socket::take_arrival() noexcept {
  if (fd_ < 0) return false;
  unsigned char first_byte = 0;
  sockaddr_ll from{};
  socklen_t from_size = sizeof from;
  // Only the sign of the result counts: with MSG_TRUNC it may exceed the one byte read. An empty
  // queue returns -1 at once.
  const ssize_t r = ::recvfrom(fd_, &first_byte, sizeof first_byte, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_size);
  *static_cast<volatile unsigned char*>(&first_byte) = 0;
  if (r < 0) return false;
  return from.sll_pkttype != PACKET_OUTGOING;
}

bool host_socket_event::create() noexcept {
  close();
#ifdef ZYL_TEST_SEAMS
  if (g_refuse_events.load()) return false;
#endif
  // Starts at zero, not signalled. Non-blocking, so that set() returns instead of waiting when the
  // counter is full.
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ >= 0) count_event(1);
  return fd_ >= 0;
}

bool host_socket_event::set() noexcept {
  if (fd_ < 0) return false;
  // No code here reads the counter back, so after the first write it stays readable until the
  // event is closed.
  const uint64_t one = 1;
  // A counter already at its limit is signalled anyway.
  return ::write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

void host_socket_event::close() noexcept {
  if (fd_ >= 0) count_event(-1);
  close_fd(fd_);
}

uint32_t host_wait_for_arrival(const host_packet_socket* sockets, std::size_t count,
                               const host_socket_event& event, uint32_t timeout_ms) noexcept {
  if (count > host_wait_max_sockets || (count && !sockets) || !event.is_created()) return host_wait_failed;
  pollfd fds[host_wait_max_sockets + 1];
  for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{sockets[i].native(), POLLIN, 0};
  fds[count] = pollfd{event.native(), POLLIN, 0};
  const bool forever = timeout_ms > 0x7FFFFFFFu;
  const uint64_t deadline = monotonic_ns() + uint64_t{timeout_ms} * 1000000u;
  int limit = forever ? -1 : static_cast<int>(timeout_ms);
  int r;
  // A signal cuts poll short: the wait goes on for the time that is left,
  // so a timeout always means the time has passed.
  while ((r = ::poll(fds, count + 1, limit)) < 0 && errno == EINTR) {
    if (forever) continue;
    const uint64_t now = monotonic_ns();
    if (now >= deadline) return host_wait_timeout;
    limit = static_cast<int>((deadline - now + 999999u) / 1000000u);
  }
  if (r == 0) return host_wait_timeout;
  if (r < 0) return host_wait_failed;
  for (std::size_t i = 0; i < count; ++i)
    if (fds[i].revents & (POLLIN | POLLERR)) return static_cast<uint32_t>(i);
  if (fds[count].revents & POLLIN) return static_cast<uint32_t>(count);
  return host_wait_failed;
}

#ifdef ZYL_TEST_SEAMS
void host_packet_set_faults(const host_packet_faults& faults) noexcept {
  g_refuse_sockets.store(faults.refuse_sockets);
  g_refuse_events.store(faults.refuse_events);
  g_refuse_list.store(faults.refuse_interface_list);
}
int host_packet_open_sockets() noexcept { return g_open_sockets.load(); }
int host_packet_open_events() noexcept { return g_open_events.load(); }
void host_packet_hold_closes(bool hold) noexcept {
  {
    std::lock_guard<std::mutex> guard(g_hold_lock);
    g_hold_closes = hold;
  }
  if (!hold) g_hold_ended.notify_all();
}
int host_packet_held_closes() noexcept { return g_held_closes.load(); }
#endif
