// libcrypto's HMAC-SHA-256 in one call, for build tools that check the
// module's own HMAC against an independent one. The module never calls it:
// it lives in a library of its own (zyl_toolkit_reference).
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the 32-byte HMAC of `data` under `key` to out; false when libcrypto
// fails.
bool kit_reference_hmac_sha256(const uint8_t* key, std::size_t key_len, const uint8_t* data,
                               std::size_t data_len, uint8_t out[32]) noexcept;
