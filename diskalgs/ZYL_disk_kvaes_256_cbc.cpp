/*
 * Implements the KVAES-256-CBC entries of the disk method table on top of the shared AES-256 core.
 * The table functions pass the kvaes_256_cbc struct to the sector-cipher templates, and its data
 * hooks all reach ZYL_disk_kvaes_sector_transform with an IV made of one 32-bit word repeated four
 * times. Whole blocks go through CBC and a trailing partial block through a separate register
 * pass, so the length of the data does not change.
 */
#include "diskalgs/ZYL_disk_kvaes_256_cbc.h"

#include <cstring>

#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_disk_scheme_constants.h"
#include "diskalgs/ZYL_disk_sector_cipher.h"

namespace {

// The block cipher behind the scheme. Bound once, at build time: a filler
// that rewrote process-wide pointers would race with transforms already
// running on other threads.
constexpr auto kvaes_aes_setup_key_fn = &ZYL_aes256_setup_key;
constexpr auto kvaes_aes_encrypt_block_fn = &ZYL_aes256_encrypt_block;
constexpr auto kvaes_aes_decrypt_block_fn = &ZYL_aes256_decrypt_block;

// Must match between write_key and the decrypting CBC call, which both find the decryption
// schedule by it.
constexpr unsigned dec_schedule_offset = 256;

ZYL_disk_block16 repeated_word(uint32_t v) { return ZYL_disk_iv_words(v, v, v, v); }

// Unlike the AES-256-CBC hooks, buffer_pass and run_sector build the same IV for a given sector
// number.
struct kvaes_256_cbc {
  static constexpr const disk_alg_descriptor& descriptor = kvaes_256_cbc_descriptor;
  static constexpr uint32_t key_capacity = UINT32_MAX;  // only the first 32 bytes count
  static constexpr unsigned buffer_passes = 5;

  static void write_key(const uint8_t* key, uint32_t, uint8_t* ctx) {
    kvaes_aes_setup_key_fn(ctx, ctx + dec_schedule_offset, key);
  }
  static void buffer_pass(bool encrypt, const uint8_t* ctx, uint32_t sector, uint8_t* buf,
                          uint32_t len) {
    // The temporary block lives until the end of the full expression, so the pointer to its bytes
    // is valid for the whole call.
    ZYL_disk_kvaes_sector_transform(encrypt, repeated_word(sector).b, ctx, buf, len);
  }
  static void run_sector(bool encrypt, const uint8_t* ctx, uint32_t s, uint8_t* data,
                         uint32_t size) {
    ZYL_disk_kvaes_sector_transform(encrypt, repeated_word(s).b, ctx, data, size);
  }

  // The first four bytes, little-endian, in every word; fewer give zero.
  using caller_iv = ZYL_disk_block16;
  // Bytes 01 02 00 00 load as 0x201, which gives the same IV as sector 513 in run_sector. Bytes
  // after the fourth are ignored, and a null or shorter iv gives the IV of sector 0.
  static caller_iv iv_from_caller(uint32_t iv_len, const uint8_t* iv) {
    return repeated_word(iv && iv_len >= 4 ? ZYL_disk_load_le32(iv) : 0);
  }
  static void iv_buffer(bool encrypt, const uint8_t* ctx, const caller_iv& v, uint8_t* data,
                        uint32_t len) {
    // No copy of v is needed, since the transform takes its IV as const and chains on a copy of
    // its own.
    ZYL_disk_kvaes_sector_transform(encrypt, v.b, ctx, data, len);
  }
};

}  // namespace

// The bound block cipher is the core itself, so its own CBC runs the pass:
// the chain stays in registers, and on AES-NI decryption runs several
// blocks at once.
static_assert(kvaes_aes_encrypt_block_fn == &ZYL_aes256_encrypt_block &&
                  kvaes_aes_decrypt_block_fn == &ZYL_aes256_decrypt_block,
              "the CBC pass assumes the core's block cipher");
// len must be a multiple of 16. The chain is overwritten and ends as the last ciphertext block, so
// callers that still need the IV must pass a copy.
void ZYL_kvaes_cbc_transform(uint8_t encrypt, uint8_t chain[16], const uint8_t* ctx, uint8_t* data,
                             uint32_t len) noexcept {
  if (encrypt)
    ZYL_aes256_cbc_encrypt(ctx, chain, data, len);
  else
    ZYL_aes256_cbc_decrypt(ctx + dec_schedule_offset, chain, data, len);
}

