// One RSA-2048 key made by OpenSSL, its RSAPrivateKey DER and one PKCS#1 v1.5 block
// of ciphertext of a 100-byte message, shared by the RSA decryption
// benchmarks; and OpenSSL doing per call what the module does per call.
// Header only.
#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

struct rsa_bench_material {
  using bytes = std::vector<uint8_t>;
  EVP_PKEY* key = EVP_RSA_gen(2048);  // kept for the process
  bytes private_der;
  bytes message = bytes(100, 0x42);
  bytes ciphertext = bytes(256);

  rsa_bench_material() {
    if (!key) throw std::runtime_error("OpenSSL made no key");
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key, &der);
    if (n <= 0) throw std::runtime_error("OpenSSL encoded no private key");
    private_der.assign(der, der + n);
    OPENSSL_free(der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = ciphertext.size();
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(ctx, ciphertext.data(), &len, message.data(), message.size());
    EVP_PKEY_CTX_free(ctx);
  }
};

inline const rsa_bench_material& rsa_bench_keys() {
  static const rsa_bench_material m;
  return m;
}

// One decryption of the block with a prepared context; true when it gave
// the message's length.
inline bool rsa_bench_decrypt_once(EVP_PKEY_CTX* ctx, const rsa_bench_material& m, std::vector<uint8_t>& out) {
  size_t n = out.size();
  return EVP_PKEY_decrypt(ctx, out.data(), &n, m.ciphertext.data(), m.ciphertext.size()) == 1 &&
         n == m.message.size();
}

// The block decrypted as the module does it per call: the RSAPrivateKey DER
// parsed, a context made and set up, the block decrypted, all freed.
inline bool rsa_bench_decrypt_parsing_the_key(const rsa_bench_material& m, std::vector<uint8_t>& out) {
  const unsigned char* p = m.private_der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(m.private_der.size()));
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  rsa_bench_decrypt_once(ctx, m, out);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}
