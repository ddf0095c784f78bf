// Handles: small value types with shared ownership of one toolkit object.
// Each handle holds copies of the handles its object depends on, so a
// context always outlives what was made from it. The count shared by a
// handle's copies is a plain integer: a handle and all its copies belong to
// one thread. Every failure is a ZYL_initialization_exception (0xcc000007)
// with the handle's own message; a failed constructor leaves nothing held.
//
// Only the library, crypto-context and key-pair handles can be copied; the
// others are created, used and destroyed in one scope.
#pragma once
#include <cstdint>

#include "toolkit/kit.h"

// The shared part of every handle: the count and the toolkit object.
template <typename T, kit_result (*Free)(T*)>
class ZYL_kit_share {
 public:
  ZYL_kit_share() : share_(new int32_t(1)) {}
  // Takes the source's count and object and adds 1 to the count.
  ZYL_kit_share(const ZYL_kit_share& other) noexcept : share_(other.share_), object_(other.object_) { ++*share_; }
  ZYL_kit_share& operator=(const ZYL_kit_share&) = delete;
  ~ZYL_kit_share() { release(); }

  // Count - 1; at 0 the object (when there is one) and the count are freed.
  void release() noexcept {
    if (share_ && --*share_ == 0) {
      if (object_) Free(object_);
      delete share_;
    }
    share_ = nullptr;
    object_ = nullptr;
  }
  // Adds 1 to the source's count, takes its count and object, then lets go
  // of the pair held before (safe when both are the same).
  void assign(const ZYL_kit_share& other) noexcept {
    ++*other.share_;
    int32_t* old_share = share_;
    T* old_object = object_;
    share_ = other.share_;
    object_ = other.object_;
    if (old_share && --*old_share == 0) {
      if (old_object) Free(old_object);
      delete old_share;
    }
  }
  void swap(ZYL_kit_share& other) noexcept {
    int32_t* s = share_;
    share_ = other.share_;
    other.share_ = s;
    T* o = object_;
    object_ = other.object_;
    other.object_ = o;
  }

  T* object() const noexcept { return object_; }
  T** object_slot() noexcept { return &object_; }
  int32_t count() const noexcept { return share_ ? *share_ : 0; }

 private:
  int32_t* share_;
  T* object_ = nullptr;
};

class ZYL_lib_ctx_handle {
 public:
  // No library context.
  ZYL_lib_ctx_handle();
  // "Unable to create library context"
  explicit ZYL_lib_ctx_handle(const kit_resource_entry* resource_list);
  ZYL_lib_ctx_handle(const ZYL_lib_ctx_handle& other) = default;
  ZYL_lib_ctx_handle& operator=(const ZYL_lib_ctx_handle& other);
  ~ZYL_lib_ctx_handle();
  // Exchanges the two handles' contexts; no count changes.
  void swap(ZYL_lib_ctx_handle& other) noexcept { own_.swap(other.own_); }

  kit_lib_ctx* get() const noexcept { return own_.object(); }
  int32_t share_count() const noexcept { return own_.count(); }

 private:
  ZYL_kit_share<kit_lib_ctx, kit_lib_ctx_free> own_;
};

class ZYL_cr_ctx_handle {
 public:
  ZYL_cr_ctx_handle();
  // "Unable to create cryptographic context"
  explicit ZYL_cr_ctx_handle(const ZYL_lib_ctx_handle& lib);
  ZYL_cr_ctx_handle(const ZYL_cr_ctx_handle& other) = default;
  ZYL_cr_ctx_handle& operator=(const ZYL_cr_ctx_handle& other);
  ~ZYL_cr_ctx_handle();
  void swap(ZYL_cr_ctx_handle& other) noexcept;

  kit_cr_ctx* get() const noexcept { return own_.object(); }
  int32_t share_count() const noexcept { return own_.count(); }

 private:
  ZYL_kit_share<kit_cr_ctx, kit_cr_ctx_free> own_;
  ZYL_lib_ctx_handle lib_;
};

class ZYL_key_pair_handle {
 public:
  // No key.
  ZYL_key_pair_handle();
  // Generates a key pair on the crypto context with the given key-generation
  // algorithm: "Failed to create key" on any toolkit failure.
  ZYL_key_pair_handle(const ZYL_lib_ctx_handle& lib, const ZYL_cr_ctx_handle& cr, uint32_t modulus_bits,
                      uint32_t public_exponent, uint32_t prime_count, int32_t algorithm_id);
  ZYL_key_pair_handle(const ZYL_key_pair_handle& other) = default;
  ZYL_key_pair_handle& operator=(const ZYL_key_pair_handle& other);
  ~ZYL_key_pair_handle();
  void swap(ZYL_key_pair_handle& other) noexcept;

  kit_pkey* get() const noexcept { return own_.object(); }
  int32_t share_count() const noexcept { return own_.count(); }

 private:
  ZYL_kit_share<kit_pkey, kit_pkey_free> own_;
  ZYL_lib_ctx_handle lib_;
  ZYL_cr_ctx_handle cr_;
};

