#include "entropy/ZYL_win32_crypto_entropy.h"

#include <new>
#include <utility>
#include <vector>

#include "ZYL_exception.h"
#include "core/object/ZYL_get_interface.h"
#include "entropy/ZYL_add_entropy_sample.h"
#include "host/host_clock.h"
#include "host/host_cpu.h"
#include "host/host_event.h"
#include "host/host_packet_socket.h"
#include "host/host_registry.h"
#include "platform/ZYL_mutex.h"

namespace {

const char16_t* const setting_key = u"SOFTWARE\\Tolvex Kovara\\Fips";
const char16_t* const setting_value = u"EntropyPerPacket";

// The most a wait on the sockets lasts before the collector looks at its
// stop flag again, whatever happened to its stop event.
constexpr uint32_t collector_wait_ms = 1000;

#ifdef ZYL_TEST_SEAMS
std::atomic<uint32_t> g_collector_wait_ms{0};
std::atomic<uint32_t> g_poll_interval_ms{0};
uint32_t or_built(const std::atomic<uint32_t>& set, uint32_t built) noexcept {
  const uint32_t v = set.load();
  return v ? v : built;
}
uint32_t collector_wait() noexcept { return or_built(g_collector_wait_ms, collector_wait_ms); }
uint32_t poll_interval() noexcept {
  return or_built(g_poll_interval_ms, ZYL_win32_crypto_entropy::poll_interval_ms);
}
#else
constexpr uint32_t collector_wait() noexcept { return collector_wait_ms; }
constexpr uint32_t poll_interval() noexcept { return ZYL_win32_crypto_entropy::poll_interval_ms; }
#endif

enum collector_phase { phase_setting_up = 0, phase_waiting = 1, phase_ended = 2 };

}  // namespace

// Runs the source's collector body. It holds no reference to the source,
// which stops every collector thread before it goes; a thread object that
// outlives the source finds it forgotten.
class ZYL_win32_crypto_entropy::collector_body : public ZYLi_runnable {
 public:
  explicit collector_body(ZYL_win32_crypto_entropy* source) noexcept : source_(source) {}
  ZYL_INSTANCE_FORWARDERS
  virtual ~collector_body() = default;
  uint32_t run(ZYLi_thread_manager* thread_manager) override {
    ZYL_win32_crypto_entropy* source = source_.load();
    return source ? source->run(thread_manager) : 1;
  }
  void forget_source() noexcept { source_.store(nullptr); }

 private:
  ZYL_instance_impl counter_;
  std::atomic<ZYL_win32_crypto_entropy*> source_;
};

ZYL_win32_crypto_entropy::ZYL_win32_crypto_entropy(ZYLi_factory* factory) {
  if (!factory) throw ZYL_initialization_exception("No factory provided to entropy", ZYL_E_INITIALIZATION);
  mutex_.reset(ZYL_get_required_interface<ZYLi_mutex>(factory, "Can't find ZYLi_mutex"));
  thread_manager_.reset(ZYL_get_required_interface<ZYLi_thread_manager>(factory, "Can't find ZYLi_thread_manager"));
  bits_per_sample_ = read_bits_per_sample();
  body_.reset(new collector_body(this));
  arrival_ = host_event_create(false, false, nullptr, nullptr);
  try {
    ensure_collector_running();
  } catch (...) {
    // The destructor does not run for a constructor that throws: a thread
    // started on the way must not outlive this object.
    stop_collector();
    body_->forget_source();
    host_event_close(arrival_);
    throw;
  }
}

ZYL_win32_crypto_entropy::~ZYL_win32_crypto_entropy() {
  ZYL_win32_crypto_entropy::stop();
  body_->forget_source();
  host_event_close(arrival_);
}

// A DWORD from 1 to 64 counts; anything else (missing, another type or
// size, 0, more bits than a sample holds, a setting that can't be read for
// want of memory) gives the default.
uint32_t ZYL_win32_crypto_entropy::read_bits_per_sample() noexcept {
  try {
    host_registry_key key;
    uint32_t value = 0;
    if (key.open(host_hive::local_machine, setting_key) && key.query_dword(setting_value, value) &&
        value >= 1 && value <= 64)
      return value;
  } catch (...) {
  }
  return default_bits_per_sample;
}

void ZYL_win32_crypto_entropy::ensure_collector_running() {
  ZYL_mutex hold(mutex_.get());
  ensure_collector_running_locked();
}

void ZYL_win32_crypto_entropy::ensure_collector_running_locked() {
  if (collector_ && !collector_->is_running()) collector_.reset();
  if (collector_) return;
  stop_requested_.store(0);
  collector_phase_.store(phase_setting_up);
  collector_sockets_.store(0);
  ZYL_interface_ptr<ZYLi_thread> thread(thread_manager_->create_thread(body_.get(), 0));
  if (!thread) return;
  // A thread that can't be started is given back at once; the next request
  // tries again.
  thread->start();
  collector_ = std::move(thread);
}

