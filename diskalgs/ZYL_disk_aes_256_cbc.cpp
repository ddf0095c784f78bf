/*
 * Implements the AES-256-CBC entries of the disk method table. The table functions are thin
 * wrappers that pass the aes_256_cbc struct to the shared sector-cipher templates; its hooks write
 * the key context or build an IV, and each data hook ends in ZYL_disk_aes_sector_transform. That
 * function encrypts the IV, runs whole blocks through CBC and hands the resulting chain to CFB-8
 * for the tail. The filler publishes the key and data entries only after the self-test has passed.
 */
#include "diskalgs/ZYL_disk_aes_256_cbc.h"

#include <algorithm>
#include <cstring>

#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_disk_sector_cipher.h"

namespace {

// The encryption schedule takes bytes 0 to 239, so the decryption schedule starts clear of it and
// ends at byte 495 of the 512-byte context. Key setup and every decrypting call must use the same
// offset.
constexpr unsigned dec_schedule_offset = 256;

// The three data hooks differ only in the IV they start from. Changing any of those IVs makes data
// already encrypted through that hook unreadable.
struct aes_256_cbc {
  static constexpr const disk_alg_descriptor& descriptor = aes_256_cbc_descriptor;
  // Bytes beyond the 32nd are ignored, so any longer key is accepted.
  static constexpr uint32_t key_capacity = UINT32_MAX;
  static constexpr unsigned buffer_passes = 3;

  // The length is ignored because the core reads exactly 32 bytes, so a shorter key must have been
  // refused before this point.
  static void write_key(const uint8_t* key, uint32_t, uint8_t* ctx) {
    ZYL_aes256_setup_key(ctx, ctx + dec_schedule_offset, key);
  }
  // Puts the sector number in the first IV word only, where run_sector repeats it in all four:
  // sector 5 gives 5,0,0,0 here and 5,5,5,5 there. Data written through one hook therefore cannot
  // be read back through the other.
  static void buffer_pass(bool encrypt, const uint8_t* ctx, uint32_t sector, uint8_t* buf,
                          uint32_t len) {
    ZYL_disk_block16 iv = ZYL_disk_iv_words(sector, 0, 0, 0);
    ZYL_disk_aes_sector_transform(encrypt, iv.b, ctx, buf, len);
  }
  static void run_sector(bool encrypt, const uint8_t* ctx, uint32_t s, uint8_t* data,
                         uint32_t size) {
    ZYL_disk_block16 iv = ZYL_disk_iv_words(s, s, s, s);
    ZYL_disk_aes_sector_transform(encrypt, iv.b, ctx, data, size);
  }

