/*
 * Computes SHA-256 piece by piece over a context the caller owns: init sets the chaining value,
 * update gathers bytes until a block is full and folds whole blocks in, and final pads the rest
 * and writes the digest. Every block goes through ZYL_sha256_compress, which picks the SHA
 * extensions or the portable rounds anew on each call; both work on the same h, so one message may
 * mix them. All state of a message is in its context, so its calls must come in order, one at a
 * time.
 */
#include "integrity/ZYL_sha256.h"

#include <atomic>
#include <cstring>

#include "host/host_cpu.h"
#include "integrity/ZYL_sha256_shani.h"

const uint32_t sha256_initial_hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Both paths rely on this order: the portable rounds index it by round, the SHA extension code
// loads four neighbours at a time.
const uint32_t sha256_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the macros below pass 2 to
// 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  // Each byte is widened before its shift: left as an int, 0x80 shifted by 24 would not fit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

#ifdef ZYL_TEST_SEAMS
std::atomic<bool> portable_path_forced{false};
std::atomic<ZYL_sha256_fault> sha_fault{ZYL_sha256_fault::none};
#endif

// The SHA extensions wherever the processor has them.
inline bool use_sha_extensions() {
#ifdef ZYL_TEST_SEAMS
  if (portable_path_forced.load(std::memory_order_relaxed)) return false;
#endif
  return host_cpu_has_sha();
}

}  // namespace

#define ZYL_SHA_BSIG0(x) (rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22))
#define ZYL_SHA_BSIG1(x) (rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25))
#define ZYL_SHA_SSIG0(x) (rotr(x, 7) ^ rotr(x, 18) ^ ((x) >> 3))
#define ZYL_SHA_SSIG1(x) (rotr(x, 17) ^ rotr(x, 19) ^ ((x) >> 10))
// Takes the bit of y where x has a 1, as (y ^ z) ^ z is y, and the bit of z where x has a 0.
#define ZYL_SHA_CH(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define ZYL_SHA_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// The schedule lives in a 16-word window: W[t] overwrites W[t - 16].
#define ZYL_SHA_LOADED(t) w[(t)]
// Changes w, so it must be expanded once for each t, in rising order. For t = 16, w[0] still holds
// W[0] and gains the terms of W[14], W[9] and W[1], which makes it W[16].
#define ZYL_SHA_EXTENDED(t) \
  (w[(t)&15] += ZYL_SHA_SSIG1(w[((t)-2) & 15]) + w[((t)-7) & 15] + ZYL_SHA_SSIG0(w[((t)-15) & 15]))

// One round; the working variables rotate through the argument order
// instead of being moved.
#define ZYL_SHA_ROUND(a, b, c, d, e, f, g, h, t, wt)                                           \
  do {                                                                                         \
    const uint32_t t1 = h + ZYL_SHA_BSIG1(e) + ZYL_SHA_CH(e, f, g) + sha256_round_constants[t] \
                        + (wt);                                                                \
    d += t1;                                                                                   \
    h = t1 + ZYL_SHA_BSIG0(a) + ZYL_SHA_MAJ(a, b, c);                                          \
  } while (0)

// Eight rounds from round t, the schedule word of each from W.
#define ZYL_SHA_ROUNDS8(t, W)                                 \
  ZYL_SHA_ROUND(a, b, c, d, e, f, g, h, (t), W((t)));         \
  ZYL_SHA_ROUND(h, a, b, c, d, e, f, g, (t) + 1, W((t) + 1)); \
  ZYL_SHA_ROUND(g, h, a, b, c, d, e, f, (t) + 2, W((t) + 2)); \
  ZYL_SHA_ROUND(f, g, h, a, b, c, d, e, (t) + 3, W((t) + 3)); \
  ZYL_SHA_ROUND(e, f, g, h, a, b, c, d, (t) + 4, W((t) + 4)); \
  ZYL_SHA_ROUND(d, e, f, g, h, a, b, c, (t) + 5, W((t) + 5)); \
  ZYL_SHA_ROUND(c, d, e, f, g, h, a, b, (t) + 6, W((t) + 6)); \
  ZYL_SHA_ROUND(b, c, d, e, f, g, h, a, (t) + 7, W((t) + 7))

namespace {

// The 64 rounds are written out one after the other; only the blocks loop.
void portable_compress(uint32_t* s, const uint8_t* blocks, uint32_t count) noexcept {
  for (; count; --count, blocks += ZYL_sha256_block_size) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // Eight rounds bring each variable back to its starting name, so every group can begin with
    // the same argument order. The first 16 rounds only read w; from round 16 on each round
    // overwrites one word.
    ZYL_SHA_ROUNDS8(0, ZYL_SHA_LOADED);
    ZYL_SHA_ROUNDS8(8, ZYL_SHA_LOADED);
    ZYL_SHA_ROUNDS8(16, ZYL_SHA_EXTENDED);
    ZYL_SHA_ROUNDS8(24, ZYL_SHA_EXTENDED);
    ZYL_SHA_ROUNDS8(32, ZYL_SHA_EXTENDED);
    ZYL_SHA_ROUNDS8(40, ZYL_SHA_EXTENDED);
    ZYL_SHA_ROUNDS8(48, ZYL_SHA_EXTENDED);
    ZYL_SHA_ROUNDS8(56, ZYL_SHA_EXTENDED);
    // s has kept the chaining value from before the block, as the rounds worked on copies. Adding
    // it back is what stops the compression from being run backwards.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
  }
}

}  // namespace

