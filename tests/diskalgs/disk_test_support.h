// Shared by the sector-cipher tests: hex and CAVP response files, seeded
// test data, OpenSSL as the independent AES, and the shapes of the table
// entries composed from a one-buffer oracle.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace disk_test {

using bytes = std::vector<uint8_t>;

inline bytes hex(const std::string& s) {
  bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

inline bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// The lengths and sector numbers every transform is tried with.
inline const uint32_t test_lengths[] = {0, 1, 5, 15, 16, 17, 24, 512, 513, 4096};
inline const uint32_t test_sectors[] = {0, 1, 0x12345678, 0xffffffff};

// One case of a CAVP response file.
struct rsp_case {
  std::string file;
  bool encrypt = true;
  int count = 0;
  bytes key, iv, plaintext, ciphertext;
};

inline std::vector<rsp_case> read_rsp(const std::string& name) {
  const std::string path = std::string(ZYL_TEST_VECTORS) + "/aes/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<rsp_case> cases;
  rsp_case c;
  c.file = name;
  bool open = false;
  std::string line;
  auto flush = [&] {
    if (open) cases.push_back(c);
    open = false;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "[ENCRYPT]" || line == "[DECRYPT]") {
      flush();
      c.encrypt = line == "[ENCRYPT]";
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 3);
    if (k == "COUNT") {
      flush();
      c.count = std::stoi(v);
      c.key = c.iv = c.plaintext = c.ciphertext = {};
      open = true;
    } else if (k == "KEY") {
      c.key = hex(v);
    } else if (k == "IV") {
      c.iv = hex(v);
    } else if (k == "PLAINTEXT") {
      c.plaintext = hex(v);
    } else if (k == "CIPHERTEXT") {
      c.ciphertext = hex(v);
    }
  }
  flush();
  return cases;
}

// Names a parameterised test after its vector file.
inline std::string file_test_name(const ::testing::TestParamInfo<const char*>& info) {
  const std::string n = info.param;
  return n.substr(0, n.find('.'));
}

// OpenSSL, padding off; an independent AES for the oracles.
inline bytes evp(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
                 const bytes& data) {
  bytes out(data.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  if (!c || EVP_CipherInit_ex(c, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c, 0) != 1 ||
      EVP_CipherUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) != 1) {
    EVP_CIPHER_CTX_free(c);
    throw std::runtime_error("OpenSSL refused the oracle call");
  }
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline bytes aes_ecb_encrypt(const bytes& key, const bytes& block) {
  return evp(EVP_aes_256_ecb(), true, key.data(), nullptr, block);
}

inline bytes slice(const bytes& b, std::size_t from, std::size_t to) {
  return bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

inline bytes iv_words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  bytes iv(16);
  const uint32_t w[4] = {w0, w1, w2, w3};
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4)));
  return iv;
}

// One buffer through a cipher's sector transform, as the oracle computes it.
using buffer_oracle = std::function<bytes(bool encrypt, const bytes& data)>;

// Passes with whole-buffer reversals between them (transform_buffer).
inline bytes oracle_passes(unsigned passes, const buffer_oracle& pass, bool encrypt, bytes data) {
  for (unsigned p = 0; p < passes; ++p) {
    if (p) std::reverse(data.begin(), data.end());
    data = pass(encrypt, data);
  }
  return data;
}

// A run of sectors, each through its own oracle (transform_sectors).
inline bytes oracle_sectors(const std::function<bytes(uint32_t s, bool, const bytes&)>& sector,
                            bool encrypt, uint32_t first, uint32_t size, const bytes& data) {
  bytes out;
  for (std::size_t off = 0; off < data.size(); off += size, ++first) {
    const bytes r = sector(first, encrypt, slice(data, off, off + size));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace disk_test
