// The RDRAND entropy source: 32-bit words from the processor's generator,
// each the last of 2048 draws, guarded by two continuous tests (a draw that
// fails ten times in a row, ten equal words in a row).
#pragma once
#include <cstdint>
#include <mutex>

#include "ZYL_exception.h"
#include "ZYLi_rand_entropy.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_instance_impl.h"

template <class Generator>
class ZYL_entropy_bull_mountain_fips : public ZYLi_rand_entropy_fips {
 public:
  static constexpr uint32_t draws_per_word = 2048;
  static constexpr uint32_t reads_per_draw = 10;
  static constexpr uint32_t repeats_to_fail = 10;

  ZYL_entropy_bull_mountain_fips() = default;

  ZYL_INSTANCE_FORWARDERS

  uint32_t get_entropy(uint32_t wanted, uint8_t* out, uint32_t out_size, uint32_t* produced) override {
    ZYL_check_error_state();
    if (!out || !Generator::is_supported()) return 0;
    uint32_t n = 0;
    {
      // Callers do not serialise their calls; the test history is one per
      // object and must see the words in the order they are stored.
      std::lock_guard<std::mutex> hold(test_lock_);
      while (n < wanted && out_size - n >= 4) {
        const uint32_t word = draw_word();
        if (repeat_count_ != 0 && word == last_value_) {
          if (++repeat_count_ >= repeats_to_fail) fail("Entropy failed continuous test (2)");
          continue;
        }
        for (int i = 0; i < 4; ++i) out[n + i] = static_cast<uint8_t>(word >> (8 * i));
        last_value_ = word;
        repeat_count_ = 1;
        n += 4;
      }
    }
    if (produced) *produced = n;
    return n;
  }

  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual ~ZYL_entropy_bull_mountain_fips() = default;

  ZYL_entropy_bull_mountain_fips(const ZYL_entropy_bull_mountain_fips&) = delete;
  ZYL_entropy_bull_mountain_fips& operator=(const ZYL_entropy_bull_mountain_fips&) = delete;

 private:
  // The value of the last of 2048 draws; each draw may take up to ten reads.
  uint32_t draw_word() {
    uint32_t value = 0;
    for (uint32_t d = 0; d < draws_per_word; ++d) {
      uint32_t attempt = 0;
      while (!generator_.read(&value))
        if (++attempt == reads_per_draw) fail("Entropy failed continuous test");
    }
    return value;
  }

  [[noreturn]] static void fail(const char* message) {
    ZYL_enter_error_state(message, ZYL_E_ERROR_STATE);
    throw ZYL_exception(message, ZYL_E_ERROR_STATE);
  }

  ZYL_instance_impl counter_;
  Generator generator_;
  uint32_t last_value_ = 0;
  uint32_t repeat_count_ = 0;
  std::mutex test_lock_;
};
