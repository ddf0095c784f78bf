/*
 * Computes HMAC-SHA-256 with two running SHA-256 contexts and checks the result against a table of
 * published vectors. Init absorbs one padded key block into each context, update feeds the message
 * to the inner one alone, and final hashes the inner digest into the outer one. A context must
 * therefore pass through init, then the updates, then one final. The known-answer test drives
 * these same three functions, so it exercises the code that real messages use.
 */
#include "integrity/ZYL_hmac_sha256.h"

#include <atomic>
#include <cstring>

namespace {

// RFC 4231, test cases 1 to 7.
const uint8_t key_0b[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                            0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t key_jefe[4] = {'J', 'e', 'f', 'e'};
const uint8_t key_aa20[20] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
                              0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
const uint8_t key_01_19[25] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                               0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12,
                               0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
const uint8_t key_0c[20] = {0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c,
                            0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c};
// Cases 6 and 7 share a 131-byte key, longer than a block.
constexpr uint8_t aa = 0xaa;
const uint8_t key_aa131[131] = {
    aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa,
    aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa,
    aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa,
    aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa,
    aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa,
    aa, aa, aa, aa, aa, aa, aa, aa, aa, aa, aa};

constexpr uint8_t dd = 0xdd, cd = 0xcd;
const uint8_t data_dd50[50] = {dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd,
                               dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd,
                               dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd, dd};
const uint8_t data_cd50[50] = {cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd,
                               cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd,
                               cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd, cd};
const char data_hi[] = "Hi There";
const char data_jefe[] = "what do ya want for nothing?";
const char data_truncation[] = "Test With Truncation";
const char data_large_key[] = "Test Using Larger Than Block-Size Key - Hash Key First";
// At 152 bytes this message crosses two block boundaries after the key block; case 6's 54 bytes
// cross none.
const char data_large_both[] =
    "This is a test using a larger than block-size key and a larger than block-size data. "
    "The key needs to be hashed before being used by the HMAC algorithm.";

const uint8_t mac_1[32] = {0xb0, 0x34, 0x4c, 0x61, 0xd8, 0xdb, 0x38, 0x53, 0x5c, 0xa8, 0xaf,
                           0xce, 0xaf, 0x0b, 0xf1, 0x2b, 0x88, 0x1d, 0xc2, 0x00, 0xc9, 0x83,
                           0x3d, 0xa7, 0x26, 0xe9, 0x37, 0x6c, 0x2e, 0x32, 0xcf, 0xf7};
const uint8_t mac_2[32] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                           0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                           0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
const uint8_t mac_3[32] = {0x77, 0x3e, 0xa9, 0x1e, 0x36, 0x80, 0x0e, 0x46, 0x85, 0x4d, 0xb8,
                           0xeb, 0xd0, 0x91, 0x81, 0xa7, 0x29, 0x59, 0x09, 0x8b, 0x3e, 0xf8,
                           0xc1, 0x22, 0xd9, 0x63, 0x55, 0x14, 0xce, 0xd5, 0x65, 0xfe};
const uint8_t mac_4[32] = {0x82, 0x55, 0x8a, 0x38, 0x9a, 0x44, 0x3c, 0x0e, 0xa4, 0xcc, 0x81,
                           0x98, 0x99, 0xf2, 0x08, 0x3a, 0x85, 0xf0, 0xfa, 0xa3, 0xe5, 0x78,
                           0xf8, 0x07, 0x7a, 0x2e, 0x3f, 0xf4, 0x67, 0x29, 0x66, 0x5b};
// Case 5's output is cut to 128 bits.
const uint8_t mac_5[16] = {0xa3, 0xb6, 0x16, 0x74, 0x73, 0x10, 0x0e, 0xe0,
                           0x6e, 0x0c, 0x79, 0x6c, 0x29, 0x55, 0x55, 0x2b};
const uint8_t mac_6[32] = {0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26,
                           0xaa, 0xcb, 0xf5, 0xb7, 0x7f, 0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28,
                           0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54};
const uint8_t mac_7[32] = {0x9b, 0x09, 0xff, 0xa7, 0x1b, 0x94, 0x2f, 0xcb, 0x27, 0x63, 0x5f,
                           0xbc, 0xd5, 0xb0, 0xe9, 0x44, 0xbf, 0xdc, 0x63, 0x64, 0x4f, 0x07,
                           0x13, 0x93, 0x8a, 0x7f, 0x51, 0x53, 0x5c, 0x3a, 0x35, 0xe2};

inline const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

#ifdef ZYL_TEST_SEAMS
// Index of the table entry the self test spoils, counted from 0; -1 spoils none. Being atomic, it
// can be set while another thread runs the self test without a data race.
std::atomic<int> g_broken_entry{-1};
#endif

}  // namespace

// The string lengths leave out the terminating zero, which is not part of the message: "Hi There"
// counts 8, not 9. Lengths are held in uint8_t fields. The longest here, the 131-byte key and the
// 152-byte message, fit, but a vector above 255 bytes would need wider fields.
const hmac_sha256_kat_entry hmac_sha256_kat_table[7] = {
    {key_0b, sizeof key_0b, bytes(data_hi), sizeof data_hi - 1, mac_1, sizeof mac_1},
    {key_jefe, sizeof key_jefe, bytes(data_jefe), sizeof data_jefe - 1, mac_2, sizeof mac_2},
    {key_aa20, sizeof key_aa20, data_dd50, sizeof data_dd50, mac_3, sizeof mac_3},
    {key_01_19, sizeof key_01_19, data_cd50, sizeof data_cd50, mac_4, sizeof mac_4},
    {key_0c, sizeof key_0c, bytes(data_truncation), sizeof data_truncation - 1, mac_5, sizeof mac_5},
    {key_aa131, sizeof key_aa131, bytes(data_large_key), sizeof data_large_key - 1, mac_6, sizeof mac_6},
    {key_aa131, sizeof key_aa131, bytes(data_large_both), sizeof data_large_both - 1, mac_7,
     sizeof mac_7},
};

// Starts a new message and overwrites whatever the context held. A null key leaves the context
// untouched, so an empty key has to come as a non-null pointer with length 0.
void ZYL_hmac_sha256_init(hmac_sha256_ctx* ctx, const uint8_t* key, uint32_t key_len) noexcept {
  if (!ctx || !key) return;
  // Declared outside the branch because `key` may point at it until the padding loop is done.
  uint8_t hashed[ZYL_sha256_digest_size];
  // Only a key longer than the 64-byte block is replaced by its digest; one of exactly 64 bytes is
  // used as it is. The 131-byte test key becomes 32 digest bytes, which the loop below pads with
  // 32 zeros.
  if (key_len > ZYL_sha256_block_size) {
    sha256_ctx k;
    ZYL_sha256_init(&k);
    ZYL_sha256_update(&k, key, key_len);
    ZYL_sha256_final(&k, hashed);
    key = hashed;
    key_len = sizeof hashed;
  }
  for (uint32_t i = 0; i < ZYL_sha256_block_size; ++i) {
    // Past the key's end the pad bytes stand alone. For "Jefe", byte 0 is 0x4a, giving 0x7c in the
    // inner block and 0x16 in the outer; from byte 4 on they hold 0x36 and 0x5c.
    const uint8_t k = i < key_len ? key[i] : 0;
    ctx->ipad_block[i] = k ^ 0x36;
    ctx->opad_block[i] = k ^ 0x5c;
  }
  ZYL_sha256_init(&ctx->inner);
  ZYL_sha256_update(&ctx->inner, ctx->ipad_block, sizeof ctx->ipad_block);
  // The outer hash takes its key block now, so final has only the inner digest left to add and
  // never needs the key again.
  ZYL_sha256_init(&ctx->outer);
  ZYL_sha256_update(&ctx->outer, ctx->opad_block, sizeof ctx->opad_block);
}

// May be called repeatedly with consecutive pieces of a message; the result depends on the bytes,
// not on how they are split.
void ZYL_hmac_sha256_update(hmac_sha256_ctx* ctx, const uint8_t* data, uint32_t len) noexcept {
  if (!ctx) return;
  ZYL_sha256_update(&ctx->inner, data, len);
}

// Finishes both hashes, so the context needs a new init before it can serve another message.
void ZYL_hmac_sha256_final(hmac_sha256_ctx* ctx, uint8_t* out, uint32_t n) noexcept {
  if (!ctx || !out) return;
  uint8_t inner[ZYL_sha256_digest_size];
  uint8_t mac[ZYL_sha256_digest_size];
  ZYL_sha256_final(&ctx->inner, inner);
  ZYL_sha256_update(&ctx->outer, inner, sizeof inner);
  ZYL_sha256_final(&ctx->outer, mac);
  // The HMAC is computed in full and then cut to its leading bytes: n = 16 copies the first 16, n
  // = 40 copies 32, and n = 0 writes nothing.
  std::memcpy(out, mac, n < sizeof mac ? n : sizeof mac);
}

// A null table counts as a failure, while a count of 0 passes because no entry disagrees.
int ZYL_hmac_sha256_run_kat(const hmac_sha256_kat_entry* table, uint32_t count) noexcept {
  if (!table) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const hmac_sha256_kat_entry& e = table[i];
    hmac_sha256_ctx ctx;
    uint8_t mac[ZYL_sha256_digest_size];
    ZYL_hmac_sha256_init(&ctx, e.key, e.key_len);
    if (e.data) ZYL_hmac_sha256_update(&ctx, e.data, e.data_len);
    ZYL_hmac_sha256_final(&ctx, mac, e.expected_len);
    // The length test comes first so that memcmp stays inside `mac`. Final filled only
    // `expected_len` bytes, and only those are compared: 16 for case 5, 32 for the others.
    if (e.expected_len > sizeof mac || std::memcmp(mac, e.expected, e.expected_len) != 0) return 0;
  }
  return 1;
}

