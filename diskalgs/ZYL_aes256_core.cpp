/*
 * Expands AES-256 keys and runs single blocks and CBC chains over them, through the processor's
 * AES instructions or through lookup tables. Each public operation asks use_aesni() first and
 * falls through to the table code when it says no; both paths read and write the same schedule
 * layout. In the table code a block is loaded as four big-endian words, taken through 14 rounds
 * and stored again. A schedule must be set up before use: encryption reads enc, decryption reads
 * dec, which setup derives from enc. The caller owns all buffers, and the CBC calls carry their
 * state in chain.
 */
#include "diskalgs/ZYL_aes256_core.h"

#include <cstddef>
#include <cstring>

#include "diskalgs/ZYL_aes256_aesni.h"
#include "diskalgs/ZYL_aes256_tables.h"
#include "host/host_cpu.h"

#ifdef ZYL_TEST_SEAMS
#include <atomic>
#endif

namespace {

constexpr const uint32_t* te0 = aes_tables.te[0];
constexpr const uint32_t* te1 = aes_tables.te[1];
constexpr const uint32_t* te2 = aes_tables.te[2];
constexpr const uint32_t* te3 = aes_tables.te[3];
constexpr const uint32_t* te4 = aes_tables.te[4];
constexpr const uint32_t* td0 = aes_tables.td[0];
constexpr const uint32_t* td1 = aes_tables.td[1];
constexpr const uint32_t* td2 = aes_tables.td[2];
constexpr const uint32_t* td3 = aes_tables.td[3];
constexpr const uint32_t* td4 = aes_tables.td[4];

// b3 is the byte that came first in memory, since load_be puts it on top: bytes 01 02 03 04 load
// as 0x01020304, and b3 gives 0x01.
inline uint8_t b3(uint32_t w) { return static_cast<uint8_t>(w >> 24); }
inline uint8_t b2(uint32_t w) { return static_cast<uint8_t>(w >> 16); }
inline uint8_t b1(uint32_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t b0(uint32_t w) { return static_cast<uint8_t>(w); }

// Schedule words in native order.
inline uint32_t rk(const uint8_t* schedule, unsigned i) {
  uint32_t w;
  // memcpy lets the schedule sit at any alignment; i counts words, 0 to 59, not bytes.
  std::memcpy(&w, schedule + 4 * i, 4);
  return w;
}
inline void set_rk(uint8_t* schedule, unsigned i, uint32_t w) {
  std::memcpy(schedule + 4 * i, &w, 4);
}

// Data words in FIPS 197 byte order.
inline uint32_t load_be(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  // The swap is unconditional, so the result is big-endian order on a little-endian host.
  return __builtin_bswap32(w);
}
inline void store_be(uint8_t* p, uint32_t w) {
  w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}

#ifdef ZYL_TEST_SEAMS
std::atomic<ZYL_aes256_fault> aes_fault{ZYL_aes256_fault::none};
std::atomic<bool> table_path_forced{false};
// Relaxed order is enough because the flags publish no other data.
inline bool fault_is(ZYL_aes256_fault f) { return aes_fault.load(std::memory_order_relaxed) == f; }
#endif

// The AES instructions wherever the processor has them. The faults of the
// test build live in the table code, so an armed fault takes that path.
inline bool use_aesni() {
#ifdef ZYL_TEST_SEAMS
  if (table_path_forced.load(std::memory_order_relaxed) || !fault_is(ZYL_aes256_fault::none))
    return false;
#endif
  return host_cpu_has_aesni();
}

// The state as four words, so that the block and the CBC operations keep it
// in registers from load to store.
struct aes_state {
  // Each word is one column of the AES state, its row 0 byte on top.
  uint32_t s0, s1, s2, s3;
};

inline aes_state load_state(const uint8_t* p) {
  return {load_be(p), load_be(p + 4), load_be(p + 8), load_be(p + 12)};
}
inline void store_state(uint8_t* p, const aes_state& x) {
  store_be(p, x.s0);
  store_be(p + 4, x.s1);
  store_be(p + 8, x.s2);
  store_be(p + 12, x.s3);
}
inline void xor_state(aes_state& x, const aes_state& y) {
  x.s0 ^= y.s0;
  x.s1 ^= y.s1;
  x.s2 ^= y.s2;
  x.s3 ^= y.s3;
}

// One inner round: sixteen lookups, ShiftRows in the choice of the words
// each lookup indexes. The rounds are kept in a loop of two per pass.
inline __attribute__((always_inline)) aes_state encrypt_round(const uint8_t* k,
                                                              const aes_state& s) {
  // te0 to te3 merge SubBytes and MixColumns for one row each, so a column costs four lookups and
  // a key word. ShiftRows shows in the indexes: new column 0 takes row 0 from s0, row 1 from s1,
  // row 2 from s2 and row 3 from s3.
  return {te0[b3(s.s0)] ^ te1[b2(s.s1)] ^ te2[b1(s.s2)] ^ te3[b0(s.s3)] ^ rk(k, 0),
          te0[b3(s.s1)] ^ te1[b2(s.s2)] ^ te2[b1(s.s3)] ^ te3[b0(s.s0)] ^ rk(k, 1),
          te0[b3(s.s2)] ^ te1[b2(s.s3)] ^ te2[b1(s.s0)] ^ te3[b0(s.s1)] ^ rk(k, 2),
          te0[b3(s.s3)] ^ te1[b2(s.s0)] ^ te2[b1(s.s1)] ^ te3[b0(s.s2)] ^ rk(k, 3)};
}

inline __attribute__((always_inline)) aes_state decrypt_round(const uint8_t* k,
                                                              const aes_state& s) {
  // The inverse shift runs the other way: new column 0 takes its rows from s0, s3, s2 and s1. The
  // key is added after the InvMixColumns inside the tables, which is why the inner round keys of
  // dec must have been through InvMixColumns too.
  return {td0[b3(s.s0)] ^ td1[b2(s.s3)] ^ td2[b1(s.s2)] ^ td3[b0(s.s1)] ^ rk(k, 0),
          td0[b3(s.s1)] ^ td1[b2(s.s0)] ^ td2[b1(s.s3)] ^ td3[b0(s.s2)] ^ rk(k, 1),
          td0[b3(s.s2)] ^ td1[b2(s.s1)] ^ td2[b1(s.s0)] ^ td3[b0(s.s3)] ^ rk(k, 2),
          td0[b3(s.s3)] ^ td1[b2(s.s2)] ^ td2[b1(s.s1)] ^ td3[b0(s.s0)] ^ rk(k, 3)};
}

// The last round: the fifth table's byte in each position, no MixColumns.
inline __attribute__((always_inline)) uint32_t last_round_word(const uint32_t* t, uint32_t a,
                                                               uint32_t b, uint32_t c, uint32_t d,
                                                               uint32_t key) {
  // The masks keep one byte of each lookup, in the position it has in the output word, so the four
  // parts can't overlap.
  return (t[b3(a)] & 0xff000000u) ^ (t[b2(b)] & 0x00ff0000u) ^ (t[b1(c)] & 0x0000ff00u) ^
         (t[b0(d)] & 0x000000ffu) ^ key;
}

// The schedules hold 15 round keys of 16 bytes.
inline __attribute__((always_inline)) void encrypt_state(const uint8_t* k, aes_state& x) {
  // Round key 0 is added before the first round; k then moves on by two round keys per pass.
  aes_state s{x.s0 ^ rk(k, 0), x.s1 ^ rk(k, 1), x.s2 ^ rk(k, 2), x.s3 ^ rk(k, 3)};
  for (unsigned r = 0; r < 6; ++r, k += 32) {  // rounds 1 to 12
    s = encrypt_round(k + 16, s);
    s = encrypt_round(k + 32, s);
  }
  s = encrypt_round(k + 16, s);  // round 13
  // Six passes moved k by 192 bytes, to round key 12. Round 13 read the key after it, and this
  // step reaches round key 14 at byte 224.
  k += 32;
  x = {last_round_word(te4, s.s0, s.s1, s.s2, s.s3, rk(k, 0)),
       last_round_word(te4, s.s1, s.s2, s.s3, s.s0, rk(k, 1)),
       last_round_word(te4, s.s2, s.s3, s.s0, s.s1, rk(k, 2)),
       last_round_word(te4, s.s3, s.s0, s.s1, s.s2, rk(k, 3))};
#ifdef ZYL_TEST_SEAMS
  // Flips the lowest bit of the block's last byte, after the real result is complete.
  if (fault_is(ZYL_aes256_fault::encrypt_block)) x.s3 ^= 1;
#endif
}

inline __attribute__((always_inline)) void decrypt_state(const uint8_t* k, aes_state& x) {
  // Same walk through the schedule as in encrypt_state: dec is already stored in the order
  // decryption uses it, so k goes forward here as well.
  aes_state s{x.s0 ^ rk(k, 0), x.s1 ^ rk(k, 1), x.s2 ^ rk(k, 2), x.s3 ^ rk(k, 3)};
  for (unsigned r = 0; r < 6; ++r, k += 32) {
    s = decrypt_round(k + 16, s);
    s = decrypt_round(k + 32, s);
  }
  s = decrypt_round(k + 16, s);
  k += 32;
  x = {last_round_word(td4, s.s0, s.s3, s.s2, s.s1, rk(k, 0)),
       last_round_word(td4, s.s1, s.s0, s.s3, s.s2, rk(k, 1)),
       last_round_word(td4, s.s2, s.s1, s.s0, s.s3, rk(k, 2)),
       last_round_word(td4, s.s3, s.s2, s.s1, s.s0, rk(k, 3))};
#ifdef ZYL_TEST_SEAMS
  if (fault_is(ZYL_aes256_fault::decrypt_block)) x.s0 ^= 0x80000000u;
#endif
}

}  // namespace

#ifdef ZYL_TEST_SEAMS
void ZYL_aes256_set_fault(ZYL_aes256_fault fault) noexcept {
  aes_fault.store(fault, std::memory_order_relaxed);
}
void ZYL_aes256_force_table_path(bool forced) noexcept {
  table_path_forced.store(forced, std::memory_order_relaxed);
}
#endif

bool ZYL_aes256_uses_aesni() noexcept { return use_aesni(); }

uint32_t ZYL_aes256_schedule_word(const uint8_t* schedule, unsigned i) noexcept {
  return rk(schedule, i);
}

void ZYL_aes256_expand_key(uint8_t enc[240], const uint8_t key[32]) noexcept {
  if (use_aesni()) return ZYL_aes256_aesni_expand_key(enc, key);
  uint32_t w[60];
  for (unsigned i = 0; i < 8; ++i) w[i] = load_be(key + 4 * i);
  for (unsigned i = 8; i < 60; ++i) {
    // Each word is the one eight back XOR t. For i = 9 that is w[1] ^ w[8] with t unchanged; i = 8
    // rotates, substitutes and adds rcon[0]; i = 12 substitutes without rotating or a constant.
    // The last constant used is rcon[6], at i = 56.
    uint32_t t = w[i - 1];
    if (i % 8 == 0) {
      // SubWord(RotWord(t)) XOR Rcon
      t = (te4[b2(t)] & 0xff000000u) ^ (te4[b1(t)] & 0x00ff0000u) ^ (te4[b0(t)] & 0x0000ff00u) ^
          (te4[b3(t)] & 0x000000ffu) ^ aes_tables.rcon[i / 8 - 1];
    } else if (i % 8 == 4) {
      t = (te4[b3(t)] & 0xff000000u) ^ (te4[b2(t)] & 0x00ff0000u) ^ (te4[b1(t)] & 0x0000ff00u) ^
          (te4[b0(t)] & 0x000000ffu);
    }
    w[i] = w[i - 8] ^ t;
  }
#ifdef ZYL_TEST_SEAMS
  if (fault_is(ZYL_aes256_fault::expand_key)) w[59] ^= 1;
#endif
  for (unsigned i = 0; i < 60; ++i) set_rk(enc, i, w[i]);
}

void ZYL_aes256_setup_key(uint8_t enc[240], uint8_t dec[240], const uint8_t key[32]) noexcept {
  if (use_aesni()) return ZYL_aes256_aesni_setup_key(enc, dec, key);
  ZYL_aes256_expand_key(enc, key);
  // Round keys in reverse order: round key j of dec is round key 14 - j of enc.
  for (unsigned j = 0; j <= 14; ++j)
    for (unsigned k = 0; k < 4; ++k) set_rk(dec, 4 * j + k, rk(enc, 4 * (14 - j) + k));
  // InvMixColumns on the inner round keys; td[k][S[b]] is InvMixColumns of b
  // in byte position k.
  for (unsigned i = 4; i < 56; ++i) {
    const uint32_t v = rk(dec, i);
    set_rk(dec, i,
           td0[te4[b3(v)] & 0xff] ^ td1[te4[b2(v)] & 0xff] ^ td2[te4[b1(v)] & 0xff] ^
               td3[te4[b0(v)] & 0xff]);
  }
}

void ZYL_aes256_encrypt_block(const uint8_t enc[240], const uint8_t in[16],
                              uint8_t out[16]) noexcept {
  if (use_aesni()) return ZYL_aes256_aesni_encrypt_block(enc, in, out);
  // The whole input is read before anything is written, so in and out may be the same buffer.
  aes_state x = load_state(in);
  encrypt_state(enc, x);
  store_state(out, x);
}

void ZYL_aes256_decrypt_block(const uint8_t dec[240], const uint8_t in[16],
                              uint8_t out[16]) noexcept {
  if (use_aesni()) return ZYL_aes256_aesni_decrypt_block(dec, in, out);
  aes_state x = load_state(in);
  decrypt_state(dec, x);
  store_state(out, x);
}

void ZYL_aes256_cbc_encrypt(const uint8_t enc[240], uint8_t chain[16], uint8_t* data,
                            std::size_t len) noexcept {
  if (use_aesni()) return ZYL_aes256_aesni_cbc_encrypt(enc, chain, data, len);
  aes_state c = load_state(chain);
  // Whole blocks are handled and a tail is left untouched: with len 40, bytes 0 to 31 are
  // encrypted and the last 8 stay as they were.
  for (std::size_t off = 0; off + 16 <= len; off += 16) {
    xor_state(c, load_state(data + off));
    encrypt_state(enc, c);
    store_state(data + off, c);
  }
  // chain now holds the last ciphertext block, so a following call continues the same CBC stream.
  // With len below 16 it keeps its value.
  store_state(chain, c);
}

void ZYL_aes256_cbc_decrypt(const uint8_t dec[240], uint8_t chain[16], uint8_t* data,
                            std::size_t len) noexcept {
  if (use_aesni()) return ZYL_aes256_aesni_cbc_decrypt(dec, chain, data, len);
  aes_state c = load_state(chain);
  for (std::size_t off = 0; off + 16 <= len; off += 16) {
    // The ciphertext must be kept aside: the store below overwrites it in place, and the next
    // block needs it for its XOR.
    const aes_state in = load_state(data + off);
    aes_state x = in;
    decrypt_state(dec, x);
    xor_state(x, c);
    store_state(data + off, x);
    c = in;
  }
  // The last ciphertext block, not the plaintext, goes back to the caller, so data split at a
  // 16-byte boundary decrypts as it would in one call.
  store_state(chain, c);
}
