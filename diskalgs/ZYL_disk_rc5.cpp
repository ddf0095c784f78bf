/*
 * Runs two sector ciphers over 8-byte blocks in place through one set of templates, with a small
 * variant struct supplying what differs between them. A buffer is split into whole blocks, chained
 * from a seed made of the sector number, and a remainder of one to seven bytes that goes through a
 * tail register. A traits struct adapts this to the shared entry templates, and a macro stamps out
 * the exported functions and the method table for each variant. The transforms keep no state
 * between calls, so the key context has to be written by set_key first.
 */
#include "diskalgs/ZYL_disk_rc5.h"

#include <algorithm>
#include <cstring>

#include "diskalgs/ZYL_disk_scheme_constants.h"
#include "diskalgs/ZYL_disk_sector_cipher.h"

namespace {

// Size of one half of the key context; each half holds its own copy of the key.
constexpr unsigned context_half = 128;

// The count is the low five bits of y. Masking 32 - y as well keeps the second shift below 32: for
// y = 0 both shifts are by 0 and the result is x, where a shift by 32 would be undefined.
inline uint32_t rotl(uint32_t x, uint32_t y) { return (x << (y & 31)) | (x >> ((32 - y) & 31)); }
inline uint32_t rotr(uint32_t x, uint32_t y) { return (x >> (y & 31)) | (x << ((32 - y) & 31)); }

// What sets the two ciphers apart.
struct rc5_18_variant {
  static constexpr unsigned rounds = 18;
  static constexpr unsigned window_step = 24;  // off(j) = 24j mod 128
  // The rounds ask for indexes up to 2 * 18 + 1 = 37, and 37 % 32 gives 5. Without the wrap, index
  // 37 in the window at 120 would end at byte 272, past the 256-byte context.
  static constexpr unsigned subkey(unsigned k) { return k % 32; }
  static constexpr const disk_alg_descriptor& descriptor = rc5_18_descriptor;
  static constexpr const uint8_t* tail_register_init = rc5_18_tail_register_init;
};
struct rc5_12_variant {
  static constexpr unsigned rounds = 12;
  // Written as 104 because the arithmetic is unsigned: block 1 starts at 104 and block 2 at 208
  // mod 128 = 80, so the window steps back by 24 each time.
  static constexpr unsigned window_step = 128 - 24;  // off(j) = -24j mod 128
  static constexpr unsigned subkey(unsigned k) { return k; }
  static constexpr const disk_alg_descriptor& descriptor = rc5_12_descriptor;
  static constexpr const uint8_t* tail_register_init = rc5_12_tail_register_init;
};

// Every subkey of every window lies inside the 256-byte context: windows
// start at multiples of 8 up to 120.
template <class V>
constexpr bool windows_fit_context() {
  // The largest index has to be searched for, since with the wrap the last k need not give it: for
  // RC5-18 k = 37 maps to 5 while k = 31 maps to 31. The bounds come to 120 + 124 + 4 = 248 and,
  // for RC5-12, 120 + 100 + 4 = 224.
  unsigned last = 0;
  for (unsigned k = 0; k <= 2 * V::rounds + 1; ++k)
    last = V::subkey(k) > last ? V::subkey(k) : last;
  return 120 + 4 * last + 4 <= 2 * context_half;
}
static_assert(windows_fit_context<rc5_18_variant>() && windows_fit_context<rc5_12_variant>(),
              "an RC5 window reads past the context");

// Byte offset into the context for block j. For RC5-18 blocks 0 to 6 get 0, 24, 48, 72, 96, 120
// and 16; in both variants the offsets repeat after 16 blocks.
template <class V>
unsigned window_of_block(std::size_t j) {
  return static_cast<unsigned>((V::window_step * j) % 128);
}

// A view of the subkeys for one block. It reads straight from the context without copying, so ctx
// must outlive it, and the variant's index mapping is applied here so that the round loops can
// count on to 2 * rounds + 1.
template <class V>
struct window {
  const uint8_t* base;
  uint32_t operator[](unsigned k) const { return ZYL_disk_load_le32(base + 4 * V::subkey(k)); }
};

template <class V>
void encrypt_block(const uint8_t* ctx, std::size_t j, uint8_t* block) {
  const window<V> s{ctx + window_of_block<V>(j)};
  uint32_t a = ZYL_disk_load_le32(block) + s[0];
  uint32_t b = ZYL_disk_load_le32(block + 4) + s[1];
  // Each half-round feeds the next: b is mixed with the a just computed, so the two lines cannot
  // be swapped. Additions wrap at 2^32.
  for (unsigned i = 1; i <= V::rounds; ++i) {
    a = rotl(a ^ b, b) + s[2 * i];
    b = rotl(b ^ a, a) + s[2 * i + 1];
  }
  ZYL_disk_store_le32(block, a);
  ZYL_disk_store_le32(block + 4, b);
}

template <class V>
void decrypt_block(const uint8_t* ctx, std::size_t j, uint8_t* block) {
  const window<V> s{ctx + window_of_block<V>(j)};
  uint32_t a = ZYL_disk_load_le32(block);
  uint32_t b = ZYL_disk_load_le32(block + 4);
  // Runs the rounds backwards and undoes b before a, because b was made from the final a of its
  // round, and a from the b that this step restores. S[0] and S[1] come off last, as they went on
  // first.
  for (unsigned i = V::rounds; i >= 1; --i) {
    b = rotr(b - s[2 * i + 1], a) ^ a;
    a = rotr(a - s[2 * i], b) ^ b;
  }
  ZYL_disk_store_le32(block, a - s[0]);
  ZYL_disk_store_le32(block + 4, b - s[1]);
}

// The chain seed of sector s as the 8 bytes XORed into its first block.
uint8_t* chain_seed(uint32_t s, uint8_t seed[8]) {
  // For s = 1 the seed is 01 00 00 00 23 38 09 a4. The buffer is returned so that the call can
  // stand as an argument.
  ZYL_disk_store_le32(seed, s);
  ZYL_disk_store_le32(seed + 4, s ^ rc5_chain_constant);
  return seed;
}

// The whole blocks of one sector, chained from its seed.
template <class V>
void sector_cbc(bool encrypt, const uint8_t* ctx, uint32_t s, uint8_t* data, uint32_t size) {
  // A fresh chain for each call, because the pass overwrites it with ciphertext. Block numbers
  // restart as well, so every sector begins with the window at 0.
  uint8_t chain[8];
  ZYL_disk_cbc_pass<8>(
      encrypt, chain_seed(s, chain), data, size & ~7u,
      [ctx](std::size_t j, uint8_t* b) { encrypt_block<V>(ctx, j, b); },
      [ctx](std::size_t j, uint8_t* b) { decrypt_block<V>(ctx, j, b); });
}

template <class V>
void sector_transform(bool encrypt, const uint8_t* ctx, uint32_t s, uint8_t* data, uint32_t len) {
  // With len = 20, 16 bytes are chained and 4 go to the tail register; below 8 bytes only the tail
  // register runs.
  const uint32_t whole = len & ~7u;
  if (whole) sector_cbc<V>(encrypt, ctx, s, data, whole);
  if (len > whole) {
    // The register is encrypted as the first block of a sector s would be:
    // XORed with the seed, window at 0.
    uint8_t seed[8];
    // The block is encrypted in both directions, since the register only yields bytes to XOR with
    // the data. The seed is built anew because the chain in sector_cbc is local to it.
    ZYL_disk_tail_register_pass<rc5_tail_register_bytes>(
        encrypt, V::tail_register_init, chain_seed(s, seed), data + whole, len - whole,
        [ctx](uint8_t* r) { encrypt_block<V>(ctx, 0, r); });
  }
}

// The traits struct that the templates in ZYL_disk_sector_cipher.h expect, built on the sector
// functions above.
template <class V>
struct rc5_cipher {
  static constexpr const disk_alg_descriptor& descriptor = V::descriptor;
  // Each half of the context holds 128 key bytes; a longer key would be
  // written past the context's end.
  static constexpr uint32_t key_capacity = context_half;
  static constexpr unsigned buffer_passes = 5;

