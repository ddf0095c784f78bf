// What the entropy and random-source benchmarks share: ways to fill and
// empty a network-timing source's pool, and such a source over a platform
// library of its own.
#pragma once
#include <chrono>
#include <thread>
#include <vector>

#include "entropy/ZYL_win32_crypto_entropy.h"
#include "platform/ZYL_platform_lib_factory.h"

// Each request adds a performance-counter sample of 2 bytes: polls fill the
// pool without traffic.
inline void fill_pool(ZYL_win32_crypto_entropy* source, uint32_t bytes) {
  while (source->pool_available_for_test() < bytes) source->get_entropy(0, nullptr, 0, nullptr);
}

// Empties the pool down to the last request's own 2-byte sample.
inline void drain_pool(ZYL_win32_crypto_entropy* source) {
  std::vector<uint8_t> sink(ZYL_crypto_entropy_buffer::ring_size);
  for (int i = 0; i < 100; ++i) {
    const uint32_t n = source->pool_available_for_test();
    if (n <= 2) break;
    source->get_entropy(n, sink.data(), n, nullptr);
  }
}

// Waits until the collector has taken what was sent (no growth for 50 ms);
// the pool's level then.
inline uint32_t settled_pool(ZYL_win32_crypto_entropy* source) {
  uint32_t last = source->pool_available_for_test();
  for (int quiet = 0; quiet < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t now = source->pool_available_for_test();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// Lets the collector open its sockets before anything is measured.
inline void wait_for_collector(ZYL_win32_crypto_entropy* source) {
  for (int i = 0; i < 500 && source->collector_phase_for_test() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class source_holder {
 public:
  source_holder()
      : platform_(ZYL_create_platform_lib_factory(nullptr)), source_(new ZYL_win32_crypto_entropy(platform_)) {
    wait_for_collector(source_);
  }
  ~source_holder() {
    source_->stop();
    source_->release();
    platform_->release_all();
    platform_->release();
  }
  source_holder(const source_holder&) = delete;
  source_holder& operator=(const source_holder&) = delete;
  ZYL_win32_crypto_entropy* operator->() const { return source_; }
  ZYL_win32_crypto_entropy* get() const { return source_; }

  void fill_to(uint32_t bytes) { fill_pool(source_, bytes); }
  void drain() { drain_pool(source_); }
  uint32_t settled_available() { return settled_pool(source_); }

 private:
  ZYLi_factory* platform_;
  ZYL_win32_crypto_entropy* source_;
};
