/*
 * Hashes one buffer into another with an algorithm chosen by name. digest builds a library
 * context, a crypto context and a digest object in that order, feeds the input in a single update
 * and writes the result; the scope object frees what was made, however far the call got. The
 * constructor and destructor merely hold a reference to the owner.
 */
#include "crypto/ZYL_crypto_digest_gen.h"

#include <cstring>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_kit_algorithm_name.h"
#include "crypto/ZYL_kit_config.h"
#include "crypto/ZYL_kit_objects.h"

namespace {

// The longest digest the module registers (SHA-256).
constexpr uint32_t digest_area = 32;

void check(kit_result r, const char* message) {
  if (r != KIT_OK) throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

}  // namespace

ZYL_crypto_digest_gen::ZYL_crypto_digest_gen(ZYLi_factory* owner) : owner_(owner) {
  ZYL_check_error_state();
  if (owner_) owner_->add_ref();
}

ZYL_crypto_digest_gen::~ZYL_crypto_digest_gen() {
  if (owner_) owner_->release();
  owner_ = nullptr;
}

void ZYL_crypto_digest_gen::digest(ZYLi_buffer* data, ZYLi_buffer* out, const char16_t* algorithm_name) {
  ZYL_check_error_state();
  if (!data || !out) throw ZYL_invalid_parameter_exception("null pointer", ZYL_E_INVALID_PARAMETER);

  ZYL_kit_objects_scope<ZYL_basic_kit_objects> kit;
  ZYL_basic_kit_objects& set = kit.set;
  // Results go straight into the set, so a later step that throws leaves them to the scope.
  check(kit_lib_ctx_new(ZYL_get_general_resource_list(), 0, &set.lib), "Unable to create library context");
  check(kit_cr_ctx_new(set.lib, 0, &set.cr), "Unable to create cryptographic context");
  const int32_t id = ZYL_kit_algorithm_id(algorithm_name);
  check(kit_cr_new(set.cr, KIT_CR_TYPE_DIGEST, id, 0, &set.object), "Failed to create digest cryptographic object");
  check(kit_digest_init(set.object), "Digest initialization failure");
  const uint32_t length = data->length();
  check(kit_digest_update(set.object, data->data(), length), "Digest update failure");

  // `out` is rewritten only now: it may be `data` itself.
  out->set_length(digest_area, 0);
  std::memset(out->data(), 0, digest_area);
  // Goes in as the room available and comes back as the digest's length: 20 for SHA-1, 32 for
  // SHA-256.
  uint32_t produced = digest_area;
  check(kit_digest_final(set.object, out->data(), &produced), "Digest final failure");
  // Cuts the area to the digest; the 1 keeps the bytes just written.
  out->set_length(produced, 1);
}
