// Argument checks the crypto services share.
#pragma once
#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_crypto_enc_data.h"

// A null argument: ZYL_invalid_parameter_exception 0xcc000003 "null pointer".
inline void ZYL_require_argument(const void* p) {
  if (!p) throw ZYL_invalid_parameter_exception("null pointer", ZYL_E_INVALID_PARAMETER);
}

// The record's own buffer must not also be an input or the output of the
// same call: it is resized and rewritten while the others are read.
inline void ZYL_refuse_record_alias(ZYLi_crypto_enc_data* record, const ZYLi_buffer* a, const ZYLi_buffer* b,
                                    const ZYLi_buffer* c = nullptr) {
  const ZYLi_buffer* own = record->data();
  if (own && (own == a || own == b || own == c))
    throw ZYL_invalid_parameter_exception("the record's buffer is also an argument of the call",
                                          ZYL_E_INVALID_PARAMETER);
}