  // Relies on ZYL_disk_set_key having checked key_len against key_capacity, as neither k nor ctx
  // is checked here. A 16-byte key fills bytes 0 to 15 and 128 to 143 and leaves the rest zero.
  static void write_key(const uint8_t* key, uint32_t key_len, uint8_t* ctx) {
    uint8_t k[context_half];  // the key may lie inside ctx
    std::memcpy(k, key, key_len);
    ZYL_disk_wipe(ctx, 2 * context_half);
    std::memcpy(ctx, k, key_len);
    // The second copy lets a window run past byte 127 and go on with the start of the key: in the
    // window at 120, S[2] is read at 128 and equals the word at 0.
    std::memcpy(ctx + context_half, k, key_len);
    ZYL_disk_wipe(k, sizeof k);
  }
  static void buffer_pass(bool encrypt, const uint8_t* ctx, uint32_t sector, uint8_t* buf,
                          uint32_t len) {
    sector_transform<V>(encrypt, ctx, sector, buf, len);
  }
  // transform_sectors has no tail handling: a partial block stays as it is.
  static void run_sector(bool encrypt, const uint8_t* ctx, uint32_t s, uint8_t* data,
                         uint32_t size) {
    sector_cbc<V>(encrypt, ctx, s, data, size);
  }

  // Up to four of the caller's bytes, little-endian, as the sector number.
  using caller_iv = uint32_t;
  // A null iv gives 0, and missing bytes count as zero: the two bytes 01 02 give 0x0201.
  static caller_iv iv_from_caller(uint32_t iv_len, const uint8_t* iv) {
    uint8_t b[4] = {};
    if (iv) std::memcpy(b, iv, std::min<uint32_t>(iv_len, 4));
    return ZYL_disk_load_le32(b);
  }
  // The caller's number takes the place of the sector number, in a single pass. Partial blocks get
  // here only when count is 1, as ZYL_disk_transform_with_iv refuses them otherwise.
  static void iv_buffer(bool encrypt, const uint8_t* ctx, caller_iv v, uint8_t* data,
                        uint32_t len) {
    sector_transform<V>(encrypt, ctx, v, data, len);
  }
};

template <class V>
void core_over_sectors(uint8_t* data, const uint8_t* ctx, uint32_t first_sector,
                       uint32_t sector_size, uint32_t count, uint8_t encrypt) {
  // Sector numbers wrap at 2^32, while the byte offset is widened to size_t before the
  // multiplication.
  for (uint32_t i = 0; i < count; ++i)
    sector_cbc<V>(encrypt != 0, ctx, first_sector + i, data + std::size_t(i) * sector_size,
                  sector_size);
}

}  // namespace

