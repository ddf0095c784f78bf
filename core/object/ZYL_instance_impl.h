// The reference counter embedded in every implementation class.
#pragma once
#include <atomic>
#include <cstdint>

class ZYL_instance_impl {
 public:
  ZYL_instance_impl() noexcept : count_(1) {}
  virtual ~ZYL_instance_impl() = default;
  ZYL_instance_impl(const ZYL_instance_impl&) = delete;
  ZYL_instance_impl& operator=(const ZYL_instance_impl&) = delete;

  virtual void add_ref() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // 1 when the count reached zero: the owner then deletes itself.
  virtual int release() noexcept {
    return count_.fetch_sub(1, std::memory_order_acq_rel) == 1 ? 1 : 0;
  }
  virtual int32_t ref_count() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> count_;
};

// The counting operations of a class that embeds a ZYL_instance_impl named
// `counter_` and is destroyed with delete when the count reaches zero.
#define ZYL_INSTANCE_FORWARDERS                          \
  void add_ref() override { counter_.add_ref(); }        \
  void release() override {                              \
    if (counter_.release()) delete this;                 \
  }
