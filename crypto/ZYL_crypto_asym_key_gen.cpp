/*
 * Generates an RSA key pair, stores both halves in binary form and exports either one in a chosen
 * encoding. generate creates its own contexts, seeds their generator from the owner's random
 * source, makes the pair, tests it when fips_ is set and then replaces the contents of the two
 * member buffers. Both export methods go through export_key, which parses the stored bytes into a
 * key again and writes it out through a BIO. Encoded keys pass through secret_area scratch space
 * on the way, so a failure midway leaves the destination alone.
 */
#include "crypto/ZYL_crypto_asym_key_gen.h"

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_buffer.h"
#include "crypto/ZYL_crypto_self_tests.h"
#include "crypto/ZYL_kit_config.h"
#include "crypto/ZYL_kit_handles.h"
#include "crypto/ZYL_kit_objects.h"

namespace {

[[noreturn]] void fail_init(const char* message) {
  throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

[[noreturn]] void fail_key_gen(const char* message) { throw ZYL_crypto_key_gen_exception(message, ZYL_E_KEY_GEN); }

// Secret scratch bytes from the buffer heap, wiped when the scope ends,
// however it ends.
class secret_area {
 public:
  explicit secret_area(uint32_t size) : bytes_(1) { bytes_.set_length(size, 0); }
  uint8_t* data() { return bytes_.data(); }

 private:
  ZYL_buffer bytes_;
};

// Room for `length` bytes without changing what the buffer holds, so that
// an assignment that follows cannot fail half way.
void reserve(ZYLi_buffer* buffer, uint32_t length) {
  // Growing and shrinking back leaves length and contents as they were: a buffer of 270 bytes
  // asked for 300 goes to 300 and returns to 270. This relies on the buffer keeping its storage
  // when it shrinks.
  const uint32_t held = buffer->length();
  if (length <= held) return;
  buffer->set_length(length, 1);
  buffer->set_length(held, 1);
}

template <class T>
void release_held(T*& held) noexcept {
  if (held) held->release();
  // Nulled so that a repeated release does nothing.
  held = nullptr;
}

}  // namespace

ZYL_crypto_asym_key_gen::ZYL_crypto_asym_key_gen(ZYLi_factory* owner, bool fips) : owner_(owner), fips_(fips) {
  ZYL_check_error_state();
  if (!owner_) fail_init("Invalid factory parameter");
  // From here on the reference is counted, so the work that follows sits in a try block whose
  // handler gives it back.
  owner_->add_ref();
  try {
    ZYLi_instance* p = owner_->get_interface(ZYLi_rand_source::interface_name, nullptr);
    random_source_ = dynamic_cast<ZYLi_rand_source*>(p);
    if (!random_source_) {
      // The wrong kind of object was returned; random_source_ is null, so release_members would
      // not release it.
      if (p) p->release();
      fail_init("Failed to create random source");
    }
    public_key_buffer_ = new ZYL_buffer(1);
    private_key_buffer_ = new ZYL_buffer(1);
  } catch (...) {
    // No destructor runs for a constructor that throws.
    release_members();
    throw;
  }
}

ZYL_crypto_asym_key_gen::~ZYL_crypto_asym_key_gen() { release_members(); }

// Serves both the destructor and the failed constructor, so members may still be null. The owner
// goes last, after the random source that was obtained from it.
void ZYL_crypto_asym_key_gen::release_members() noexcept {
  release_held(public_key_buffer_);
  release_held(private_key_buffer_);
  release_held(random_source_);
  release_held(owner_);
}

void ZYL_crypto_asym_key_gen::generate() {
  ZYL_check_error_state();
  // Locals are destroyed in reverse order, so the key pair goes before the contexts it was made
  // with.
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  // The context's generator, which the key generation below draws from.
  kit_object* generator = nullptr;
  if (kit_cr_ctx_get_info(cr.get(), KIT_CTX_INFO_RANDOM, &generator) != KIT_OK)
    fail_init("Failed to get random number generator");
  {
    // The inner scope wipes the seed as soon as the generator has taken it, before the key
    // generation starts.
    secret_area seed(seed_size);
    random_source_->get_random(seed_size, seed.data());
    if (kit_random_seed(generator, seed.data(), seed_size) != KIT_OK) fail_init("Unable to seed cryptographic object");
  }

  ZYL_key_pair_handle key_pair(lib, cr, ZYL_rsa_modulus_bits, ZYL_rsa_public_exponent, ZYL_rsa_prime_count,
                               fips_ ? KIT_ALG_RSA_KEY_GENERATION_FIPS186_3 : KIT_ALG_RSA_KEY_GENERATION_VENDOR);
  // A toolkit failure inside the test passes to the caller as it is; only a
  // pair that fails the test enters the error state.
  if (fips_ && !ZYL_test_pairwise_consistency(cr, key_pair)) {
    ZYL_enter_error_state("Pair-wise consistency failure", ZYL_E_INITIALIZATION);
    fail_init("Pair-wise consistency failure");
  }

  // Both encodings go to scratch first: if either fails, the member buffers still hold the
  // previous pair.
  secret_area public_form(key_area_size);
  secret_area private_form(key_area_size);
  uint32_t public_length = key_area_size;
  if (kit_pkey_public_to_binary(key_pair.get(), key_area_size, public_form.data(), &public_length) != KIT_OK)
    fail_key_gen("Failed to get public key");
  uint32_t private_length = key_area_size;
  if (kit_pkey_private_to_binary(key_pair.get(), key_area_size, private_form.data(), &private_length) != KIT_OK)
    fail_key_gen("Failed to get private key");
  // Both forms are replaced together or not at all.
  reserve(public_key_buffer_, public_length);
  // Both reservations come before the first assignment; otherwise a failure to grow the private
  // buffer could leave a new public key beside an old private one.
  reserve(private_key_buffer_, private_length);
  public_key_buffer_->assign_bytes(public_form.data(), public_length);
  private_key_buffer_->assign_bytes(private_form.data(), private_length);
}

ZYLi_buffer* ZYL_crypto_asym_key_gen::public_key() {
  ZYL_check_error_state();
  // The member itself, with no reference added: a later generate or clear_keys changes what the
  // caller sees through this pointer.
  return public_key_buffer_;
}

ZYLi_buffer* ZYL_crypto_asym_key_gen::private_key() {
  ZYL_check_error_state();
  return private_key_buffer_;
}

void ZYL_crypto_asym_key_gen::clear_keys() {
  ZYL_check_error_state();
  // Wiped in place rather than released, so pointers handed out by public_key and private_key stay
  // valid.
  public_key_buffer_->zero();
  private_key_buffer_->zero();
}

void ZYL_crypto_asym_key_gen::export_public_key(uint32_t format, ZYLi_buffer* out) {
  export_key(false, format, out);
}

void ZYL_crypto_asym_key_gen::export_private_key(uint32_t format, ZYLi_buffer* out) {
  export_key(true, format, out);
}

void ZYL_crypto_asym_key_gen::export_key(bool private_half, uint32_t format, ZYLi_buffer* out) {
  ZYL_check_error_state();
  if (!out) throw ZYL_invalid_parameter_exception("null pointer", ZYL_E_INVALID_PARAMETER);
  ZYL_kit_objects_scope<ZYL_key_kit_objects> kit;
  ZYL_key_kit_objects& set = kit.set;
  ZYL_create_key_kit_objects(&set);

  ZYLi_buffer* stored = private_half ? private_key_buffer_ : public_key_buffer_;
  const uint8_t* data = stored->data();
  const uint32_t length = stored->length();
  // Both parsers take the same arguments, so one call below serves either half.
  const auto parse = private_half ? kit_pkey_private_from_binary : kit_pkey_public_from_binary;
  if (parse(set.key_ctx, KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA, length, data, nullptr, &set.key) != KIT_OK)
    throw ZYL_crypto_invalid_key_exception("Key data is invalid failed to create key", ZYL_E_INVALID_KEY);

  // Any format other than ZYL_KEY_FORMAT_KEY_INFO selects the binary encoding; key info means
  // PKCS#8 for the private half and SPKI for the public one.
  const bool key_info = format == ZYL_KEY_FORMAT_KEY_INFO;
  const kit_result written =
      private_half
          ? kit_pkey_write_private_bio(set.bio_in, set.key, key_info ? KIT_KEY_OUT_PKCS8 : KIT_KEY_OUT_BINARY, nullptr)
          : kit_pkey_write_public_bio(set.bio_in, set.key, key_info ? KIT_KEY_OUT_SPKI : KIT_KEY_OUT_BINARY, nullptr);
  // An encoding longer than the area is refused, never cut short.
  if (written != KIT_OK || kit_bio_pending(set.bio_in) > static_cast<int32_t>(key_area_size))
    fail_key_gen(private_half ? "Failed to output private key" : "Failed to output public key");

  // Read into the area first: a failed read leaves `out` as it was.
  secret_area area(key_area_size);
  // One read takes the whole encoding, since the pending count was held to the area: 4352 bytes
  // pass, 4353 were refused above.
  const int32_t read = kit_bio_read(set.bio_in, area.data(), key_area_size);
  if (read < 0)
    fail_key_gen(private_half ? "Failed to copy private key from BIO to buffer"
                              : "Failed to copy public key from BIO to buffer");
  out->assign_bytes(area.data(), static_cast<uint32_t>(read));
}
