// KVAES-256-CBC, the second AES-256 sector scheme: the key context, set_key
// checks, clear_key and copy_key_context of AES-256-CBC, but the IV enters
// CBC unencrypted, a trailing partial block goes through the scheme's own
// tail register, transform_buffer makes five passes with IV {sector x 4},
// and the caller's IV is four bytes repeated.
#pragma once
#include <cstdint>

#include "ZYL_disk_alg_method_table.h"
#include "diskalgs/ZYL_disk_descriptors.h"

// Zeroes t and fills it; there is no self test, so it always succeeds.
bool ZYL_disk_kvaes_fill_table(disk_alg_method_table* t) noexcept;

// The sector transform over len bytes of data in place; iv is only read.
void ZYL_disk_kvaes_sector_transform(uint8_t encrypt, const uint8_t iv[16], const uint8_t* ctx,
                                     uint8_t* data, uint32_t len) noexcept;
// SP 800-38A CBC over whole blocks in place; chain ends as the last
// ciphertext block.
void ZYL_kvaes_cbc_transform(uint8_t encrypt, uint8_t chain[16], const uint8_t* ctx, uint8_t* data,
                             uint32_t len) noexcept;

extern "C" {
disk_alg_descriptor* ZYL_disk_kvaes_describe(disk_alg_descriptor* out) noexcept;
uint32_t ZYL_disk_kvaes_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                uint8_t* ctx) noexcept;
uint32_t ZYL_disk_kvaes_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                         uint32_t len, uint8_t* buf) noexcept;
uint32_t ZYL_disk_kvaes_transform_sectors(uint8_t encrypt, const uint8_t* ctx,
                                          uint32_t first_sector, uint32_t sector_size,
                                          uint32_t count, uint8_t* buf) noexcept;
uint32_t ZYL_disk_kvaes_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                          const uint8_t* iv, uint32_t len, uint32_t count,
                                          const uint8_t* src, uint8_t* dst) noexcept;
uint32_t ZYL_disk_kvaes_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                            uint32_t len, uint8_t* buf, uint32_t reserved) noexcept;
uint32_t ZYL_disk_kvaes_transform_sectors_ex(uint8_t encrypt, const uint8_t* ctx,
                                             uint32_t first_sector, uint32_t sector_size,
                                             uint32_t count, const uint8_t* src, uint8_t* dst,
                                             uint32_t reserved) noexcept;
}
