// The guards that stand in for entries 1 to 5 (set_key, clear_key,
// transform_buffer, transform_sectors, copy_key_context) of the AES-256-CBC
// table a restricted disk algorithms object hands out. Each refuses work
// with 0xcc000009 while the module is in the error state, tested on every
// call, so a table copied before the module entered it refuses from that
// moment on; otherwise it calls the cipher's own entry with the caller's
// arguments. The other entries of the table stay the cipher's own.
#pragma once
#include <cstdint>

#include "ZYL_disk_alg_method_table.h"

// Written once per process, by the first ZYL_disk_guards_hook, and only read
// after that: the AES-256-CBC table as its filler left it (the entries the
// guards call), and the same table with entries 1 to 5 replaced by the
// guards.
extern disk_alg_method_table saved_disk_alg_method_table;
extern disk_alg_method_table hooked_disk_alg_method_table;

// Replaces entries 1 to 5 of a filled AES-256-CBC table by the guards. Every
// filled table holds the same functions, so the process-wide tables written
// by the first call serve every later one.
void ZYL_disk_guards_hook(disk_alg_method_table* table) noexcept;

extern "C" {
uint32_t ZYL_disk_guard_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                uint8_t* ctx) noexcept;
uint32_t ZYL_disk_guard_clear_key(uint8_t* ctx) noexcept;
uint32_t ZYL_disk_guard_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                         uint32_t len, uint8_t* buf) noexcept;
uint32_t ZYL_disk_guard_transform_sectors(uint8_t encrypt, const uint8_t* ctx,
                                          uint32_t first_sector, uint32_t sector_size,
                                          uint32_t count, uint8_t* buf) noexcept;
uint32_t ZYL_disk_guard_copy_key_context(uint32_t n, const uint8_t* src, uint32_t capacity,
                                         uint8_t* ctx) noexcept;
}
