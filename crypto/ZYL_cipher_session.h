// Toolkit objects a symmetric encryptor keeps from one call to the next:
// its library and crypto contexts, one cipher object per algorithm and the
// ECB object that derives CFB's IVs, each made when a call first needs it.
// Making them is most of what a short call costs. Every call brings its own
// key object, and the kept ciphers forget the key when the call ends: no
// key material outlives the call.
#pragma once
#include <cstdint>
#include <mutex>

#include "ZYLi_buffer.h"
#include "crypto/ZYL_kit_objects.h"

class ZYL_cipher_session {
 public:
  ZYL_cipher_session() = default;
  ~ZYL_cipher_session() { free_all(); }
  ZYL_cipher_session(const ZYL_cipher_session&) = delete;
  ZYL_cipher_session& operator=(const ZYL_cipher_session&) = delete;

 private:
  friend class ZYL_cipher_call;
  // AES-256 ECB, CBC, CFB, and the ECB object that derives CFB's IVs.
  static constexpr int kept_ciphers = 4;

  void free_all() noexcept;

  std::mutex lock_;
  ZYL_cipher_kit_objects set_{};  // contexts kept; the key is the current call's
  kit_object* ciphers_[kept_ciphers] = {};
};

// The toolkit objects of one call. The call takes the session's objects
// when no other call holds them and otherwise works on a session of its
// own, freed when it ends. A call that ends in an exception frees the
// session's objects as well, so that the next call starts from nothing.
// Failures throw what the per-call set throws: ZYL_initialization_exception
// with the step's message, ZYL_crypto_invalid_key_exception for the key.
class ZYL_cipher_call {
 public:
  explicit ZYL_cipher_call(ZYL_cipher_session& session);
  ~ZYL_cipher_call();
  ZYL_cipher_call(const ZYL_cipher_call&) = delete;
  ZYL_cipher_call& operator=(const ZYL_cipher_call&) = delete;

  // The call's key object, made from the key's bytes.
  void make_key(ZYLi_buffer* key);
  const kit_skey* key() const { return session_->set_.key; }
  // The cipher object for `algorithm`, kept for later calls when it is one
  // of the session's algorithms.
  kit_object* cipher(int32_t algorithm);
  // An AES-256-ECB object for deriving an IV, not the one
  // cipher(KIT_ALG_AES_256_ECB) gives.
  kit_object* iv_cipher();

 private:
  kit_object* kept(int slot, int32_t algorithm);

  ZYL_cipher_session own_;
  ZYL_cipher_session* session_;
  kit_object* unkept_ = nullptr;  // a cipher of another algorithm, this call's only
  unsigned used_ = 0;             // the kept ciphers this call used, by slot
  int exceptions_;
};
