/*
 * Holds the process-wide error flag, the check that throws while it is set, and the one-way step
 * that sets it.
 */
#include "core/module/ZYL_fips_state.h"

#include "ZYL_exception.h"
#include "core/module/ZYL_test_records.h"

std::atomic<int32_t> module_error_flag{0};

const char* const ZYL_error_state_message =
    "Cryptographic module is in an error state and cannot be accessed";

void ZYL_check_error_state() {
  if (ZYL_in_error_state()) throw ZYL_exception(ZYL_error_state_message, ZYL_E_ERROR_STATE);
}

void ZYL_enter_error_state(const char* message, uint32_t code) noexcept {
  // The flag is set before the cause is recorded, so the state holds even when the record can't be
  // written.
  module_error_flag.store(1, std::memory_order_release);
  ZYL_record_failure_cause(message, code);
}