uint32_t ZYL_win32_crypto_entropy::get_entropy(uint32_t wanted, uint8_t* out, uint32_t out_size,
                                               uint32_t* produced) {
  const uint32_t limit = !out ? 0 : wanted < out_size ? wanted : out_size;
  uint32_t n = 0;
  {
    // A request the pool can serve takes the lock once: its sample, the
    // collector check and the read.
    ZYL_mutex hold(mutex_.get());
    ZYL_add_entropy_sample(host_performance_counter(), bits_per_sample_, &pool_);
    ensure_collector_running_locked();
    n = pool_.read(out, limit);
    // Counted before the lock goes, so that no arrival after the read is
    // missed.
    if (n < limit) waiting_.fetch_add(1);
  }
  if (n < limit) {
    struct stop_waiting {
      std::atomic<uint32_t>& waiting;
      ~stop_waiting() { waiting.fetch_sub(1); }
    } counted{waiting_};
    // Checks once a second for at most a minute, or sooner when the
    // collector says bytes arrived.
    const uint32_t start = host_tick_count();
    for (;;) {
      host_sleep_unless_set(arrival_, poll_interval());
      if (host_tick_count() - start >= wait_limit_ms) break;
      ZYL_mutex hold(mutex_.get());
      n += pool_.read(out + n, limit - n);
      if (n == limit) break;
    }
  }
  if (produced) *produced = n;
  return n;
}

void ZYL_win32_crypto_entropy::stop_collector() {
  ZYL_interface_ptr<ZYLi_thread> taken(collector_.detach());
  if (!taken) return;
  stop_requested_.store(1);
  {
    std::lock_guard<std::mutex> hold(stop_event_lock_);
    if (stop_event_) stop_event_->set();
  }
  try {
    taken->wait(ZYL_WAIT_FOREVER);
  } catch (const ZYL_exception&) {
    // The collector works on this object, which may be about to go: it
    // must have left its body first.
    while (taken->is_running()) host_sleep(1);
  }
}

void ZYL_win32_crypto_entropy::stop() {
  try {
    stop_collector();
  } catch (const ZYL_exception&) {
  }
}

uint32_t ZYL_win32_crypto_entropy::run(ZYLi_thread_manager*) {
  // Everything the collector opens is closed on every way out, the stop
  // event only after it has been withdrawn from the stopper.
  struct phase_on_exit {
    std::atomic<int>& phase;
    ~phase_on_exit() { phase.store(phase_ended); }
  } ended{collector_phase_};

  std::vector<host_ipv4_interface> interfaces;
  std::vector<host_packet_socket> sockets;
  try {
    if (!host_local_ipv4_interfaces(interfaces, host_wait_max_sockets)) return 1;
    sockets.reserve(interfaces.size());
  } catch (const std::bad_alloc&) {
    return 1;
  }
  for (const host_ipv4_interface& i : interfaces) {
    host_packet_socket s;
    // An interface whose socket the system refuses is skipped.
    if (s.open(i.index)) sockets.push_back(std::move(s));
  }
  collector_sockets_.store(static_cast<int>(sockets.size()));

  host_socket_event stop_event;
  if (!stop_event.create()) return 1;
  struct withdraw_on_exit {
    ZYL_win32_crypto_entropy& self;
    ~withdraw_on_exit() {
      std::lock_guard<std::mutex> hold(self.stop_event_lock_);
      self.stop_event_ = nullptr;
    }
  } withdraw{*this};
  {
    std::lock_guard<std::mutex> hold(stop_event_lock_);
    stop_event_ = &stop_event;
  }
  collector_phase_.store(phase_waiting);

  // Whoever stopped the collector waits for it to end; the sockets'
  // closing, which waits for the kernel, must not hold that up.
  struct close_sockets_on_exit {
    std::vector<host_packet_socket>& sockets;
    ~close_sockets_on_exit() { host_close_packet_sockets_in_background(sockets); }
  } close_sockets{sockets};

  const uint32_t count = static_cast<uint32_t>(sockets.size());
  while (stop_requested_.load() == 0) {
    const uint32_t r = host_wait_for_arrival(sockets.data(), count, stop_event, collector_wait());
#ifdef ZYL_TEST_SEAMS
    if (r == host_wait_timeout) collector_timeouts_.fetch_add(1);
#endif
    if (r < count) {
      bool grew = false;
      {
        ZYL_mutex hold(mutex_.get());
        if (!sockets[r].take_arrival()) continue;
        const uint32_t before = pool_.available();
        try {
          ZYL_add_entropy_sample(host_rdtsc(), bits_per_sample_, &pool_);
        } catch (...) {
          // The test has put the module into the error state; this collector
          // ends, and the next request starts a new one.
          stop_requested_.store(1);
        }
        grew = pool_.available() != before;
      }
      if (grew && waiting_.load() != 0) host_event_set(arrival_);
    } else if (r == count) {
      stop_requested_.store(1);
    } else if (r == host_wait_failed) {
      // A wait that can't be made would fail again at once: end instead of
      // spinning; the next request starts a new collector.
      break;
    }
  }
  return 0;
}

#ifdef ZYL_TEST_SEAMS
ZYLi_thread* ZYL_win32_crypto_entropy::collector_for_test() {
  ZYL_mutex hold(mutex_.get());
  if (collector_) collector_->add_ref();
  return collector_.get();
}

void ZYL_win32_crypto_entropy::wait_limits_for_test(uint32_t collector_wait_ms, uint32_t poll_interval_ms) noexcept {
  g_collector_wait_ms.store(collector_wait_ms);
  g_poll_interval_ms.store(poll_interval_ms);
}

uint32_t ZYL_win32_crypto_entropy::pool_available_for_test() {
  ZYL_mutex hold(mutex_.get());
  return pool_.available();
}
#endif
