// PBKDF2 (PKCS#5 v2.0) with HMAC-SHA1. One object offers two interfaces:
// the record form, over a fixed-layout record the client owns, and the
// buffer form. The password is the raw content of its buffer; an empty one
// is valid.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ZYLi_buffer.h"

// The client's record, 556 bytes, integers little-endian, no padding.
struct __attribute__((packed)) ZYL_pkcs5_hash_record {
  uint8_t salt[32];        // in: all 32 bytes are always used
  uint32_t iterations;     // in: at least 1
  uint32_t algorithm_id;   // out: 4140 (PBKDF2_HMAC_SHA1) on success
  uint8_t key[512];        // out: zeroed whole, then the first key_length bytes
  uint32_t key_length;     // in: 1 to 512
};
static_assert(sizeof(ZYL_pkcs5_hash_record) == 556, "ZYL_pkcs5_hash_record is 556 bytes");
static_assert(offsetof(ZYL_pkcs5_hash_record, iterations) == 32, "iterations at 32");
static_assert(offsetof(ZYL_pkcs5_hash_record, algorithm_id) == 36, "algorithm_id at 36");
static_assert(offsetof(ZYL_pkcs5_hash_record, key) == 40, "key at 40");
static_assert(offsetof(ZYL_pkcs5_hash_record, key_length) == 552, "key_length at 552");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record's integers are little-endian");

class ZYL_VISIBLE ZYLi_crypto_pkcs5_hash_gen : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_pkcs5_hash_gen);
  // Reads salt, iterations and key_length; writes key and algorithm_id.
  virtual void derive_record(ZYLi_buffer* password, ZYL_pkcs5_hash_record* record) = 0;
};

class ZYL_VISIBLE ZYLi_crypto_pkcs5_hash_gen2 : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_pkcs5_hash_gen2);
  // The salt is the whole of `salt`; `key` ends holding key_length bytes.
  virtual void derive(ZYLi_buffer* password, ZYLi_buffer* salt, uint32_t iterations, uint32_t key_length,
                      uint32_t* algorithm_id, ZYLi_buffer* key) = 0;
};
