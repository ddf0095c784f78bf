#include "crypto/ZYL_crypto_random_gen.h"

#include <exception>
#include <utility>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_buffer.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_kit_config.h"

namespace {

[[noreturn]] void fail_init(const char* message) {
  throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

ZYLi_rand_entropy* find_entropy(ZYLi_factory* owner, const char* name) {
  ZYLi_instance* p = owner->get_interface(name, nullptr);
  auto* source = dynamic_cast<ZYLi_rand_entropy*>(p);
  if (p && !source) p->release();
  return source;
}

// One draw from `source` for the toolkit; the source's exceptions pass
// through.
uint32_t draw_from(ZYLi_rand_entropy* source, uint8_t* buffer, uint32_t buffer_size, uint32_t wanted,
                   int32_t* written, int32_t* produced) {
  if (written) *written = 0;
  if (produced) *produced = 0;
  uint32_t n = 0;
  const uint32_t count = source->get_entropy(wanted, buffer, buffer_size, &n);
  if (written) *written = static_cast<int32_t>(count);
  if (produced) *produced = static_cast<int32_t>(n);
  // Fewer bytes than the generator asked for are a failed draw.
  return count < wanted ? static_cast<uint32_t>(ZYL_E_ENTROPY) : 0u;
}

// entropy_callback's work: the source that the factory `owner` answers.
uint32_t draw_entropy(ZYLi_factory* owner, uint8_t* buffer, uint32_t buffer_size, uint32_t wanted,
                      int32_t* written, int32_t* produced) {
  if (written) *written = 0;
  if (produced) *produced = 0;
  if (!owner) return ZYL_E_INTERFACE_NOT_FOUND;
  ZYL_interface_ptr<ZYLi_rand_entropy> source(find_entropy(owner, ZYLi_rand_entropy_fips::interface_name));
  if (!source) source.reset(find_entropy(owner, ZYLi_rand_entropy::interface_name));
  if (!source) return ZYL_E_INTERFACE_NOT_FOUND;
  return draw_from(source.get(), buffer, buffer_size, wanted, written, produced);
}

}  // namespace

ZYL_crypto_random_gen::ZYL_crypto_random_gen(ZYLi_factory* owner) : owner_(owner) {
  ZYL_check_error_state();
  if (owner_) owner_->add_ref();
}

ZYL_crypto_random_gen::~ZYL_crypto_random_gen() {
  if (entropy_source_) entropy_source_->release();
  // The random object goes before the record its callback is registered in.
  kit_cr_free(random_object_);
  kit_cr_ctx_free(crypto_ctx_);
  kit_lib_ctx_free(library_ctx_);
  if (owner_) owner_->release();
}

void ZYL_crypto_random_gen::init() {
  std::lock_guard<ZYL_turn_lock> lock(lock_);
  init_locked();
}

void ZYL_crypto_random_gen::init_locked() {
  if (!library_ctx_ && kit_lib_ctx_new(general_resource_list, 0, &library_ctx_) != KIT_OK)
    fail_init("Unable to create library context");
  if (!crypto_ctx_ && kit_cr_ctx_new(library_ctx_, 0, &crypto_ctx_) != KIT_OK)
    fail_init("Unable to create cryptographic context");
  if (!random_object_) {
    if (kit_cr_new(crypto_ctx_, KIT_CR_TYPE_RANDOM, KIT_ALG_RANDOM_HMAC_SHA256, 0, &random_object_) != KIT_OK)
      fail_init("Failed to create cryptographic object");
    callback_record_ = kit_entropy_callback{&ZYL_crypto_random_gen::reseed_callback, this};
    if (kit_cr_set_info(random_object_, KIT_INFO_ENTROPY_CALLBACK, &callback_record_) != KIT_OK) {
      // Without its callback the object can never be seeded: make it again
      // on the next call.
      kit_cr_free(random_object_);
      random_object_ = nullptr;
      fail_init("Failed to set callback for entropy");
    }
  }
  if (!entropy_source_ && owner_) entropy_source_ = find_entropy(owner_, ZYLi_rand_entropy_fips::interface_name);
}

int32_t ZYL_crypto_random_gen::get_random(uint32_t length, uint8_t* buffer) {
  ZYL_check_error_state();
  return generate(buffer, length);
}

int32_t ZYL_crypto_random_gen::generate_word(uint8_t* buffer) {
  ZYL_check_error_state();
  return generate(buffer, 4);
}

int32_t ZYL_crypto_random_gen::generate(uint8_t* buffer, uint32_t length) {
  std::lock_guard<ZYL_turn_lock> lock(lock_);
  try {
    return generate_locked(buffer, length);
  } catch (...) {
    // The buffer served as scratch space for raw entropy.
    if (buffer) ZYL_secure_zero(buffer, length);
    throw;
  }
}

int32_t ZYL_crypto_random_gen::generate_locked(uint8_t* buffer, uint32_t length) {
  ZYL_check_error_state();
  init_locked();
  forget_failed_draw();

  if (entropy_source_ && length != 0) {
    uint32_t remaining = length;
    do {
      uint32_t produced = 0;
      const uint32_t n = entropy_source_->get_entropy(length, buffer, length, &produced);
      if (n != length)
        throw ZYL_crypto_random_gen_exception("Not enough entropy available", ZYL_E_ENTROPY);
      if (produced == 0)
        throw ZYL_crypto_random_gen_exception("Zero bytes of entropy returned", ZYL_E_ENTROPY);
      kit_random_seed(random_object_, buffer, length);
      end_on_failed_draw();
      remaining = produced > remaining ? 0 : remaining - produced;
    } while (remaining != 0);
  }

  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    uint32_t produced = 0;
    if (kit_random_generate(random_object_, length, buffer, &produced) == KIT_OK) return 0;
    // Only a generator that fails counts as a failed attempt; a source that
    // failed or came back short ends the request at once.
    end_on_failed_draw();
  }
  ZYL_enter_error_state("Unable to generate random data", ZYL_E_RANDOM_GEN);
  throw ZYL_crypto_random_gen_exception("Unable to generate random data", ZYL_E_RANDOM_GEN);
}

