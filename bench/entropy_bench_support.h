// What the entropy and random-source benchmarks share: a network-timing
// source over a platform library of its own, ways to fill and empty its
// pool, and an owner factory through which a random source finds it.
#pragma once
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/object/ZYL_factory.h"
#include "entropy/ZYL_win32_crypto_entropy.h"
#include "platform/ZYL_platform_lib_factory.h"

class source_holder {
 public:
  source_holder()
      : platform_(ZYL_create_platform_lib_factory(nullptr)), source_(new ZYL_win32_crypto_entropy(platform_)) {
    // Let the collector open its sockets before anything is measured.
    for (int i = 0; i < 500 && source_->collector_phase_for_test() != 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

  // Each request adds a performance-counter sample of 2 bytes: polls fill
  // the pool without traffic.
  void fill_to(uint32_t bytes) {
    while (source_->pool_available_for_test() < bytes) source_->get_entropy(0, nullptr, 0, nullptr);
  }
  // Empties the pool down to the last request's own 2-byte sample.
  void drain() {
    std::vector<uint8_t> sink(ZYL_crypto_entropy_buffer::ring_size);
    for (int i = 0; i < 100; ++i) {
      const uint32_t n = source_->pool_available_for_test();
      if (n <= 2) break;
      source_->get_entropy(n, sink.data(), n, nullptr);
    }
  }
  // Waits until the collector has taken what was sent (no growth for 50 ms).
  uint32_t settled_available() {
    uint32_t last = source_->pool_available_for_test();
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const uint32_t now = source_->pool_available_for_test();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

 private:
  ZYLi_factory* platform_;
  ZYL_win32_crypto_entropy* source_;
};

// The owner a random source finds its entropy through.
class entropy_owner : public ZYL_factory {
 public:
  explicit entropy_owner(ZYL_win32_crypto_entropy* source) : source_(source) {}
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    if (std::strcmp(name, ZYLi_rand_entropy_fips::interface_name) != 0) return nullptr;
    source_->add_ref();
    return static_cast<ZYLi_rand_entropy*>(source_);
  }

 private:
  ZYL_win32_crypto_entropy* source_;
};
