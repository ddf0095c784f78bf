// Noticing packet arrivals on the local IPv4 interfaces, for the
// network-timing entropy source.
//
// One packet socket per interface that carries a local IPv4 address
// (loopback included) sees every IPv4 packet that arrives there. It never
// turns on promiscuous mode, and it never hands a payload to the module:
// the kernel trims each packet to one byte before queuing it, a read takes
// that byte only to dequeue the arrival, and the byte is wiped at once.
// Opening such a socket needs CAP_NET_RAW; without it every open fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct host_ipv4_interface {
  unsigned index = 0;    // the interface index
  uint32_t address = 0;  // its first IPv4 address, in network byte order
};

// The interfaces that carry an IPv4 address, each once, in the order the
// system lists their addresses; at most `max_count`. Taken from the
// interface list itself, never from a name lookup. False when the list
// can't be had.
bool host_local_ipv4_interfaces(std::vector<host_ipv4_interface>& out, std::size_t max_count) noexcept;

class host_packet_socket {
 public:
  host_packet_socket() noexcept = default;
  ~host_packet_socket() { close(); }
  host_packet_socket(host_packet_socket&& o) noexcept;
  host_packet_socket& operator=(host_packet_socket&& o) noexcept;
  host_packet_socket(const host_packet_socket&) = delete;
  host_packet_socket& operator=(const host_packet_socket&) = delete;

  // Opens a socket that sees the IPv4 arrivals of one interface. False when
  // the system refuses it (for example without CAP_NET_RAW).
  bool open(unsigned interface_index) noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  void close() noexcept;

  // Dequeues one pending packet without keeping any of it. True when it was
  // an arrival (not a packet this host sent); false for a packet sent by
  // this host, when nothing was pending, or on a socket error.
  bool take_arrival() noexcept;

  int native() const noexcept { return fd_; }

 private:
  friend void host_close_packet_sockets_in_background(std::vector<host_packet_socket>& sockets) noexcept;
  int fd_ = -1;
};

// Closes every socket of `sockets` and empties it without waiting: closing
// a packet socket waits out a kernel grace period (tens of milliseconds),
// which whoever gives the sockets up need not sit through. Each socket is
// closed on a detached thread of its own, so that the waits overlap; those
// threads touch nothing but the descriptor. A socket whose thread can't be
// started is closed here.
void host_close_packet_sockets_in_background(std::vector<host_packet_socket>& sockets) noexcept;

// A manual-reset event that a wait for arrivals also watches.
class host_socket_event {
 public:
  host_socket_event() noexcept = default;
  ~host_socket_event() { close(); }
  host_socket_event(const host_socket_event&) = delete;
  host_socket_event& operator=(const host_socket_event&) = delete;

  bool create() noexcept;
  bool is_created() const noexcept { return fd_ >= 0; }
  // Signals the event; it stays signalled. False when not created.
  bool set() noexcept;
  void close() noexcept;
  int native() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// The most sockets one wait watches beside its event.
constexpr std::size_t host_wait_max_sockets = 63;

enum : uint32_t {
  host_wait_timeout = 0xFFFFFFFEu,
  host_wait_failed = 0xFFFFFFFFu,
};

// Waits at most `timeout_ms` until a socket has a packet pending or `event`
// is signalled. Returns the lowest index of a socket with a packet pending,
// `count` when only the event is signalled, host_wait_timeout when the time
// passed (a signal does not end the wait early), and host_wait_failed when
// the wait can't be made (more than host_wait_max_sockets sockets, an event
// not created, a failed poll).
uint32_t host_wait_for_arrival(const host_packet_socket* sockets, std::size_t count,
                               const host_socket_event& event, uint32_t timeout_ms) noexcept;

#ifdef ZYL_TEST_SEAMS
// Faults for the whole process: sockets that can't be opened (as without
// CAP_NET_RAW), events that can't be created, an interface list that can't
// be had.
struct host_packet_faults {
  bool refuse_sockets = false;
  bool refuse_events = false;
  bool refuse_interface_list = false;
};
void host_packet_set_faults(const host_packet_faults& faults) noexcept;
// Sockets and events currently open in the process.
int host_packet_open_sockets() noexcept;
int host_packet_open_events() noexcept;
// While held, each thread that host_close_packet_sockets_in_background
// starts waits before it closes its socket (a minute at most, so that a
// caller that wrongly waits for its closers is not stuck for good); letting
// go lets them all close. `host_packet_held_closes` counts the closers
// waiting now.
void host_packet_hold_closes(bool hold) noexcept;
int host_packet_held_closes() noexcept;
#endif