// The IV is used as given, without the encryption step of the AES-256-CBC transform. With len 100,
// CBC covers 96 bytes and the register pass the last 4.
void ZYL_disk_kvaes_sector_transform(uint8_t encrypt, const uint8_t iv[16], const uint8_t* ctx,
                                     uint8_t* data, uint32_t len) noexcept {
  const uint32_t whole = len & ~15u;
  if (whole) {
    // CBC advances its chain, while the tail below needs the untouched IV; hence the copy.
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    ZYL_kvaes_cbc_transform(encrypt, chain, ctx, data, whole);
  }
  // The tail starts from the IV and a fixed register value, not from the CBC chain, so it does not
  // depend on the blocks before it. The callback uses the encryption schedule in both directions.
  if (len > whole)
    ZYL_disk_tail_register_pass<16>(encrypt != 0, kvaes_tail_register_init, iv, data + whole,
                                    len - whole,
                                    [ctx](uint8_t* r) { kvaes_aes_encrypt_block_fn(ctx, r, r); });
}

// Runs no known-answer test of its own and always succeeds; the installer fills the AES-256-CBC
// table first, which tests the same core. The bool result matches the signature the installer's
// loop expects. The unsupported entry stays null from the memset.
bool ZYL_disk_kvaes_fill_table(disk_alg_method_table* t) noexcept {
  std::memset(t, 0, sizeof *t);
  t->describe = ZYL_disk_kvaes_describe;
  t->set_key = ZYL_disk_kvaes_set_key;
  t->clear_key = ZYL_disk_clear_key_512;
  t->transform_buffer = ZYL_disk_kvaes_transform_buffer;
  t->transform_sectors = ZYL_disk_kvaes_transform_sectors;
  t->copy_key_context = ZYL_disk_copy_key_context;
  t->transform_with_iv = ZYL_disk_kvaes_transform_with_iv;
  t->transform_buffer_ex = ZYL_disk_kvaes_transform_buffer_ex;
  t->transform_sectors_ex = ZYL_disk_kvaes_transform_sectors_ex;
  return true;
}

disk_alg_descriptor* ZYL_disk_kvaes_describe(disk_alg_descriptor* out) noexcept {
  return ZYL_disk_describe<kvaes_256_cbc>(out);
}
uint32_t ZYL_disk_kvaes_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                                uint8_t* ctx) noexcept {
  return ZYL_disk_set_key<kvaes_256_cbc>(key_len, key, ctx_size, ctx);
}
uint32_t ZYL_disk_kvaes_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                         uint32_t len, uint8_t* buf) noexcept {
  return ZYL_disk_transform_buffer<kvaes_256_cbc>(encrypt, ctx, sector, len, buf);
}
// The last argument is ignored, so this gives the same result as ZYL_disk_kvaes_transform_buffer.
uint32_t ZYL_disk_kvaes_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                            uint32_t len, uint8_t* buf, uint32_t) noexcept {
  return ZYL_disk_transform_buffer<kvaes_256_cbc>(encrypt, ctx, sector, len, buf);
}
// Passes buf as both source and destination, which makes it the in-place form of the _ex entry
// below.
uint32_t ZYL_disk_kvaes_transform_sectors(uint8_t encrypt, const uint8_t* ctx,
                                          uint32_t first_sector, uint32_t sector_size,
                                          uint32_t count, uint8_t* buf) noexcept {
  return ZYL_disk_transform_sectors<kvaes_256_cbc>(encrypt, ctx, first_sector, sector_size, count,
                                                   buf, buf);
}
uint32_t ZYL_disk_kvaes_transform_sectors_ex(uint8_t encrypt, const uint8_t* ctx,
                                             uint32_t first_sector, uint32_t sector_size,
                                             uint32_t count, const uint8_t* src, uint8_t* dst,
                                             uint32_t) noexcept {
  return ZYL_disk_transform_sectors<kvaes_256_cbc>(encrypt, ctx, first_sector, sector_size, count,
                                                   src, dst);
}
uint32_t ZYL_disk_kvaes_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                          const uint8_t* iv, uint32_t len, uint32_t count,
                                          const uint8_t* src, uint8_t* dst) noexcept {
  return ZYL_disk_transform_with_iv<kvaes_256_cbc>(encrypt, ctx, iv_len, iv, len, count, src, dst);
}
