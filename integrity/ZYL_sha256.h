// The integrity library's own SHA-256 (FIPS 180-4), kept apart from the
// toolkit that serves the crypto services. Plain functions over a context
// the caller owns; they allocate nothing, throw nothing, and a null
// argument makes them do nothing.
#pragma once
#include <cstdint>

// A message must have fewer than 2^32 bytes: the count of compressed bytes
// is 32 bits wide.
struct sha256_ctx {
  uint32_t total_bytes;  // bytes already compressed, a multiple of 64
  uint32_t buffered;     // bytes waiting at the start of block, 0 to 63
  uint8_t block[128];    // the waiting bytes, then the padding (one or two blocks)
  uint32_t h[8];         // the chaining value, in host order
};
static_assert(sizeof(sha256_ctx) == 168, "the work area's size depends on this layout");

inline constexpr uint32_t ZYL_sha256_digest_size = 32;
inline constexpr uint32_t ZYL_sha256_block_size = 64;

extern const uint32_t sha256_initial_hash[8];
extern const uint32_t sha256_round_constants[64];

void ZYL_sha256_init(sha256_ctx* ctx) noexcept;
void ZYL_sha256_update(sha256_ctx* ctx, const uint8_t* data, uint32_t len) noexcept;
// Writes the 32-byte digest; the context must be initialised again before
// it is used for another message.
void ZYL_sha256_final(sha256_ctx* ctx, uint8_t* out) noexcept;
// Folds `count` consecutive 64-byte blocks into ctx->h: on the SHA
// extensions where the processor has them (ZYL_sha256_shani.h), else in
// portable code. Both give the same chaining value.
void ZYL_sha256_compress(sha256_ctx* ctx, const uint8_t* blocks, uint32_t count) noexcept;

// True when the compression runs on the SHA extensions.
bool ZYL_sha256_uses_sha_extensions() noexcept;

#ifdef ZYL_TEST_SEAMS
// Keeps every compression on the portable code even where the processor
// has the SHA extensions.
void ZYL_sha256_force_portable_path(bool forced) noexcept;
// Breaks the compression of one path (one bit of H0 turned after each
// call), so that a test can tell which path the known-answer test ran;
// none restores both.
enum class ZYL_sha256_fault { none, portable, sha_extensions };
void ZYL_sha256_set_fault(ZYL_sha256_fault fault) noexcept;
#endif
