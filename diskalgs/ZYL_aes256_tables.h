// The constant tables of the sector ciphers' AES-256, all following from
// FIPS 197: four round tables and the S-box in every byte for encryption,
// the same for decryption, and the round constants. They are computed by
// the compiler, so the module keeps them in read-only storage and no caller
// can ever see them half built; the pre-boot images carry copies generated
// from this header at build time.
#pragma once
#include <cstdint>

struct aes_table_set {
  uint32_t te[5][256];  // te[0..3] rounds, te[4] S-box in every byte
  uint32_t td[5][256];  // td[0..3] inverse rounds, td[4] inverse S-box in every byte
  uint32_t rcon[10];    // each in the most significant byte
};

namespace ZYL_aes256_tables_impl {

// Multiplication in GF(2^8) mod x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t x, unsigned n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr uint32_t ror32(uint32_t x, unsigned n) { return n ? (x >> n) | (x << (32 - n)) : x; }

constexpr uint32_t word_of(uint8_t b3, uint8_t b2, uint8_t b1, uint8_t b0) {
  return uint32_t(b3) << 24 | uint32_t(b2) << 16 | uint32_t(b1) << 8 | b0;
}

constexpr aes_table_set make_aes_tables() {
  aes_table_set t{};
  // Powers of the generator 3 give the multiplicative inverses.
  uint8_t exp[256]{};
  uint8_t log[256]{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = gf_mul(x, 3);
  }
  uint8_t sbox[256]{};
  uint8_t inv_sbox[256]{};
  for (int v = 0; v < 256; ++v) {
    const uint8_t inv = v ? exp[(255 - log[v]) % 255] : 0;
    const uint8_t s = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                           rotl8(inv, 4) ^ 0x63);
    sbox[v] = s;
    inv_sbox[s] = static_cast<uint8_t>(v);
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t s = sbox[v];
    const uint8_t si = inv_sbox[v];
    const uint32_t e = word_of(gf_mul(s, 2), s, s, gf_mul(s, 3));
    const uint32_t d = word_of(gf_mul(si, 14), gf_mul(si, 9), gf_mul(si, 13), gf_mul(si, 11));
    for (unsigned k = 0; k < 4; ++k) {
      t.te[k][v] = ror32(e, 8 * k);
      t.td[k][v] = ror32(d, 8 * k);
    }
    t.te[4][v] = s * 0x01010101u;
    t.td[4][v] = si * 0x01010101u;
  }
  uint8_t rc = 1;
  for (auto& r : t.rcon) {
    r = uint32_t(rc) << 24;
    rc = gf_mul(rc, 2);
  }
  return t;
}

}  // namespace ZYL_aes256_tables_impl

inline constexpr aes_table_set aes_tables = ZYL_aes256_tables_impl::make_aes_tables();

static_assert(aes_tables.te[4][0x00] == 0x63636363u && aes_tables.te[4][0x53] == 0xededededu,
              "S-box");
static_assert(aes_tables.td[4][0x63] == 0 && aes_tables.rcon[9] == 0x36000000u, "tables");