bool ZYL_sha256_uses_sha_extensions() noexcept { return use_sha_extensions(); }

#ifdef ZYL_TEST_SEAMS
void ZYL_sha256_force_portable_path(bool forced) noexcept {
  portable_path_forced.store(forced, std::memory_order_relaxed);
}
void ZYL_sha256_set_fault(ZYL_sha256_fault fault) noexcept {
  sha_fault.store(fault, std::memory_order_relaxed);
}
#endif

void ZYL_sha256_compress(sha256_ctx* ctx, const uint8_t* blocks, uint32_t count) noexcept {
  if (count == 0) return;
  // Chosen once per call, so the test fault below is matched against the path that really ran.
  const bool extensions = use_sha_extensions();
  if (extensions)
    ZYL_sha256_shani_compress(ctx->h, blocks, count);
  else
    portable_compress(ctx->h, blocks, count);
#ifdef ZYL_TEST_SEAMS
  if (sha_fault.load(std::memory_order_relaxed) ==
      (extensions ? ZYL_sha256_fault::sha_extensions : ZYL_sha256_fault::portable))
    ctx->h[0] ^= 1;
#endif
}

void ZYL_sha256_init(sha256_ctx* ctx) noexcept {
  if (!ctx) return;
  std::memcpy(ctx->h, sha256_initial_hash, sizeof ctx->h);
  ctx->total_bytes = 0;
  // block needs no clearing: just its first `buffered` bytes are ever taken as message, and final
  // overwrites what follows them.
  ctx->buffered = 0;
}

void ZYL_sha256_update(sha256_ctx* ctx, const uint8_t* data, uint32_t len) noexcept {
  if (!ctx || !data || len == 0) return;
  // buffered is at most 63, so room is 1 to 64. With 60 bytes waiting and len 200, take is 4, rest
  // 196, whole 3 and tail 4, and total_bytes grows by 256.
  const uint32_t room = ZYL_sha256_block_size - ctx->buffered;
  const uint32_t take = len < room ? len : room;
  std::memcpy(ctx->block + ctx->buffered, data, take);
  if (len < room) {
    ctx->buffered += len;
    return;
  }
  // Reached also when len equals room, so a full block never stays waiting; final counts on that
  // for its padding to fit.
  ZYL_sha256_compress(ctx, ctx->block, 1);
  // Whole blocks are compressed where they lie; only the tail is copied.
  const uint32_t rest = len - take;
  const uint32_t whole = rest / ZYL_sha256_block_size;
  // whole may be 0, in which case the compression returns at once.
  ZYL_sha256_compress(ctx, data + take, whole);
  const uint32_t tail = rest % ZYL_sha256_block_size;
  std::memcpy(ctx->block, data + take + whole * ZYL_sha256_block_size, tail);
  ctx->buffered = tail;
  // Counts compressed bytes only; final adds those still waiting.
  ctx->total_bytes += ZYL_sha256_block_size * (1 + whole);
}

void ZYL_sha256_final(sha256_ctx* ctx, uint8_t* out) noexcept {
  if (!ctx || !out) return;
  // The 0x80 byte and the 8-byte length need 9 bytes after the message.
  const uint32_t blocks = ctx->buffered > 55 ? 2 : 1;
  // With 55 bytes waiting, 55 + 1 + 8 fills exactly one block; with 56 the sum is 65 and a second
  // block is needed.
  const uint32_t n = ZYL_sha256_block_size * blocks;
  // Wipes what earlier blocks left behind, and must come before the 0x80 byte is set, or it would
  // erase it.
  std::memset(ctx->block + ctx->buffered, 0, n - ctx->buffered);
  ctx->block[ctx->buffered] = 0x80;
  // Widened before the multiplication: a message of 2^29 bytes has 2^32 bits, which would wrap to
  // 0 in 32 bits.
  const uint64_t bits = 8 * (uint64_t(ctx->total_bytes) + ctx->buffered);
  store_be32(ctx->block + n - 8, uint32_t(bits >> 32));
  store_be32(ctx->block + n - 4, uint32_t(bits));
  // Changes h but leaves buffered and total_bytes as they were, so a second final would fold
  // padding into a finished digest.
  ZYL_sha256_compress(ctx, ctx->block, blocks);
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, ctx->h[i]);
}
