// Keys read and written by OpenSSL, to check the module's encodings with a
// reader of its own: each parser takes all of its bytes as one structure of
// its form, or gives null.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace openssl_der {

using bytes = std::vector<uint8_t>;

struct pkey_free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

// Parses all of `der` with a strict OpenSSL reader; null when it fails or
// leaves bytes over.
template <class Reader>
pkey_ptr parse_all(const bytes& der, Reader read) {
  const unsigned char* p = der.data();
  EVP_PKEY* key = read(&p, static_cast<long>(der.size()));
  if (key && p != der.data() + der.size()) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return pkey_ptr(key);
}

inline pkey_ptr parse_rsa_public(const bytes& der) {
  return parse_all(der, [](const unsigned char** p, long n) { return d2i_PublicKey(EVP_PKEY_RSA, nullptr, p, n); });
}
inline pkey_ptr parse_spki(const bytes& der) {
  return parse_all(der, [](const unsigned char** p, long n) { return d2i_PUBKEY(nullptr, p, n); });
}
// d2i_PrivateKey also reads PKCS#8: the tags tell RSAPrivateKey (SEQUENCE
// { INTEGER 0, INTEGER n, ... }) apart.
inline pkey_ptr parse_rsa_private(const bytes& der) {
  if (der.size() < 8 || der[0] != 0x30) return nullptr;
  const size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7f);
  if (der.size() < header + 4 || der[header] != 0x02 || der[header + 1] != 0x01 || der[header + 2] != 0x00 ||
      der[header + 3] != 0x02)
    return nullptr;
  return parse_all(der, [](const unsigned char** p, long n) { return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, p, n); });
}
inline pkey_ptr parse_pkcs8(const bytes& der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  const bool whole = info && p == der.data() + der.size();
  EVP_PKEY* key = whole ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  return pkey_ptr(key);
}

// What one of OpenSSL's i2d functions writes for `key`; empty when it fails.
inline bytes der_of(int (*i2d)(const EVP_PKEY*, unsigned char**), const EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d(key, &der);
  bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_clear_free(der, n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace openssl_der
