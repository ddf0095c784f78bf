// Object sets: plain records of the toolkit objects of one service call.
// Zero a set before use (or use ZYL_kit_objects_scope); a create function
// stores each object in the set as soon as it exists and throws
// ZYL_initialization_exception (0xcc000007) on failure; the caller runs the
// set's free function on every path, failures included. A free function
// frees each non-null member in a fixed order and leaves the members as
// they were: a set is freed once.
#pragma once
#include "toolkit/kit.h"

// PKCS#8 conversion and key export.
struct ZYL_key_kit_objects {
  kit_lib_ctx* lib;
  kit_cr_ctx* cr;
  kit_pkey_ctx* key_ctx;
  kit_pkey* key;
  kit_bio* bio_in;
  kit_bio* bio_out;
};

// Symmetric encryption.
struct ZYL_cipher_kit_objects {
  kit_lib_ctx* lib;
  kit_cr_ctx* cr;
  kit_skey* key;
  kit_object* cipher;
};

// Key derivation and digests; the caller adds the object.
struct ZYL_basic_kit_objects {
  kit_lib_ctx* lib;
  kit_cr_ctx* cr;
  kit_object* object;
};

// RSA encryption.
struct ZYL_asym_kit_objects {
  kit_lib_ctx* lib;
  kit_cr_ctx* cr;
  kit_pkey_ctx* key_ctx;
  kit_object* object;
  kit_pkey* key;
};

// Library context over the key resource list, crypto context, RSA key
// context, BIO in, BIO out. Messages, in step order: "Unable to create
// library context", "Unable to create cryptographic context", "Unable to
// create key context", "Unable to create memory for BIO".
void ZYL_create_key_kit_objects(ZYL_key_kit_objects* set);
// Library context over the general resource list, crypto context.
void ZYL_create_cipher_kit_objects(ZYL_cipher_kit_objects* set);
// Library context over the general resource list, crypto context.
void ZYL_create_basic_kit_objects(ZYL_basic_kit_objects* set);
// As the cipher set, then an RSA key context ("Unable to create key context").
void ZYL_create_asym_kit_objects(ZYL_asym_kit_objects* set);

// Frees key, key context, crypto context, library context, BIO in, BIO out.
void ZYL_free_key_kit_objects(ZYL_key_kit_objects* set) noexcept;
// Frees cipher object, secret key, crypto context, library context.
void ZYL_free_cipher_kit_objects(ZYL_cipher_kit_objects* set) noexcept;
// Frees object, crypto context, library context.
void ZYL_free_basic_kit_objects(ZYL_basic_kit_objects* set) noexcept;
// Frees crypto object, key, key context, crypto context, library context.
void ZYL_free_asym_kit_objects(ZYL_asym_kit_objects* set) noexcept;

inline void ZYL_free_kit_objects(ZYL_key_kit_objects* s) noexcept { ZYL_free_key_kit_objects(s); }
inline void ZYL_free_kit_objects(ZYL_cipher_kit_objects* s) noexcept { ZYL_free_cipher_kit_objects(s); }
inline void ZYL_free_kit_objects(ZYL_basic_kit_objects* s) noexcept { ZYL_free_basic_kit_objects(s); }
inline void ZYL_free_kit_objects(ZYL_asym_kit_objects* s) noexcept { ZYL_free_asym_kit_objects(s); }

// A zeroed set that is freed when the scope ends, however it ends:
//   ZYL_kit_objects_scope<ZYL_cipher_kit_objects> objects;
//   ZYL_create_cipher_kit_objects(&objects.set);
template <typename Set>
struct ZYL_kit_objects_scope {
  Set set{};
  ZYL_kit_objects_scope() = default;
  ZYL_kit_objects_scope(const ZYL_kit_objects_scope&) = delete;
  ZYL_kit_objects_scope& operator=(const ZYL_kit_objects_scope&) = delete;
  ~ZYL_kit_objects_scope() { ZYL_free_kit_objects(&set); }
};