  // Up to 16 of the caller's bytes, zero-extended.
  using caller_iv = ZYL_disk_block16;
  // A null iv gives sixteen zero bytes whatever iv_len says. A length of 6 sets bytes 0 to 5 and
  // leaves the rest zero; a length of 20 uses the first 16.
  static caller_iv iv_from_caller(uint32_t iv_len, const uint8_t* iv) {
    caller_iv v{};
    if (iv) std::memcpy(v.b, iv, std::min<uint32_t>(iv_len, 16));
    return v;
  }
  static void iv_buffer(bool encrypt, const uint8_t* ctx, const caller_iv& v, uint8_t* data,
                        uint32_t len) {
    // The sector transform overwrites its IV, so it gets a copy and v can serve for further
    // buffers.
    ZYL_disk_block16 iv = v;
    ZYL_disk_aes_sector_transform(encrypt, iv.b, ctx, data, len);
  }
};

// NIST SP 800-38A, the AES-256 examples (F.1.5, F.2.5, F.3.11).
struct aes_kat_vector_set {
  uint8_t key[32];
  uint8_t iv[16];
  uint8_t plaintext[64];
  uint8_t ecb[64];
  uint8_t cbc[64];
  // Eighteen bytes reach past one block: from the 17th on, the feedback register holds ciphertext
  // only and no IV byte is left in it.
  uint8_t cfb8[18];
};

// clang-format off
constexpr aes_kat_vector_set aes_kat_vectors = {
    {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
     0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
    {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
     0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
     0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
     0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10},
    {0xf3, 0xee, 0xd1, 0xbd, 0xb5, 0xd2, 0xa0, 0x3c, 0x06, 0x4b, 0x5a, 0x7e, 0x3d, 0xb1, 0x81, 0xf8,
     0x59, 0x1c, 0xcb, 0x10, 0xd4, 0x10, 0xed, 0x26, 0xdc, 0x5b, 0xa7, 0x4a, 0x31, 0x36, 0x28, 0x70,
     0xb6, 0xed, 0x21, 0xb9, 0x9c, 0xa6, 0xf4, 0xf9, 0xf1, 0x53, 0xe7, 0xb1, 0xbe, 0xaf, 0xed, 0x1d,
     0x23, 0x30, 0x4b, 0x7a, 0x39, 0xf9, 0xf3, 0xff, 0x06, 0x7d, 0x8d, 0x8f, 0x9e, 0x24, 0xec, 0xc7},
    {0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6,
     0x9c, 0xfc, 0x4e, 0x96, 0x7e, 0xdb, 0x80, 0x8d, 0x67, 0x9f, 0x77, 0x7b, 0xc6, 0x70, 0x2c, 0x7d,
     0x39, 0xf2, 0x33, 0x69, 0xa9, 0xd9, 0xba, 0xcf, 0xa5, 0x30, 0xe2, 0x63, 0x04, 0x23, 0x14, 0x61,
     0xb2, 0xeb, 0x05, 0xe2, 0xc3, 0x9b, 0xe9, 0xfc, 0xda, 0x6c, 0x19, 0x07, 0x8c, 0x6a, 0x9d, 0x1b},
    {0xdc, 0x1f, 0x1a, 0x85, 0x20, 0xa6, 0x4d, 0xb5, 0x5f, 0xcc, 0x8a, 0xc5, 0x54, 0x84, 0x4e, 0x88,
     0x97, 0x00},
};
// clang-format on

bool same(const uint8_t* a, const uint8_t* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

// Takes the whole key context and picks the schedule for the direction itself. Because iv is left
// as the last ciphertext block, consecutive calls continue one CBC chain.
void ZYL_aes_cbc_transform(uint8_t encrypt, uint8_t iv[16], const uint8_t* ctx, uint8_t* data,
                           uint32_t len) noexcept {
  if (encrypt)
    ZYL_aes256_cbc_encrypt(ctx, iv, data, len);
  else
    ZYL_aes256_cbc_decrypt(ctx + dec_schedule_offset, iv, data, len);
}

// Costs one block encryption per byte, and uses the encryption schedule in both directions because
// the cipher only produces keystream. The register is a local copy, so the caller's iv stays
// unchanged.
void ZYL_aes_cfb8_transform(uint8_t encrypt, const uint8_t iv[16], const uint8_t* ctx,
                            uint8_t* data, uint32_t len) noexcept {
  uint8_t r[16];
  uint8_t o[16];
  std::memcpy(r, iv, 16);
  for (uint32_t i = 0; i < len; ++i) {
    ZYL_aes256_encrypt_block(ctx, r, o);
    const uint8_t in = data[i];
    const uint8_t out = in ^ o[0];
    std::memmove(r, r + 1, 15);
    // The byte fed back must be ciphertext: that is the output when encrypting and the input when
    // decrypting, which is why the input is saved before data[i] is overwritten.
    r[15] = encrypt ? out : in;
    data[i] = out;
  }
}

// After the CBC pass iv holds the last whole ciphertext block, in either direction, and the tail
// starts from it. With len 520, CBC covers 512 bytes and CFB-8 the last 8, starting from
// ciphertext bytes 496 to 511. Below 16 bytes there is no CBC pass and the tail starts from the
// encrypted IV.
void ZYL_disk_aes_sector_transform(uint8_t encrypt, uint8_t iv[16], const uint8_t* ctx,
                                   uint8_t* data, uint32_t len) noexcept {
  // Decryption must rebuild the same starting chain that encryption used, so the IV is encrypted
  // there too, never decrypted.
  ZYL_aes256_encrypt_block(ctx, iv, iv);  // in both directions
  const uint32_t whole = len & ~15u;
  if (whole) ZYL_aes_cbc_transform(encrypt, iv, ctx, data, whole);
  if (len > whole) ZYL_aes_cfb8_transform(encrypt, iv, ctx, data + whole, len - whole);
}

bool ZYL_disk_aes_self_test() noexcept {
  const aes_kat_vector_set& v = aes_kat_vectors;
  uint8_t ctx[512] = {};
  ZYL_aes256_setup_key(ctx, ctx + dec_schedule_offset, v.key);
  bool ok = true;
  uint8_t block[16];

  for (unsigned j = 0; j < 4; ++j) {
    ZYL_aes256_encrypt_block(ctx, v.plaintext + 16 * j, block);
    ok &= same(block, v.ecb + 16 * j, 16);
    ZYL_aes256_decrypt_block(ctx + dec_schedule_offset, block, block);
    ok &= same(block, v.plaintext + 16 * j, 16);
  }

  uint8_t iv[16];
  std::memcpy(iv, v.iv, 16);
  // One block per call, so the test also covers iv being carried from call to call.
  for (unsigned j = 0; j < 4; ++j) {
    std::memcpy(block, v.plaintext + 16 * j, 16);
    ZYL_aes_cbc_transform(1, iv, ctx, block, 16);
    ok &= same(block, v.cbc + 16 * j, 16);
  }
  // The encrypting loop left iv as the last ciphertext block; decryption has to start from the
  // original again.
  std::memcpy(iv, v.iv, 16);
  for (unsigned j = 0; j < 4; ++j) {
    std::memcpy(block, v.cbc + 16 * j, 16);
    ZYL_aes_cbc_transform(0, iv, ctx, block, 16);
    ok &= same(block, v.plaintext + 16 * j, 16);
  }

  uint8_t stream[sizeof v.cfb8];
  std::memcpy(stream, v.plaintext, sizeof stream);
  ZYL_aes_cfb8_transform(1, v.iv, ctx, stream, sizeof stream);
  ok &= same(stream, v.cfb8, sizeof stream);
  ZYL_aes_cfb8_transform(0, v.iv, ctx, stream, sizeof stream);
  ok &= same(stream, v.plaintext, sizeof stream);
  return ok;
}

// Clearing first leaves the key and data entries null when the self-test fails, instead of
// whatever the caller's memory held.
bool ZYL_disk_aes_fill_table(disk_alg_method_table* t) noexcept {
  std::memset(t, 0, sizeof *t);
  t->describe = ZYL_disk_aes_describe;
  t->clear_key = ZYL_disk_clear_key_512;
  return ZYL_disk_aes_test_and_fill(t);
}

// Leaves describe and clear_key alone, so the caller must have cleared the table and set those two
// beforehand.
bool ZYL_disk_aes_test_and_fill(disk_alg_method_table* t) noexcept {
  if (!ZYL_disk_aes_self_test()) return false;
  t->set_key = ZYL_disk_aes_set_key;
  t->transform_buffer = ZYL_disk_aes_transform_buffer;
  t->transform_sectors = ZYL_disk_aes_transform_sectors;
  t->copy_key_context = ZYL_disk_copy_key_context;
  t->transform_with_iv = ZYL_disk_aes_transform_with_iv;
  t->transform_buffer_ex = ZYL_disk_aes_transform_buffer_ex;
  t->transform_sectors_ex = ZYL_disk_aes_transform_sectors_ex;
  t->unsupported = ZYL_disk_aes_unsupported;
  return true;
}

disk_alg_descriptor* ZYL_disk_aes_describe(disk_alg_descriptor* out) noexcept {
  return ZYL_disk_describe<aes_256_cbc>(out);
}
uint32_t ZYL_disk_aes_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                              uint8_t* ctx) noexcept {
  return ZYL_disk_set_key<aes_256_cbc>(key_len, key, ctx_size, ctx);
}
uint32_t ZYL_disk_aes_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                       uint32_t len, uint8_t* buf) noexcept {
  return ZYL_disk_transform_buffer<aes_256_cbc>(encrypt, ctx, sector, len, buf);
}
// The last argument is ignored; the result is the same as from ZYL_disk_aes_transform_buffer.
uint32_t ZYL_disk_aes_transform_buffer_ex(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                          uint32_t len, uint8_t* buf, uint32_t) noexcept {
  return ZYL_disk_transform_buffer<aes_256_cbc>(encrypt, ctx, sector, len, buf);
}
// Works in place by passing buf as both source and destination; the _ex form takes the two
// separately.
uint32_t ZYL_disk_aes_transform_sectors(uint8_t encrypt, const uint8_t* ctx, uint32_t first_sector,
                                        uint32_t sector_size, uint32_t count,
                                        uint8_t* buf) noexcept {
  return ZYL_disk_transform_sectors<aes_256_cbc>(encrypt, ctx, first_sector, sector_size, count,
                                                 buf, buf);
}
uint32_t ZYL_disk_aes_transform_sectors_ex(uint8_t encrypt, const uint8_t* ctx,
                                           uint32_t first_sector, uint32_t sector_size,
                                           uint32_t count, const uint8_t* src, uint8_t* dst,
                                           uint32_t) noexcept {
  return ZYL_disk_transform_sectors<aes_256_cbc>(encrypt, ctx, first_sector, sector_size, count,
                                                 src, dst);
}
uint32_t ZYL_disk_aes_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                        const uint8_t* iv, uint32_t len, uint32_t count,
                                        const uint8_t* src, uint8_t* dst) noexcept {
  return ZYL_disk_transform_with_iv<aes_256_cbc>(encrypt, ctx, iv_len, iv, len, count, src, dst);
}
uint32_t ZYL_disk_aes_unsupported() noexcept { return ZYL_E_DISK_NOT_SUPPORTED; }