class ZYL_secret_key_handle {
 public:
  // "Failed to create key". The key bytes are copied by the toolkit.
  ZYL_secret_key_handle(const ZYL_lib_ctx_handle& lib, uint32_t key_type, const uint8_t* key, uint32_t key_length);
  ZYL_secret_key_handle(const ZYL_secret_key_handle&) = delete;
  ZYL_secret_key_handle& operator=(const ZYL_secret_key_handle&) = delete;
  ~ZYL_secret_key_handle();

  kit_skey* get() const noexcept { return own_.object(); }

 private:
  ZYL_kit_share<kit_skey, kit_skey_free> own_;
  ZYL_lib_ctx_handle lib_;
};

class ZYL_asym_cipher_handle {
 public:
  // "Failed to create the cypher object". Encrypts when flags are
  // KIT_ASYM_PUBLIC_ENCRYPT or KIT_ASYM_PRIVATE_ENCRYPT, else decrypts.
  ZYL_asym_cipher_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags);
  ZYL_asym_cipher_handle(const ZYL_asym_cipher_handle&) = delete;
  ZYL_asym_cipher_handle& operator=(const ZYL_asym_cipher_handle&) = delete;
  ~ZYL_asym_cipher_handle();

  // "Failed to initialise cipher"
  void init(const ZYL_key_pair_handle& key);
  // One block; *output_length is the room on entry and the bytes written on
  // return. "Unable to initialize encryption object" (both directions).
  void process(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t* output_length);
  // As process, for a decryption whose ciphertext may not belong to the
  // key: a block the private key can't unpad gives false; every other
  // failure throws as process does.
  bool decrypt_if_padded(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t* output_length);

  bool encrypting() const noexcept { return encrypting_ != 0; }
  kit_object* get() const noexcept { return own_.object(); }

 private:
  uint8_t encrypting_;
  ZYL_kit_share<kit_object, kit_cr_free> own_;
  ZYL_cr_ctx_handle cr_;
};

class ZYL_digest_handle {
 public:
  // "Failed to create cryptographic object"
  ZYL_digest_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags);
  ZYL_digest_handle(const ZYL_digest_handle&) = delete;
  ZYL_digest_handle& operator=(const ZYL_digest_handle&) = delete;
  ~ZYL_digest_handle();

  // "Digest initialization failure"
  void init();
  // The data `times` times over, stopping at the first failure; 0 times
  // calls nothing. "Digest update failure"
  void update_repeated(const uint8_t* data, uint32_t length, uint32_t times);
  void update(const uint8_t* data, uint32_t length);
  // Writes the whole digest and stores its length. "Digest final failure"
  void final(uint8_t* output, uint32_t* output_length);

  kit_object* get() const noexcept { return own_.object(); }

 private:
  ZYL_kit_share<kit_object, kit_cr_free> own_;
  ZYL_cr_ctx_handle cr_;
};

class ZYL_random_handle {
 public:
  // "Failed to create cryptographic object"
  ZYL_random_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags);
  ZYL_random_handle(const ZYL_random_handle&) = delete;
  ZYL_random_handle& operator=(const ZYL_random_handle&) = delete;
  ~ZYL_random_handle();

  // The DRBG's known-answer test: true when it passed. Never throws.
  bool self_test() noexcept;

  kit_object* get() const noexcept { return own_.object(); }

 private:
  ZYL_kit_share<kit_object, kit_cr_free> own_;
  ZYL_cr_ctx_handle cr_;
};

class ZYL_sym_cipher_handle {
 public:
  // "Failed to create the cypher object"
  ZYL_sym_cipher_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags);
  ZYL_sym_cipher_handle(const ZYL_sym_cipher_handle&) = delete;
  ZYL_sym_cipher_handle& operator=(const ZYL_sym_cipher_handle&) = delete;
  ~ZYL_sym_cipher_handle();

  // "Failed to disable padding"
  void disable_padding();
  // "Failed to initialise cipher"
  void encrypt_init(const ZYL_secret_key_handle& key, const uint8_t* iv, uint32_t iv_length);
  void decrypt_init(const ZYL_secret_key_handle& key, const uint8_t* iv, uint32_t iv_length);
  // *length: the input length on entry (and the room), the bytes written on
  // return. "Unable to initialize encryption object"
  void encrypt_update(const uint8_t* input, uint8_t* output, uint32_t* length);
  void decrypt_update(const uint8_t* input, uint8_t* output, uint32_t* length);

  kit_object* get() const noexcept { return own_.object(); }

 private:
  ZYL_kit_share<kit_object, kit_cr_free> own_;
  ZYL_cr_ctx_handle cr_;
};

void swap(ZYL_lib_ctx_handle& a, ZYL_lib_ctx_handle& b) noexcept;
void swap(ZYL_cr_ctx_handle& a, ZYL_cr_ctx_handle& b) noexcept;
void swap(ZYL_key_pair_handle& a, ZYL_key_pair_handle& b) noexcept;

// The raw toolkit object of a handle, for the toolkit calls.
template <typename Handle>
auto ZYL_kit_handle_get(const Handle& handle) noexcept -> decltype(handle.get()) {
  return handle.get();
}
