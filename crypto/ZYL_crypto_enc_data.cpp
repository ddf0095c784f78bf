/*
 * Builds an encrypted-data record around a buffer of its own and a counted reference to its
 * factory, and gives both back on destruction.
 */
#include "crypto/ZYL_crypto_enc_data.h"

#include <new>

#include "ZYL_exception.h"
#include "core/object/ZYL_buffer.h"

ZYL_crypto_enc_data::ZYL_crypto_enc_data(ZYLi_factory* owner) : owner_(owner) {
  if (!owner_) throw ZYL_initialization_exception("Invalid factory parameter.", ZYL_E_INITIALIZATION);
  data_buffer_ = new (std::nothrow) ZYL_buffer(1);
  if (!data_buffer_)
    throw ZYL_initialization_exception("Failed to create tlx buffer instance", ZYL_E_INITIALIZATION);
  // Taken last: the throws above run no destructor, so an earlier reference would stay counted.
  owner_->add_ref();
}

ZYL_crypto_enc_data::~ZYL_crypto_enc_data() {
  if (data_buffer_) data_buffer_->release();
  data_buffer_ = nullptr;
  if (owner_) owner_->release();
  owner_ = nullptr;
}
