// What the sector ciphers have in common: the key-context entries, the
// copy-then-transform entries, the multi-pass buffer transform with its byte
// reversals, and the two block-chaining passes (CBC over whole blocks, the
// tail register over a trailing partial block). Each cipher supplies a small
// traits struct and its own block and sector transforms; its table entries
// are one-line extern "C" wrappers over the templates below.
//
// A traits struct C provides:
//   static constexpr const disk_alg_descriptor& descriptor;
//   static constexpr uint32_t key_capacity;       // longest key its context holds
//   static constexpr unsigned buffer_passes;      // passes of transform_buffer
//   static void write_key(const uint8_t* key, uint32_t key_len, uint8_t* ctx);
//   static void buffer_pass(bool encrypt, const uint8_t* ctx, uint32_t sector,
//                           uint8_t* buf, uint32_t len);      // one pass of a buffer
//   static void run_sector(bool encrypt, const uint8_t* ctx, uint32_t sector,
//                          uint8_t* data, uint32_t size);     // one sector of a run
//   using caller_iv = ...;                        // an IV built from the caller's bytes
//   static caller_iv iv_from_caller(uint32_t iv_len, const uint8_t* iv);
//   static void iv_buffer(bool encrypt, const uint8_t* ctx, const caller_iv& iv,
//                         uint8_t* data, uint32_t len);       // one buffer under that IV
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZYL_disk_alg_method_table.h"
#include "ZYL_error_codes.h"

// A 16-byte IV or register passed by value.
struct ZYL_disk_block16 {
  uint8_t b[16];
};

