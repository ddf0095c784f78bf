// The AES-256 core on the processor's AES instructions, for processors that
// have them. It reads and writes the table core's schedules (60 words, the
// first key byte most significant, stored little-endian) so that a key
// context set up by either path works with the other and with the pre-boot
// images. The instructions take no key- or data-dependent memory lookups,
// so nothing about the key reaches the cache, and they are several times
// faster than the tables.
//
// Callers reach this through ZYL_aes256_core.h, which chooses the path;
// these functions must run only where host_cpu_has_aesni() said yes.
#pragma once
#include <cstddef>
#include <cstdint>

void ZYL_aes256_aesni_expand_key(uint8_t enc[240], const uint8_t key[32]) noexcept;
void ZYL_aes256_aesni_setup_key(uint8_t enc[240], uint8_t dec[240], const uint8_t key[32]) noexcept;
void ZYL_aes256_aesni_encrypt_block(const uint8_t enc[240], const uint8_t in[16],
                                    uint8_t out[16]) noexcept;
void ZYL_aes256_aesni_decrypt_block(const uint8_t dec[240], const uint8_t in[16],
                                    uint8_t out[16]) noexcept;
void ZYL_aes256_aesni_cbc_encrypt(const uint8_t enc[240], uint8_t chain[16], uint8_t* data,
                                  std::size_t len) noexcept;
void ZYL_aes256_aesni_cbc_decrypt(const uint8_t dec[240], uint8_t chain[16], uint8_t* data,
                                  std::size_t len) noexcept;
