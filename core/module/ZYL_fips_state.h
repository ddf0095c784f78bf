// The process-wide FIPS error state: set by the failing tests, never cleared.
#pragma once
#include <atomic>
#include <cstdint>

// 0 while the module is operational; any other value is the error state.
extern std::atomic<int32_t> module_error_flag;

inline bool ZYL_in_error_state() noexcept {
  return module_error_flag.load(std::memory_order_acquire) != 0;
}

// The check every guarded operation makes first: throws ZYL_exception
// 0xcc000009 while the module is in the error state.
void ZYL_check_error_state();

// Enters the error state and records the cause; never throws.
void ZYL_enter_error_state(const char* message, uint32_t code) noexcept;

extern const char* const ZYL_error_state_message;
