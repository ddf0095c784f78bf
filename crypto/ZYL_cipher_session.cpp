/*
 * Lets successive cipher calls reuse toolkit contexts and cipher objects. A ZYL_cipher_call locks
 * the shared session or falls back on its private own_, creates the contexts if lib is still null,
 * then serves a key through make_key and ciphers through kept. Its destructor frees the key, then
 * clears the used ciphers for the next call or, after an exception, drops everything the session
 * holds.
 */
#include "crypto/ZYL_cipher_session.h"

#include <exception>

#include "ZYL_exception.h"

namespace {

constexpr int iv_slot = 3;

int slot_of(int32_t algorithm) {
  switch (algorithm) {
    case KIT_ALG_AES_256_ECB: return 0;
    case KIT_ALG_AES_256_CBC: return 1;
    case KIT_ALG_AES_256_CFB: return 2;
    default: return -1;
  }
}

}  // namespace

void ZYL_cipher_session::free_all() noexcept {
  // Cipher objects go before the contexts they were made in; the nulled pointers and empty set_
  // make a second run harmless.
  for (kit_object*& c : ciphers_) {
    if (c) kit_cr_free(c);
    c = nullptr;
  }
  ZYL_free_cipher_kit_objects(&set_);
  set_ = ZYL_cipher_kit_objects{};
}

ZYL_cipher_call::ZYL_cipher_call(ZYL_cipher_session& session)
    : session_(session.lock_.try_lock() ? &session : &own_), exceptions_(std::uncaught_exceptions()) {
  if (session_->set_.lib) return;
  try {
    ZYL_create_cipher_kit_objects(&session_->set_);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    session_->free_all();
    if (session_ != &own_) session_->lock_.unlock();
    throw;
  }
}

ZYL_cipher_call::~ZYL_cipher_call() {
  ZYL_cipher_session& s = *session_;
  if (unkept_) kit_cr_free(unkept_);
  if (s.set_.key) kit_skey_free(s.set_.key);
  s.set_.key = nullptr;
  if (session_ == &own_) return;  // own_ frees itself
  // Compared with the count at construction, so a call made while another exception is already
  // unwinding isn't taken for a failed one.
  if (std::uncaught_exceptions() > exceptions_) {
    s.free_all();
  } else {
    for (int i = 0; i < ZYL_cipher_session::kept_ciphers; ++i) {
      kit_object*& c = s.ciphers_[i];
      if (!(used_ & (1u << i)) || kit_cipher_clear(c) == KIT_OK) continue;
      kit_cr_free(c);  // one that can't forget its key is not kept
      c = nullptr;
    }
  }
  s.lock_.unlock();
}

void ZYL_cipher_call::make_key(ZYLi_buffer* key) {
  const kit_item k{key->length(), key->data()};
  kit_skey*& out = session_->set_.key;
  if (out) kit_skey_free(out);
  out = nullptr;
  if (kit_skey_new(session_->set_.lib, KIT_SKEY_TYPE_BYTES, &k, &out) != KIT_OK)
    throw ZYL_crypto_invalid_key_exception("Failed to create key object, invalid data", ZYL_E_INVALID_KEY);
}

kit_object* ZYL_cipher_call::cipher(int32_t algorithm) { return kept(slot_of(algorithm), algorithm); }

kit_object* ZYL_cipher_call::iv_cipher() { return kept(iv_slot, KIT_ALG_AES_256_ECB); }

kit_object* ZYL_cipher_call::kept(int slot, int32_t algorithm) {
  kit_object** out = slot >= 0 ? &session_->ciphers_[slot] : &unkept_;
  if (!*out && kit_cr_new(session_->set_.cr, KIT_CR_TYPE_CIPHER, algorithm, 0, out) != KIT_OK)
    throw ZYL_initialization_exception("Failed to create the cryptographic object", ZYL_E_INITIALIZATION);
  // Marks the slot for clearing in the destructor: CFB (slot 2) with its IV object (slot 3) gives
  // 4 | 8 = 12.
  if (slot >= 0) used_ |= 1u << slot;
  return *out;
}
