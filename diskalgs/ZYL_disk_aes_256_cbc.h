// AES-256-CBC, the sector cipher the module always installs. One sector
// transform underlies every data entry: the IV is encrypted under the data
// key, whole 16-byte blocks go through CBC and a trailing partial block
// through CFB-8, so data of any length keeps its length.
//
// Key context (512 bytes): encryption schedule at 0, decryption schedule at
// 256; bytes 240-255 and 496-511 are never written by set_key.
#pragma once
#include <cstdint>

#include "ZYL_disk_alg_method_table.h"
#include "diskalgs/ZYL_disk_descriptors.h"

// Zeroes t, runs the known-answer test of the AES-256 core and fills the
// table; false (with only entries 0 and 2 set) when the test fails, and
// then the table must not be handed out.
bool ZYL_disk_aes_fill_table(disk_alg_method_table* t) noexcept;
bool ZYL_disk_aes_test_and_fill(disk_alg_method_table* t) noexcept;
// The SP 800-38A AES-256 examples: ECB, CBC and CFB-8 both ways; every
// comparison is made, true only when all matched.
bool ZYL_disk_aes_self_test() noexcept;

// The sector transform over len bytes of data in place; iv is changed.
void ZYL_disk_aes_sector_transform(uint8_t encrypt, uint8_t iv[16], const uint8_t* ctx,
                                   uint8_t* data, uint32_t len) noexcept;
// SP 800-38A CBC over whole blocks (len a multiple of 16) in place; iv ends
// as the last ciphertext block.
void ZYL_aes_cbc_transform(uint8_t encrypt, uint8_t iv[16], const uint8_t* ctx, uint8_t* data,
                           uint32_t len) noexcept;
// SP 800-38A CFB-8 over len bytes in place.
void ZYL_aes_cfb8_transform(uint8_t encrypt, const uint8_t iv[16], const uint8_t* ctx,
                            uint8_t* data, uint32_t len) noexcept;

extern "C" {
disk_alg_descriptor* ZYL_disk_aes_describe(disk_alg_descriptor* out) noexcept;
uint32_t ZYL_disk_aes_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                              uint8_t* ctx) noexcept;
uint32_t ZYL_disk_aes_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                       uint32_t len, uint8_t* buf) noexcept;
uint32_t ZYL_disk_aes_transform_sectors(uint8_t encrypt, const uint8_t* ctx, uint32_t first_sector,
                                        uint32_t sector_size, uint32_t count,
                                        uint8_t* buf) noexcept;
uint32_t ZYL_disk_aes_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                        const uint8_t* iv, uint32_t len, uint32_t count,
                                        const uint8_t* src, uint8_t* dst) noexcept;
uint32_t ZYL_disk_aes_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                          uint32_t len, uint8_t* buf, uint32_t reserved) noexcept;
uint32_t ZYL_disk_aes_transform_sectors_ex(uint8_t encrypt, const uint8_t* ctx,
                                           uint32_t first_sector, uint32_t sector_size,
                                           uint32_t count, const uint8_t* src, uint8_t* dst,
                                           uint32_t reserved) noexcept;
uint32_t ZYL_disk_aes_unsupported() noexcept;
}
