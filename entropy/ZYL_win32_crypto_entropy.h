// The network-timing entropy source: a collector thread of its own notices
// packet arrivals on every local IPv4 interface and feeds the cycle counter
// at each arrival, through the continuous test, into a 64 KiB pool; every
// request adds one reading of the performance counter. get_entropy hands out
// pool bytes and waits up to 60 seconds for enough of them.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ZYLi_platform.h"
#include "ZYLi_rand_entropy.h"
#include "core/object/ZYL_instance_impl.h"
#include "core/object/ZYL_interface_ptr.h"
#include "entropy/ZYL_crypto_entropy_buffer.h"

struct host_event;
class host_socket_event;

class ZYL_win32_crypto_entropy : public ZYLi_rand_entropy, public virtual ZYLi_runnable {
 public:
  static constexpr uint32_t default_bits_per_sample = 16;
  static constexpr uint32_t wait_limit_ms = 60000;
  static constexpr uint32_t poll_interval_ms = 1000;

  // Obtains a mutex and a thread manager from `factory`, reads the
  // "EntropyPerPacket" setting and starts the collector thread.
  explicit ZYL_win32_crypto_entropy(ZYLi_factory* factory);

  void add_ref() override { counter_.add_ref(); }
  void release() override {
    if (counter_.release()) delete this;
  }
  // At most min(wanted, out_size) bytes; fewer when 60 seconds pass first.
  uint32_t get_entropy(uint32_t wanted, uint8_t* out, uint32_t out_size, uint32_t* produced) override;
  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual ~ZYL_win32_crypto_entropy();
  // Stops the collector thread and waits for it; the module's own
  // exceptions on the way are swallowed. A later get_entropy starts a new one.
  virtual void stop();

  // The collector body, on the collector thread. The thread is not given
  // this object but a small runnable of its own that calls it, so that the
  // collector holds no reference to its source: the last release by the
  // source's users destroys it, and the destructor stops the collector.
  uint32_t run(ZYLi_thread_manager* thread_manager) override;

  uint32_t bits_per_sample() const noexcept { return bits_per_sample_; }

  ZYL_win32_crypto_entropy(const ZYL_win32_crypto_entropy&) = delete;
  ZYL_win32_crypto_entropy& operator=(const ZYL_win32_crypto_entropy&) = delete;

#ifdef ZYL_TEST_SEAMS
  // The current collector thread object with a new reference, or null.
  ZYLi_thread* collector_for_test();
  // How far the current collector got: 0 not yet set up, 1 waiting for
  // arrivals, 2 ended. And how many sockets it opened.
  int collector_phase_for_test() const noexcept { return collector_phase_.load(); }
  int collector_sockets_for_test() const noexcept { return collector_sockets_.load(); }
  uint32_t pool_available_for_test();
  // For the whole process: the longest a collector waits on its sockets
  // before it looks at its stop flag again, and a short request's poll
  // interval (both 1 s as built; 0 restores that). A test sets them far
  // beyond any load, so that a wait that ends shows what ended it.
  static void wait_limits_for_test(uint32_t collector_wait_ms, uint32_t poll_interval_ms) noexcept;
  // How many of this source's collector waits ended at their limit.
  uint32_t collector_timeouts_for_test() const noexcept { return collector_timeouts_.load(); }
#endif

 private:
  class collector_body;

  void ensure_collector_running();
  void ensure_collector_running_locked();
  void stop_collector();
  static uint32_t read_bits_per_sample() noexcept;

  ZYL_instance_impl counter_;
  ZYL_interface_ptr<ZYLi_mutex> mutex_;
  ZYL_interface_ptr<ZYLi_thread_manager> thread_manager_;
  ZYL_interface_ptr<ZYLi_thread> collector_;
  ZYL_crypto_entropy_buffer pool_;
  // What the collector threads run.
  ZYL_interface_ptr<collector_body> body_;
  std::atomic<int32_t> stop_requested_{0};
  // The running collector's stop event; the stopper signals it and the
  // collector withdraws it under this lock before it closes it.
  std::mutex stop_event_lock_;
  host_socket_event* stop_event_ = nullptr;
  uint32_t bits_per_sample_ = default_bits_per_sample;
  // Requests waiting for the pool to grow. While there are any, the
  // collector sets `arrival_` (automatic reset) whenever a sample adds
  // bytes, so a request sleeps only until then; without the event
  // (it could not be made) requests sleep their whole poll interval.
  std::atomic<uint32_t> waiting_{0};
  host_event* arrival_ = nullptr;
  std::atomic<int> collector_phase_{0};
  std::atomic<int> collector_sockets_{0};
#ifdef ZYL_TEST_SEAMS
  std::atomic<uint32_t> collector_timeouts_{0};
#endif
};