void ZYL_crypto_random_gen::seed(const uint8_t* buffer, uint32_t length) {
  ZYL_check_error_state();
  std::lock_guard<ZYL_turn_lock> lock(lock_);
  try {
    init_locked();
    if (entropy_source_) {
      entropy_source_->get_entropy(0, nullptr, 0, nullptr);
    } else {
      kit_random_seed(random_object_, buffer, length);
    }
  } catch (const ZYL_exception&) {
    // seed reports nothing but the error state.
  }
  forget_failed_draw();
}

void ZYL_crypto_random_gen::end_on_failed_draw() {
  if (std::exception_ptr e = std::exchange(source_failure_, nullptr)) std::rethrow_exception(e);
  // The toolkit reseeds with nothing less than a whole draw; a short one
  // means the source has no more to give now, which asking again ten times
  // would not change.
  if (std::exchange(short_draw_, false))
    throw ZYL_crypto_random_gen_exception("Not enough entropy available", ZYL_E_ENTROPY);
}

void ZYL_crypto_random_gen::forget_failed_draw() noexcept {
  source_failure_ = nullptr;
  short_draw_ = false;
}

uint32_t ZYL_crypto_random_gen::entropy_callback(void* context, uint8_t* buffer, uint32_t buffer_size,
                                                 uint32_t wanted, int32_t* written, int32_t* produced) {
  try {
    return draw_entropy(static_cast<ZYLi_factory*>(context), buffer, buffer_size, wanted, written, produced);
  } catch (...) {
    return ZYL_E_ENTROPY;
  }
}

uint32_t ZYL_crypto_random_gen::reseed_callback(void* self, uint8_t* buffer, uint32_t buffer_size,
                                                uint32_t wanted, int32_t* written, int32_t* produced) {
  auto* gen = static_cast<ZYL_crypto_random_gen*>(self);
  try {
    // The source this object holds, once found, answers every reseed: the
    // owner's tree need not be searched again on each one.
    const uint32_t r = gen->entropy_source_
                           ? draw_from(gen->entropy_source_, buffer, buffer_size, wanted, written, produced)
                           : draw_entropy(gen->owner_, buffer, buffer_size, wanted, written, produced);
    if (r == ZYL_E_ENTROPY) gen->short_draw_ = true;
    return r;
  } catch (...) {
    gen->source_failure_ = std::current_exception();
    return ZYL_E_ENTROPY;
  }
}
