/*
 * Computes HMAC-SHA-256 through libcrypto's one-shot EVP_Q_mac and reports success only when
 * exactly 32 bytes were written.
 */
#include "toolkit/kit_reference_hmac.h"

#include <openssl/evp.h>

bool kit_reference_hmac_sha256(const uint8_t* key, std::size_t key_len, const uint8_t* data,
                               std::size_t data_len, uint8_t out[32]) noexcept {
  if (!key || !out || (!data && data_len)) return false;
  // Gives libcrypto a valid address when empty data comes as a null pointer.
  static const uint8_t nothing = 0;
  std::size_t written = 0;
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, key_len, data ? data : &nothing,
                   data_len, out, 32, &written) != nullptr &&
         written == 32;
}
