/*
 * Puts an error-state check in front of five entries of the AES-256-CBC table. The hook saves the
 * cipher's own table, builds a second one with the guards in place and copies that over the
 * caller's. Each guard then goes through one template, which checks the module state and forwards
 * to the saved entry.
 */
#include "diskalgs/ZYL_disk_guards.h"

#include "ZYL_error_codes.h"
#include "core/module/ZYL_fips_state.h"

// Both tables start zeroed, so a guard called before the first hook finds a null entry and returns
// ZYL_E_INITIALIZATION.
disk_alg_method_table saved_disk_alg_method_table{};
disk_alg_method_table hooked_disk_alg_method_table{};

namespace {

// Entry `entry` of the saved table with the caller's arguments, unless the
// module is in the error state.
template <auto entry, class... Args>
uint32_t guarded(Args... args) noexcept {
  // Tested before the table is read, so the error state takes precedence over a missing entry.
  if (ZYL_in_error_state()) return ZYL_E_ERROR_STATE;
  const auto f = saved_disk_alg_method_table.*entry;
  if (!f) return ZYL_E_INITIALIZATION;
  return f(args...);
}

}  // namespace

void ZYL_disk_guards_hook(disk_alg_method_table* table) noexcept {
  // A static's initialisation runs once, and calls that meet it wait for
  // it: the process-wide tables are written by the first call only.
  static const bool written = [table] {
    // The first table passed in must still hold the cipher's own entries: if guards were saved
    // here, each would call itself without end.
    saved_disk_alg_method_table = *table;
    hooked_disk_alg_method_table = *table;
    hooked_disk_alg_method_table.set_key = ZYL_disk_guard_set_key;
    hooked_disk_alg_method_table.clear_key = ZYL_disk_guard_clear_key;
    hooked_disk_alg_method_table.transform_buffer = ZYL_disk_guard_transform_buffer;
    hooked_disk_alg_method_table.transform_sectors = ZYL_disk_guard_transform_sectors;
    hooked_disk_alg_method_table.copy_key_context = ZYL_disk_guard_copy_key_context;
    return true;
  }();
  (void)written;
  *table = hooked_disk_alg_method_table;
}

uint32_t ZYL_disk_guard_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                uint8_t* ctx) noexcept {
  return guarded<&disk_alg_method_table::set_key>(key_len, key, ctx_size, ctx);
}
uint32_t ZYL_disk_guard_clear_key(uint8_t* ctx) noexcept {
  return guarded<&disk_alg_method_table::clear_key>(ctx);
}
uint32_t ZYL_disk_guard_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                         uint32_t len, uint8_t* buf) noexcept {
  return guarded<&disk_alg_method_table::transform_buffer>(encrypt, ctx, sector, len, buf);
}
uint32_t ZYL_disk_guard_transform_sectors(uint8_t encrypt, const uint8_t* ctx,
                                          uint32_t first_sector, uint32_t sector_size,
                                          uint32_t count, uint8_t* buf) noexcept {
  return guarded<&disk_alg_method_table::transform_sectors>(encrypt, ctx, first_sector,
                                                            sector_size, count, buf);
}
uint32_t ZYL_disk_guard_copy_key_context(uint32_t n, const uint8_t* src, uint32_t capacity,
                                         uint8_t* ctx) noexcept {
  return guarded<&disk_alg_method_table::copy_key_context>(n, src, capacity, ctx);
}