inline uint32_t ZYL_disk_load_le32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void ZYL_disk_store_le32(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Four words, each little-endian, as the ciphers build IVs from sector numbers.
inline ZYL_disk_block16 ZYL_disk_iv_words(uint32_t w0, uint32_t w1, uint32_t w2,
                                          uint32_t w3) noexcept {
  ZYL_disk_block16 iv;
  ZYL_disk_store_le32(iv.b, w0);
  ZYL_disk_store_le32(iv.b + 4, w1);
  ZYL_disk_store_le32(iv.b + 8, w2);
  ZYL_disk_store_le32(iv.b + 12, w3);
  return iv;
}

// Copies the input to dst when the caller gave two buffers; they may overlap.
inline void ZYL_disk_copy_input(const uint8_t* src, uint8_t* dst, std::size_t n) noexcept {
  if (src != dst && n) std::memmove(dst, src, n);
}

// Byte k changes place with byte len - 1 - k.
void ZYL_disk_reverse_bytes(uint8_t* buf, uint32_t len) noexcept;

// Zeroes a key context in a way the compiler keeps.
void ZYL_disk_wipe(uint8_t* ctx, std::size_t n) noexcept;

extern "C" {
// Entry 2 of the AES-based tables.
uint32_t ZYL_disk_clear_key_512(uint8_t* ctx) noexcept;
// Entry 5 of every table: min(n, capacity) bytes as they are, no schedule.
uint32_t ZYL_disk_copy_key_context(uint32_t n, const uint8_t* src, uint32_t capacity,
                                   uint8_t* ctx) noexcept;
}

// CBC over the whole N-byte blocks of data (len a multiple of N), in place.
// enc(j, block) and dec(j, block) transform block j of the pass in place;
// chain starts as the IV and ends as the last ciphertext block.
template <unsigned N, class Encrypt, class Decrypt>
inline void ZYL_disk_cbc_pass(bool encrypt, uint8_t chain[N], uint8_t* data, std::size_t len,
                              Encrypt enc, Decrypt dec) noexcept {
  const std::size_t blocks = len / N;
  for (std::size_t j = 0; j < blocks; ++j) {
    uint8_t* block = data + j * N;
    if (encrypt) {
      for (unsigned k = 0; k < N; ++k) block[k] ^= chain[k];
      enc(j, block);
      std::memcpy(chain, block, N);
    } else {
      uint8_t next[N];
      std::memcpy(next, block, N);
      dec(j, block);
      for (unsigned k = 0; k < N; ++k) block[k] ^= chain[k];
      std::memcpy(chain, next, N);
    }
  }
}

// The tail register of KVAES-256-CBC and the RC5 ciphers over the len bytes
// of data, in place. The N-byte register R starts as start; for each byte
// R := enc(R XOR iv), the byte is XORed with R[N - 1], and R moves one byte
// towards its end taking the ciphertext byte at R[0]. R depends only on
// ciphertext, so decryption replays the same registers.
template <unsigned N, class Encrypt>
inline void ZYL_disk_tail_register_pass(bool encrypt, const uint8_t* start, const uint8_t* iv,
                                        uint8_t* data, std::size_t len, Encrypt enc) noexcept {
  uint8_t r[N];
  std::memcpy(r, start, N);
  for (std::size_t i = 0; i < len; ++i) {
    for (unsigned k = 0; k < N; ++k) r[k] ^= iv[k];
    enc(r);
    const uint8_t in = data[i];
    const uint8_t out = in ^ r[N - 1];
    std::memmove(r + 1, r, N - 1);
    r[0] = encrypt ? out : in;
    data[i] = out;
  }
}

// Entry 0.
template <class C>
disk_alg_descriptor* ZYL_disk_describe(disk_alg_descriptor* out) noexcept {
  std::memcpy(out, &C::descriptor, sizeof(disk_alg_descriptor));
  return out;
}

// Entry 1: the context size first, then the key length; the context is
// written only when both pass.
template <class C>
uint32_t ZYL_disk_set_key(uint32_t key_len, const uint8_t* key, uint32_t ctx_size,
                          uint8_t* ctx) noexcept {
  if (ctx_size < C::descriptor.context_size) return ZYL_E_DISK_CONTEXT_TOO_SMALL;
  if (key_len < C::descriptor.min_key_length) return ZYL_E_DISK_KEY_TOO_SHORT;
  if (key_len > C::key_capacity) return ZYL_E_DISK_KEY_TOO_LONG;
  C::write_key(key, key_len, ctx);
  return ZYL_E_SUCCESS;
}

// Entries 8 and 3: buffer_passes passes over the whole buffer, reversed
// byte for byte between consecutive passes. Decryption runs the same
// sequence: each pass uses the same key, sector and length, so it undoes
// the pass it meets.
template <class C>
uint32_t ZYL_disk_transform_buffer(uint8_t encrypt, const uint8_t* ctx, uint32_t sector,
                                   uint32_t len, uint8_t* buf) noexcept {
  for (unsigned p = 0; p < C::buffer_passes; ++p) {
    if (p) ZYL_disk_reverse_bytes(buf, len);
    C::buffer_pass(encrypt != 0, ctx, sector, buf, len);
  }
  return ZYL_E_SUCCESS;
}

// Entries 9 and 4: count sectors of sector_size bytes, numbered from
// first_sector (wrapping at 2^32), each at dst + i * sector_size.
template <class C>
uint32_t ZYL_disk_transform_sectors(uint8_t encrypt, const uint8_t* ctx, uint32_t first_sector,
                                    uint32_t sector_size, uint32_t count, const uint8_t* src,
                                    uint8_t* dst) noexcept {
  if (sector_size == 0 || count == 0) return ZYL_E_SUCCESS;
  ZYL_disk_copy_input(src, dst, std::size_t(sector_size) * count);
  for (uint32_t i = 0; i < count; ++i)
    C::run_sector(encrypt != 0, ctx, first_sector + i, dst + std::size_t(i) * sector_size,
                  sector_size);
  return ZYL_E_SUCCESS;
}

// Entry 7: count buffers of len bytes, each under the same caller's IV.
// The copy comes before the length check, so a refused call still leaves
// dst holding the input.
template <class C>
uint32_t ZYL_disk_transform_with_iv(uint8_t encrypt, const uint8_t* ctx, uint32_t iv_len,
                                    const uint8_t* iv, uint32_t len, uint32_t count,
                                    const uint8_t* src, uint8_t* dst) noexcept {
  ZYL_disk_copy_input(src, dst, std::size_t(len) * count);
  const typename C::caller_iv v = C::iv_from_caller(iv_len, iv);
  if (count != 1 && len % C::descriptor.block_size != 0) return ZYL_E_BAD_LENGTH;
  for (uint32_t i = 0; i < count; ++i)
    C::iv_buffer(encrypt != 0, ctx, v, dst + std::size_t(i) * len, len);
  return ZYL_E_SUCCESS;
}
