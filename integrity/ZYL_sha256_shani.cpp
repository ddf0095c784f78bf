#include "integrity/ZYL_sha256_shani.h"

#include <immintrin.h>

#include "integrity/ZYL_sha256.h"

// Only the functions below are compiled for the SHA extensions, SSSE3 and
// SSE4.1; the compression calls them only after host_cpu_has_sha() said yes.
#define ZYL_SHA_EXT __attribute__((target("sha,ssse3,sse4.1")))

namespace {

ZYL_SHA_EXT inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The instructions keep the working variables in two registers, A B E F
// and C D G H (first letter in the highest lane), and take the message
// words as 32-bit lanes, W[t] in the lowest.
struct state {
  __m128i abef;
  __m128i cdgh;
};

// Four rounds from round 4q, and the schedule for the rounds to come: the
// four message registers m[0..3] hold W in turn, four words each, and each
// is extended in place from the ones before it (SHA256MSG1 for the σ0
// terms, the lane shift for W[t-7], SHA256MSG2 for the σ1 terms) while the
// rounds run. Called for q = 0 to 15, one after the other.
template <int q>
ZYL_SHA_EXT inline __attribute__((always_inline)) void four_rounds(state& s, __m128i (&m)[4],
                                                                   const uint8_t* block,
                                                                   __m128i byte_swap) {
  if constexpr (q < 4) m[q] = _mm_shuffle_epi8(load(block + 16 * q), byte_swap);
  const __m128i wk = _mm_add_epi32(m[q % 4], load(sha256_round_constants + 4 * q));
  s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
  if constexpr (q >= 3 && q <= 14) {
    __m128i& next = m[(q + 1) % 4];
    next = _mm_add_epi32(next, _mm_alignr_epi8(m[q % 4], m[(q + 3) % 4], 4));
    next = _mm_sha256msg2_epu32(next, m[q % 4]);
  }
  // The second instruction takes the two upper words.
  s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(wk, 0x0e));
  if constexpr (q >= 1 && q <= 12) m[(q + 3) % 4] = _mm_sha256msg1_epu32(m[(q + 3) % 4], m[q % 4]);
}

}  // namespace

ZYL_SHA_EXT void ZYL_sha256_shani_compress(uint32_t h[8], const uint8_t* blocks,
                                           uint32_t count) noexcept {
  // Message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // H0..H3 and H4..H7 as the instructions want them.
  const __m128i dcba = load(h), hgfe = load(h + 4);
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  state s{_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};

  for (; count; --count, blocks += ZYL_sha256_block_size) {
    const state before = s;
    __m128i m[4];
    four_rounds<0>(s, m, blocks, byte_swap);
    four_rounds<1>(s, m, blocks, byte_swap);
    four_rounds<2>(s, m, blocks, byte_swap);
    four_rounds<3>(s, m, blocks, byte_swap);
    four_rounds<4>(s, m, blocks, byte_swap);
    four_rounds<5>(s, m, blocks, byte_swap);
    four_rounds<6>(s, m, blocks, byte_swap);
    four_rounds<7>(s, m, blocks, byte_swap);
    four_rounds<8>(s, m, blocks, byte_swap);
    four_rounds<9>(s, m, blocks, byte_swap);
    four_rounds<10>(s, m, blocks, byte_swap);
    four_rounds<11>(s, m, blocks, byte_swap);
    four_rounds<12>(s, m, blocks, byte_swap);
    four_rounds<13>(s, m, blocks, byte_swap);
    four_rounds<14>(s, m, blocks, byte_swap);
    four_rounds<15>(s, m, blocks, byte_swap);
    s.abef = _mm_add_epi32(s.abef, before.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, before.cdgh);
  }

  const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
