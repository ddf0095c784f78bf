#include "diskalgs/ZYL_aes256_aesni.h"

#include <immintrin.h>

#include <cstring>

// Only the functions below are compiled for the AES and SSSE3 extensions;
// the core calls them only after host_cpu_has_aesni() said yes.
#define ZYL_AESNI __attribute__((target("aes,ssse3")))

namespace {

// Schedule words hold the first key byte in their most significant byte;
// the instructions want round keys in FIPS 197 byte order. Reversing the
// bytes of each 32-bit lane converts either way.
ZYL_AESNI inline __m128i lane_swap(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

ZYL_AESNI inline __m128i load_round_key(const uint8_t* schedule, unsigned r) {
  return lane_swap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 16 * r)));
}
ZYL_AESNI inline void store_round_key(uint8_t* schedule, unsigned r, __m128i k) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(schedule + 16 * r), lane_swap(k));
}

struct round_keys {
  __m128i k[15];
};

ZYL_AESNI inline void load_schedule(const uint8_t* schedule, round_keys& rk) {
  for (unsigned r = 0; r < 15; ++r) rk.k[r] = load_round_key(schedule, r);
}

// The round keys were copied out of the caller's context; don't leave them
// on the stack.
inline void wipe(round_keys& rk) {
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&rk);
  for (std::size_t i = 0; i < sizeof rk; ++i) p[i] = 0;
}

ZYL_AESNI inline __m128i load_block(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ZYL_AESNI inline void store_block(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

ZYL_AESNI inline __m128i encrypt(const round_keys& rk, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
#pragma GCC unroll 13
  for (unsigned r = 1; r < 14; ++r) b = _mm_aesenc_si128(b, rk.k[r]);
  return _mm_aesenclast_si128(b, rk.k[14]);
}

// The decryption schedule is the equivalent inverse cipher's, which is what
// AESDEC expects: round keys reversed, InvMixColumns on the inner ones.
ZYL_AESNI inline __m128i decrypt(const round_keys& rk, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
#pragma GCC unroll 13
  for (unsigned r = 1; r < 14; ++r) b = _mm_aesdec_si128(b, rk.k[r]);
  return _mm_aesdeclast_si128(b, rk.k[14]);
}

// One step of the 256-bit key expansion: a is the round key two back, t the
// assist word broadcast to every lane.
ZYL_AESNI inline __m128i expand_step(__m128i a, __m128i t) {
  a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
  a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
  a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
  return _mm_xor_si128(a, t);
}

// The assist instruction takes its round constant as an immediate.
template <int rcon>
ZYL_AESNI inline void expand_pair(__m128i* k, unsigned i) {
  k[i] = expand_step(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], rcon), 0xff));
  if (i + 1 < 15)
    k[i + 1] = expand_step(k[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xaa));
}

ZYL_AESNI void expand(const uint8_t key[32], round_keys& rk) {
  rk.k[0] = load_block(key);
  rk.k[1] = load_block(key + 16);
  expand_pair<0x01>(rk.k, 2);
  expand_pair<0x02>(rk.k, 4);
  expand_pair<0x04>(rk.k, 6);
  expand_pair<0x08>(rk.k, 8);
  expand_pair<0x10>(rk.k, 10);
  expand_pair<0x20>(rk.k, 12);
  expand_pair<0x40>(rk.k, 14);
}

}  // namespace

ZYL_AESNI void ZYL_aes256_aesni_expand_key(uint8_t enc[240], const uint8_t key[32]) noexcept {
  round_keys rk;
  expand(key, rk);
  for (unsigned r = 0; r < 15; ++r) store_round_key(enc, r, rk.k[r]);
  wipe(rk);
}

ZYL_AESNI void ZYL_aes256_aesni_setup_key(uint8_t enc[240], uint8_t dec[240],
                                          const uint8_t key[32]) noexcept {
  round_keys rk;
  expand(key, rk);
  for (unsigned r = 0; r < 15; ++r) store_round_key(enc, r, rk.k[r]);
  store_round_key(dec, 0, rk.k[14]);
  for (unsigned r = 1; r < 14; ++r) store_round_key(dec, r, _mm_aesimc_si128(rk.k[14 - r]));
  store_round_key(dec, 14, rk.k[0]);
  wipe(rk);
}

ZYL_AESNI void ZYL_aes256_aesni_encrypt_block(const uint8_t enc[240], const uint8_t in[16],
                                              uint8_t out[16]) noexcept {
  round_keys rk;
  load_schedule(enc, rk);
  store_block(out, encrypt(rk, load_block(in)));
  wipe(rk);
}

ZYL_AESNI void ZYL_aes256_aesni_decrypt_block(const uint8_t dec[240], const uint8_t in[16],
                                              uint8_t out[16]) noexcept {
  round_keys rk;
  load_schedule(dec, rk);
  store_block(out, decrypt(rk, load_block(in)));
  wipe(rk);
}

// Each block waits for the one before it: CBC encryption is a chain.
ZYL_AESNI void ZYL_aes256_aesni_cbc_encrypt(const uint8_t enc[240], uint8_t chain[16],
                                            uint8_t* data, std::size_t len) noexcept {
  round_keys rk;
  load_schedule(enc, rk);
  __m128i c = load_block(chain);
  for (std::size_t off = 0; off + 16 <= len; off += 16) {
    c = encrypt(rk, _mm_xor_si128(c, load_block(data + off)));
    store_block(data + off, c);
  }
  store_block(chain, c);
  wipe(rk);
}

// Decryption has no chain through the cipher: eight blocks go through the
// rounds side by side, which hides the instructions' latency.
ZYL_AESNI void ZYL_aes256_aesni_cbc_decrypt(const uint8_t dec[240], uint8_t chain[16],
                                            uint8_t* data, std::size_t len) noexcept {
  constexpr unsigned lanes = 8;
  round_keys rk;
  load_schedule(dec, rk);
  __m128i c = load_block(chain);
  std::size_t off = 0;
  for (; off + 16 * lanes <= len; off += 16 * lanes) {
    // Fully unrolled, so that the blocks live in registers.
    __m128i in[lanes], b[lanes];
#pragma GCC unroll 8
    for (unsigned j = 0; j < lanes; ++j) {
      in[j] = load_block(data + off + 16 * j);
      b[j] = _mm_xor_si128(in[j], rk.k[0]);
    }
#pragma GCC unroll 13
    for (unsigned r = 1; r < 14; ++r) {
      const __m128i k = rk.k[r];
#pragma GCC unroll 8
      for (unsigned j = 0; j < lanes; ++j) b[j] = _mm_aesdec_si128(b[j], k);
    }
#pragma GCC unroll 8
    for (unsigned j = 0; j < lanes; ++j) {
      b[j] = _mm_aesdeclast_si128(b[j], rk.k[14]);
      store_block(data + off + 16 * j, _mm_xor_si128(b[j], j ? in[j - 1] : c));
    }
    c = in[lanes - 1];
  }
  for (; off + 16 <= len; off += 16) {
    const __m128i in = load_block(data + off);
    store_block(data + off, _mm_xor_si128(decrypt(rk, in), c));
    c = in;
  }
  store_block(chain, c);
  wipe(rk);
}
