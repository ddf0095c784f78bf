// HMAC-SHA-256 (RFC 2104, FIPS 198-1) over the integrity library's own
// SHA-256, with the known-answer test over RFC 4231's seven test cases.
// Plain functions over a context the caller owns; a null argument makes
// them do nothing.
#pragma once
#include <cstdint>

#include "integrity/ZYL_sha256.h"

// The data of one message must have fewer than 2^32 - 64 bytes: the inner
// hash also takes the 64-byte key block.
struct hmac_sha256_ctx {
  sha256_ctx inner;        // key block XOR ipad, then the message
  sha256_ctx outer;        // key block XOR opad
  uint8_t ipad_block[64];  // the key zero-padded to 64 bytes, XOR 0x36
  uint8_t opad_block[64];  // the key zero-padded to 64 bytes, XOR 0x5c
};
static_assert(sizeof(hmac_sha256_ctx) == 464, "the work area's size depends on this layout");

inline constexpr uint64_t ZYL_hmac_sha256_message_limit = (uint64_t(1) << 32) - 64;

void ZYL_hmac_sha256_init(hmac_sha256_ctx* ctx, const uint8_t* key, uint32_t key_len) noexcept;
void ZYL_hmac_sha256_update(hmac_sha256_ctx* ctx, const uint8_t* data, uint32_t len) noexcept;
// Writes the first n bytes of the HMAC; n above 32 writes the 32 there are.
void ZYL_hmac_sha256_final(hmac_sha256_ctx* ctx, uint8_t* out, uint32_t n) noexcept;

struct hmac_sha256_kat_entry {
  const uint8_t* key;
  uint8_t key_len;
  const uint8_t* data;  // null for an empty message
  uint8_t data_len;
  const uint8_t* expected;
  uint8_t expected_len;  // the leading bytes of the HMAC that are compared
};

extern const hmac_sha256_kat_entry hmac_sha256_kat_table[7];

// 1 when every entry gives its expected bytes; stops at the first that
// does not and returns 0.
int ZYL_hmac_sha256_run_kat(const hmac_sha256_kat_entry* table, uint32_t count) noexcept;

// The known-answer test over hmac_sha256_kat_table: 1 passed, 0 failed.
int ZYL_hmac_sha256_self_test() noexcept;

#ifdef ZYL_TEST_SEAMS
// Makes the self test see one wrong expected byte in entry `entry` (0 to
// 6); -1 restores it.
void ZYL_hmac_sha256_break_kat(int entry) noexcept;
#endif
