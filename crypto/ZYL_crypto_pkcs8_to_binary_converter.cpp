#include "crypto/ZYL_crypto_pkcs8_to_binary_converter.h"

#include "ZYL_exception.h"
#include "crypto/ZYL_kit_objects.h"
#include "crypto/ZYL_service_arguments.h"
#include "toolkit/kit.h"

namespace {

[[noreturn]] void fail(const char* message) { throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION); }

}  // namespace

void ZYL_crypto_pkcs8_to_binary_converter::convert(ZYLi_buffer* pkcs8_in, ZYLi_buffer* binary_out) {
  ZYL_require_argument(pkcs8_in);
  ZYL_require_argument(binary_out);
  const kit_error_scope errors;  // one error mark for every toolkit call below
  ZYL_kit_objects_scope<ZYL_key_kit_objects> objects;
  ZYL_key_kit_objects& s = objects.set;
  ZYL_create_key_kit_objects(&s);

  const uint8_t* data = pkcs8_in->data();
  const uint32_t length = pkcs8_in->length();
  const int32_t written = kit_bio_write(s.bio_in, data, length);
  if (written < 0 || static_cast<uint32_t>(written) != length) fail("Error reading data into BIO");
  // 0 means a plain PKCS#1 key; a PKCS#8 one stays undecoded in the key,
  // and anything else leaves no key for the next step to decode.
  if (kit_pkey_read_private_bio(s.bio_in, s.key_ctx, &s.key, KIT_PKEY_TYPE_RSA, 0) == KIT_OK)
    fail("not PKCS#8 format");
  if (kit_pkey_decode_pkcs8(s.key) != KIT_OK) fail("Failed to decode PKCS8 key");
  if (kit_pkey_write_private_bio(s.bio_out, s.key, KIT_KEY_OUT_BINARY, nullptr) != KIT_OK)
    fail("Failed to output private key");
  // A longer encoding would be cut by the read below: refuse it whole.
  if (kit_bio_pending(s.bio_out) > static_cast<int32_t>(max_binary_length)) fail("Failed to output private key");

  // Growing the output is the step that can fail for want of memory: done
  // before anything of it is wiped, so that the output is then as it was.
  binary_out->set_length(max_binary_length, 0);
  binary_out->zero();
  const int32_t n = kit_bio_read(s.bio_out, binary_out->data(), max_binary_length);
  if (n < 0) fail("Failed to copy private key from BIO to buffer");
  binary_out->set_length(static_cast<uint32_t>(n), 1);
}
