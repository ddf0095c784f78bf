// The sector ciphers' own AES-256 (Nk = 8, Nr = 14), table-driven: each
// round is sixteen lookups and XORs on 32-bit words. Kept apart from the
// toolkit so that the disk product and the pre-boot images run the same code.
// Where the processor has the AES instructions every operation below runs
// on them instead (ZYL_aes256_aesni.h), with the same results and the same
// schedules: table lookups indexed by key and data bytes leave traces in
// the cache that other code on the machine can read.
//
// A schedule is 60 words w[0..59], each holding four key bytes with the first
// byte most significant, stored in native (little-endian) order: 240 bytes.
// Schedules live in the caller's key context, a byte buffer of no particular
// alignment, so they are passed and read as bytes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr unsigned ZYL_aes256_schedule_bytes = 240;

// The encryption schedule of FIPS 197 5.2; reads exactly 32 key bytes.
void ZYL_aes256_expand_key(uint8_t enc[240], const uint8_t key[32]) noexcept;

// Both schedules: enc as above, dec for the equivalent inverse cipher
// (round keys reversed, InvMixColumns on rounds 1 to 13).
void ZYL_aes256_setup_key(uint8_t enc[240], uint8_t dec[240], const uint8_t key[32]) noexcept;

// One block each; in and out may be the same buffer.
void ZYL_aes256_encrypt_block(const uint8_t enc[240], const uint8_t in[16],
                              uint8_t out[16]) noexcept;
void ZYL_aes256_decrypt_block(const uint8_t dec[240], const uint8_t in[16],
                              uint8_t out[16]) noexcept;

// SP 800-38A CBC over the whole blocks of data (len a multiple of 16), in
// place; chain starts as the IV and ends as the last ciphertext block. The
// state stays in registers from block to block, which a loop over the block
// operations cannot give.
void ZYL_aes256_cbc_encrypt(const uint8_t enc[240], uint8_t chain[16], uint8_t* data,
                            std::size_t len) noexcept;
void ZYL_aes256_cbc_decrypt(const uint8_t dec[240], uint8_t chain[16], uint8_t* data,
                            std::size_t len) noexcept;

// Word i of a schedule as FIPS 197 writes it.
uint32_t ZYL_aes256_schedule_word(const uint8_t* schedule, unsigned i) noexcept;

// True when the operations run on the AES instructions.
bool ZYL_aes256_uses_aesni() noexcept;

#ifdef ZYL_TEST_SEAMS
// Breaks one operation of the table core so that the known-answer test can
// be seen to fail; none restores the core. While a fault is armed every
// operation takes the table path.
enum class ZYL_aes256_fault { none, expand_key, encrypt_block, decrypt_block };
void ZYL_aes256_set_fault(ZYL_aes256_fault fault) noexcept;
// Keeps every operation on the table path even where AES-NI exists.
void ZYL_aes256_force_table_path(bool forced) noexcept;
#endif