// Serves both variants, which share one context layout; both halves are wiped because each holds
// the key.
uint32_t ZYL_disk_rc5_clear_key(uint8_t* ctx) noexcept {
  ZYL_disk_wipe(ctx, 2 * context_half);
  return ZYL_E_SUCCESS;
}

// Defines, for RC5-v, the core ZYL_rc5_v_sector_cbc, the sector transform
// ZYL_disk_rc5_v_sector_transform, the entries ZYL_disk_rc5_v_describe,
// _set_key, _transform_buffer, _transform_sectors, _transform_with_iv,
// _transform_buffer_ex and _transform_sectors_ex, and the filler
// ZYL_disk_rc5_v_fill_table: one line each over the shared templates.
#define ZYL_DISK_RC5_DEFINE(v)                                                                     \
  void ZYL_rc5_##v##_sector_cbc(uint8_t* data, const uint8_t* ctx, uint32_t first_sector,          \
                                uint32_t sector_size, uint32_t count, uint8_t encrypt) noexcept {  \
    core_over_sectors<rc5_##v##_variant>(data, ctx, first_sector, sector_size, count, encrypt);    \
  }                                                                                                \
  void ZYL_disk_rc5_##v##_sector_transform(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,   \
                                           uint32_t len, uint8_t* data) noexcept {                 \
    sector_transform<rc5_##v##_variant>(encrypt != 0, ctx, sector, data, len);                     \
  }                                                                                                \
  disk_alg_descriptor* ZYL_disk_rc5_##v##_describe(disk_alg_descriptor* out) noexcept {            \
    return ZYL_disk_describe<rc5_cipher<rc5_##v##_variant>>(out);                                  \
  }                                                                                                \
  uint32_t ZYL_disk_rc5_##v##_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,     \
                                      uint8_t* ctx) noexcept {                                     \
    return ZYL_disk_set_key<rc5_cipher<rc5_##v##_variant>>(key_len, key, ctx_size, ctx);           \
  }                                                                                                \
  uint32_t ZYL_disk_rc5_##v##_transform_buffer(                                                    \
      uint8_t encrypt, const uint8_t* ctx, uint32_t sector, uint32_t len, uint8_t* buf) noexcept { \
    return ZYL_disk_transform_buffer<rc5_cipher<rc5_##v##_variant>>(encrypt, ctx, sector, len,     \
                                                                    buf);                          \
  }                                                                                                \
  uint32_t ZYL_disk_rc5_##v##_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx,             \
                                                  uint32_t sector, uint32_t len, uint8_t* buf,     \
                                                  uint32_t) noexcept {                             \
    return ZYL_disk_rc5_##v##_transform_buffer(encrypt, ctx, sector, len, buf);                    \
  }                                                                                                \
  uint32_t ZYL_disk_rc5_##v##_transform_sectors_ex(                                                \
      uint8_t encrypt, const uint8_t* ctx, uint32_t first_sector, uint32_t sector_size,            \
      uint32_t count, const uint8_t* src, uint8_t* dst, uint32_t) noexcept {                       \
    return ZYL_disk_transform_sectors<rc5_cipher<rc5_##v##_variant>>(                              \
        encrypt, ctx, first_sector, sector_size, count, src, dst);                                 \
  }                                                                                                \
  uint32_t ZYL_disk_rc5_##v##_transform_sectors(uint8_t encrypt, const uint8_t* ctx,               \
                                                uint32_t first_sector, uint32_t sector_size,       \
                                                uint32_t count, uint8_t* buf) noexcept {           \
    return ZYL_disk_rc5_##v##_transform_sectors_ex(encrypt, ctx, first_sector, sector_size, count, \
                                                   buf, buf, 0);                                   \
  }                                                                                                \
  uint32_t ZYL_disk_rc5_##v##_transform_with_iv(                                                   \
      uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len, const uint8_t* iv, uint32_t len,       \
      uint32_t count, const uint8_t* src, uint8_t* dst) noexcept {                                 \
    return ZYL_disk_transform_with_iv<rc5_cipher<rc5_##v##_variant>>(encrypt, ctx, iv_len, iv,     \
                                                                     len, count, src, dst);        \
  }                                                                                                \
  bool ZYL_disk_rc5_##v##_fill_table(disk_alg_method_table* t) noexcept {                          \
    std::memset(t, 0, sizeof *t);                                                                  \
    t->describe = ZYL_disk_rc5_##v##_describe;                                                     \
    t->set_key = ZYL_disk_rc5_##v##_set_key;                                                       \
    t->clear_key = ZYL_disk_rc5_clear_key;                                                         \
    t->transform_buffer = ZYL_disk_rc5_##v##_transform_buffer;                                     \
    t->transform_sectors = ZYL_disk_rc5_##v##_transform_sectors;                                   \
    t->copy_key_context = ZYL_disk_copy_key_context;                                               \
    t->transform_with_iv = ZYL_disk_rc5_##v##_transform_with_iv;                                   \
    t->transform_buffer_ex = ZYL_disk_rc5_##v##_transform_buffer_ex;                               \
    t->transform_sectors_ex = ZYL_disk_rc5_##v##_transform_sectors_ex;                             \
    return true;                                                                                   \
  }

// The argument is pasted into the function names and selects the variant struct. The entries get C
// linkage from their earlier declarations in the header, so names and signatures must match it. In
// the filler, the memset leaves any slot it does not assign at zero.
ZYL_DISK_RC5_DEFINE(18)
ZYL_DISK_RC5_DEFINE(12)
