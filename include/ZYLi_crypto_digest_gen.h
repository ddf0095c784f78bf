// SHA-1 and SHA-256 digests of one buffer, the algorithm chosen by name.
#pragma once
#include "ZYLi_buffer.h"

class ZYL_VISIBLE ZYLi_crypto_digest_gen : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_digest_gen);
  // Hashes all of `data` and leaves the digest, and nothing else, in `out`
  // (20 bytes for "SHA1", 32 for "SHA256"; case matters, "-" stands for
  // "_", so "SHA-256" names nothing). `data` must have storage: a buffer
  // that never held any is refused, an empty one with storage is hashed.
  virtual void digest(ZYLi_buffer* data, ZYLi_buffer* out, const char16_t* algorithm_name) = 0;
};
