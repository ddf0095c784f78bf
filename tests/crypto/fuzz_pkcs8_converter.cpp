// libFuzzer target: arbitrary bytes as the PKCS#8 converter's input. A
// conversion either throws a module exception, or gives at most 4352 bytes
// that parse as a PKCS#1 RSAPrivateKey.
#include <cstdint>
#include <cstdlib>

#include "ZYL_exception.h"
#include "core/object/ZYL_buffer.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_crypto_pkcs8_to_binary_converter.h"
#include "crypto/ZYL_kit_objects.h"
#include "toolkit/kit.h"

namespace {

bool parses_as_pkcs1_private(ZYLi_buffer* b) {
  ZYL_kit_objects_scope<ZYL_asym_kit_objects> kit;
  ZYL_create_asym_kit_objects(&kit.set);
  return kit_pkey_private_from_binary(kit.set.key_ctx, KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA, b->length(),
                                      b->data(), nullptr, &kit.set.key) == KIT_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xffff) return 0;
  ZYL_interface_ptr<ZYL_crypto_pkcs8_to_binary_converter> converter(new ZYL_crypto_pkcs8_to_binary_converter());
  ZYL_interface_ptr<ZYLi_buffer> in(new ZYL_buffer(1));
  ZYL_interface_ptr<ZYLi_buffer> out(new ZYL_buffer(1));
  in->assign_bytes(data, static_cast<uint32_t>(size));
  try {
    converter->convert(in.get(), out.get());
  } catch (const ZYL_exception&) {
    return 0;
  }
  if (out->length() > ZYLi_crypto_pkcs8_to_binary_converter::max_binary_length || !parses_as_pkcs1_private(out.get()))
    std::abort();
  return 0;
}
