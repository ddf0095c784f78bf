// RC5-18 and RC5-12: sector ciphers on 64-bit blocks with the RC5-32 round
// function. The key given to set_key is the subkey table itself (no RC5 key
// expansion), a window into it moves from block to block, and the blocks of
// a sector are chained as in CBC from a seed made of the sector number.
//
// Key context (256 bytes, 64 little-endian words): set_key zeroes it and
// stores the key (8 to 128 bytes) at offset 0 and again at offset 128.
// Block j of a sector reads its subkeys S[k] at byte offset off(j) + 4k:
//   RC5-18: off(j) = 24j mod 128, S[0..31], rounds 16-18 reuse S[0..5];
//   RC5-12: off(j) = -24j mod 128, S[0..25].
#pragma once
#include <cstdint>

#include "ZYL_disk_alg_method_table.h"
#include "diskalgs/ZYL_disk_descriptors.h"

// Zero t and fill it; no self test, so they always succeed.
bool ZYL_disk_rc5_18_fill_table(disk_alg_method_table* t) noexcept;
bool ZYL_disk_rc5_12_fill_table(disk_alg_method_table* t) noexcept;

// The core: count sectors of sector_size bytes in place, sector i at
// data + i * sector_size numbered first_sector + i; the whole blocks of each
// sector are chained from the seed (s, s XOR rc5_chain_constant), a trailing
// partial block of a sector is left as it is.
void ZYL_rc5_18_sector_cbc(uint8_t* data, const uint8_t* ctx, uint32_t first_sector,
                           uint32_t sector_size, uint32_t count, uint8_t encrypt) noexcept;
void ZYL_rc5_12_sector_cbc(uint8_t* data, const uint8_t* ctx, uint32_t first_sector,
                           uint32_t sector_size, uint32_t count, uint8_t encrypt) noexcept;

// One buffer of any length in place: the core over its whole blocks, the
// tail register over the rest.
void ZYL_disk_rc5_18_sector_transform(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                      uint32_t len, uint8_t* data) noexcept;
void ZYL_disk_rc5_12_sector_transform(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                      uint32_t len, uint8_t* data) noexcept;

extern "C" {
// RC5-18 entries 0, 1, 3, 4, 7, 8 and 9.
disk_alg_descriptor* ZYL_disk_rc5_18_describe(disk_alg_descriptor* out) noexcept;
uint32_t ZYL_disk_rc5_18_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                 uint8_t* ctx) noexcept;
uint32_t ZYL_disk_rc5_18_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                          uint32_t len, uint8_t* buf) noexcept;
uint32_t ZYL_disk_rc5_18_transform_sectors(uint8_t encrypt, const uint8_t* ctx,
                                           uint32_t first_sector, uint32_t sector_size,
                                           uint32_t count, uint8_t* buf) noexcept;
uint32_t ZYL_disk_rc5_18_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                           const uint8_t* iv, uint32_t len, uint32_t count,
                                           const uint8_t* src, uint8_t* dst) noexcept;
uint32_t ZYL_disk_rc5_18_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                             uint32_t len, uint8_t* buf,
                                             uint32_t reserved) noexcept;
uint32_t ZYL_disk_rc5_18_transform_sectors_ex(uint8_t encrypt, const uint8_t* ctx,
                                              uint32_t first_sector, uint32_t sector_size,
                                              uint32_t count, const uint8_t* src, uint8_t* dst,
                                              uint32_t reserved) noexcept;
// RC5-12 entries 0, 1, 3, 4, 7, 8 and 9.
disk_alg_descriptor* ZYL_disk_rc5_12_describe(disk_alg_descriptor* out) noexcept;
uint32_t ZYL_disk_rc5_12_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                 uint8_t* ctx) noexcept;
uint32_t ZYL_disk_rc5_12_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                          uint32_t len, uint8_t* buf) noexcept;
uint32_t ZYL_disk_rc5_12_transform_sectors(uint8_t encrypt, const uint8_t* ctx,
                                           uint32_t first_sector, uint32_t sector_size,
                                           uint32_t count, uint8_t* buf) noexcept;
uint32_t ZYL_disk_rc5_12_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                           const uint8_t* iv, uint32_t len, uint32_t count,
                                           const uint8_t* src, uint8_t* dst) noexcept;
uint32_t ZYL_disk_rc5_12_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                             uint32_t len, uint8_t* buf,
                                             uint32_t reserved) noexcept;
uint32_t ZYL_disk_rc5_12_transform_sectors_ex(uint8_t encrypt, const uint8_t* ctx,
                                              uint32_t first_sector, uint32_t sector_size,
                                              uint32_t count, const uint8_t* src, uint8_t* dst,
                                              uint32_t reserved) noexcept;
// Entry 2 of both tables: zeroes 256 bytes.
uint32_t ZYL_disk_rc5_clear_key(uint8_t* ctx) noexcept;
}
