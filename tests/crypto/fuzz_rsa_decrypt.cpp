// libFuzzer target: RSA decryption of arbitrary record contents under a
// fixed 1024-bit key (the first of the PKCS#1 v1.5 vector file). Input:
//   byte 0       algorithm: even RSA_PKCS1 (6), odd RSA_PKCS1_RAW (4105)
//   byte 1       padding overhead
//   bytes 2..5   the record's plaintext length, little-endian
//   the rest     the record's data
// A decryption either succeeds with exactly that many bytes, or throws a
// module exception and leaves the output empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZYL_exception.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_crypto_asym_encryptor.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "support/key_vectors.h"

namespace {

struct fixture {
  ZYLi_factory* factory = ZYL_create_crypto_lib_factory();
  ZYLi_crypto_asym_encryptor_var_pad* encryptor = ZYL_get_interface<ZYLi_crypto_asym_encryptor_var_pad>(factory);
  ZYLi_buffer* key = ZYL_get_interface<ZYLi_buffer>(factory);

  fixture() {
    const rsa_vector_key k =
        read_rsa_vectors(cavp_read_file(std::string(ZYL_TEST_VECTORS) + "/rsa/pkcs1v15crypt-vectors.txt")).front();
    const std::vector<uint8_t> der = k.private_der();
    key->assign_bytes(der.data(), static_cast<uint32_t>(der.size()));
    if (!encryptor) std::abort();
  }
};

fixture& the_fixture() {
  static fixture* f = new fixture();  // kept for the whole run
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 0x10000) return 0;
  fixture& f = the_fixture();
  ZYL_interface_ptr<ZYLi_crypto_enc_data> record(ZYL_get_interface<ZYLi_crypto_enc_data>(f.factory));
  ZYL_interface_ptr<ZYLi_buffer> out(ZYL_get_interface<ZYLi_buffer>(f.factory));
  record->set_algorithm(data[0] & 1 ? 4105 : 6);
  const uint32_t pad = data[1];
  const uint32_t plain_length = data[2] | data[3] << 8 | data[4] << 16 | static_cast<uint32_t>(data[5]) << 24;
  record->set_plain_length(plain_length);
  record->data()->assign_bytes(data + 6, static_cast<uint32_t>(size - 6));
  try {
    f.encryptor->decrypt_var_pad(f.key, record.get(), pad, out.get());
  } catch (const ZYL_exception&) {
    if (out->length() != 0) std::abort();
    return 0;
  }
  if (out->length() != plain_length) std::abort();
  return 0;
}