int ZYL_hmac_sha256_self_test() noexcept {
  constexpr uint32_t entries = sizeof hmac_sha256_kat_table / sizeof hmac_sha256_kat_table[0];
#ifdef ZYL_TEST_SEAMS
  // An index outside the table, -1 included, falls through to the unaltered table below.
  if (const int broken = g_broken_entry.load(); broken >= 0 && uint32_t(broken) < entries) {
    // The shared table is const, so the spoiled entry lives in a copy. Both the copy and `wrong`
    // stay in scope until the run returns.
    hmac_sha256_kat_entry table[entries];
    std::memcpy(table, hmac_sha256_kat_table, sizeof table);
    uint8_t wrong[ZYL_sha256_digest_size];
    std::memcpy(wrong, table[broken].expected, table[broken].expected_len);
    // Flips the lowest bit of the last byte compared, so the change is sure to be seen. For index
    // 4, which is case 5, that is byte 15, turning 0x2b into 0x2a.
    wrong[table[broken].expected_len - 1] ^= 1;
    table[broken].expected = wrong;
    return ZYL_hmac_sha256_run_kat(table, entries);
  }
#endif
  return ZYL_hmac_sha256_run_kat(hmac_sha256_kat_table, entries);
}

#ifdef ZYL_TEST_SEAMS
// The setting lasts for every later self test until another call changes it.
void ZYL_hmac_sha256_break_kat(int entry) noexcept { g_broken_entry.store(entry); }
#endif
