// Random objects: the module's HMAC-DRBGs, instantiated from the operating
// system and reseeded through their entropy callback, the crypto contexts'
// default random object (the toolkit generator), and the HMAC-DRBG
// known-answer test.
#include "toolkit/kit_internal.h"

using namespace kit_internal;

namespace {

constexpr unsigned int drbg_strength = 256;
constexpr uint32_t draw_length = 32;  // one entropy draw: (strength + 7) / 8 bytes
constexpr uint32_t nonce_length = 16;  // half the strength, as SP 800-90A asks
// An empty personalization string: OpenSSL uses a default string of its own
// when given none at all.
const unsigned char empty_personalization[1] = {0};

// ---------------------------------------------------------------------------
// HMAC_DRBG known-answer test: NIST CAVS 14.3, HMAC_DRBG SHA-256, no
// prediction resistance, no reseed, empty personalization and additional
// input. Instantiate with EntropyInput and Nonce, generate 1024 bits twice;
// the second output is ReturnedBits.
struct drbg_vector {
  const char* entropy;
  const char* nonce;
  const char* returned;
};
const drbg_vector drbg_vectors[] = {
    {"ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488", "659ba96c601dc69fc902940805ec0ca8",
     "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89d54fbb978a15b5c443c9ec21036d2460b6f73ebad0d"
     "c2aba6e624abf07745bc107694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668961df86803482cb37ed6d5"
     "c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8"},
    {"79737479ba4e7642a221fcfd1b820b134e9e3540a35bb48ffae29c20f5418ea3", "3593259c092bef4129bc2c6c9e19f343",
     "cf5ad5984f9e43917aa9087380dac46e410ddc8a7731859c84e9d0f31bd43655b924159413e2293b17610f211e09f770f172b8fb693"
     "a35b85d3b9e5e63b1dc252ac0e115002e9bedfb4b5b6fd43f33b8e0eafb2d072e1a6fee1f159df9b51e6c8da737e60d5032dd30544e"
     "c51558c6f080bdbdab1de8a939e961e06b5f1aca37"},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

secure_bytes from_hex(const char* hex) {
  secure_bytes out;
  for (; hex[0] && hex[1]; hex += 2) {
    uint8_t b = static_cast<uint8_t>(hex_value(hex[0]) << 4 | hex_value(hex[1]));
    out.append(&b, 1);
  }
  return out;
}

// Runs one vector; true when the answer is the published one.
bool run_drbg_vector(const drbg_vector& v, fault f) {
  seed_feed feed(seed_feed::mode::staged);
  EVP_RAND_CTX* parent = nullptr;
  EVP_RAND_CTX* drbg = nullptr;
  if (!new_hmac_drbg(&feed, true, &parent, &drbg)) return false;
  secure_bytes expected = from_hex(v.returned);
  secure_bytes entropy = from_hex(v.entropy);
  secure_bytes nonce = from_hex(v.nonce);
  feed.staged_entropy.assign(entropy.data(), entropy.size());
  feed.staged_nonce.assign(nonce.data(), nonce.size());
  secure_bytes out(expected.size());
  bool ok = EVP_RAND_instantiate(drbg, drbg_strength, 0, empty_personalization, 0, nullptr) == 1 &&
            EVP_RAND_generate(drbg, out.data(), out.size(), drbg_strength, 0, nullptr, 0) == 1 &&
            EVP_RAND_generate(drbg, out.data(), out.size(), drbg_strength, 0, nullptr, 0) == 1;
  EVP_RAND_CTX_free(drbg);
  EVP_RAND_CTX_free(parent);
  if (f == fault::corrupt) out.data()[0] ^= 0xff;
  return ok && CRYPTO_memcmp(out.data(), expected.data(), expected.size()) == 0;
}

kit_result run_drbg_self_test() {
  KIT_SEAM("drbg_self_test", KIT_ALG_RANDOM_HMAC_SHA256);
  for (const drbg_vector& v : drbg_vectors) {
    if (!run_drbg_vector(v, kit_fault_)) return KIT_ERR_SELF_TEST;
  }
  return KIT_OK;
}

// ---------------------------------------------------------------------------
struct random_object : kit_object {
  virtual kit_result seed(const uint8_t* bytes, uint32_t length) = 0;
  virtual kit_result generate(uint32_t length, uint8_t* out) = 0;

  kit_result set_info(uint32_t id, const void* value) override {
    if (id != KIT_INFO_DRBG_SELF_TEST) return KIT_ERR_NOT_SUPPORTED;
    if (*static_cast<const int32_t*>(value) != 1) return KIT_ERR_BAD_PARAMETER;
    return run_drbg_self_test();
  }
};

// A module DRBG: instantiated from the operating system, reseeded through
// the callback. The layer draws first and stages the bytes in the feed, so
// a failed draw never reaches the DRBG and never leaves it in OpenSSL's
// error state.
struct drbg_object : random_object {
  seed_feed feed{seed_feed::mode::staged};
  EVP_RAND_CTX* parent = nullptr;
  EVP_RAND_CTX* drbg = nullptr;
  const kit_entropy_callback* callback = nullptr;
  bool instantiated = false;
  std::mutex lock;

  ~drbg_object() override {
    EVP_RAND_CTX_free(drbg);
    EVP_RAND_CTX_free(parent);
  }

  kit_result set_info(uint32_t id, const void* value) override {
    if (id != KIT_INFO_ENTROPY_CALLBACK) return random_object::set_info(id, value);
    auto* record = static_cast<const kit_entropy_callback*>(value);
    if (!record->callback) return KIT_ERR_NULL_ARGUMENT;
    std::lock_guard<std::mutex> hold(lock);
    callback = record;  // the caller keeps the record in place
    return KIT_OK;
  }

  // One 32-byte draw through the callback.
  bool draw(secure_bytes& into) {
    if (!callback) return false;
    uint8_t buffer[draw_length] = {};
    int32_t written = 0;
    int32_t produced = 0;
    uint32_t r;
    try {
      r = callback->callback(callback->context, buffer, draw_length, draw_length, &written, &produced);
    } catch (...) {
      r = 1;
    }
    const bool ok = r == 0 && written == static_cast<int32_t>(draw_length);
    if (ok) into.assign(buffer, draw_length);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return ok;
  }

  void unstage() noexcept {
    feed.staged_entropy.clear();
    feed.staged_nonce.clear();
  }

  // After a failure inside OpenSSL: start over from a new instantiation.
  void recover() noexcept {
    unstage();
    if (EVP_RAND_get_state(drbg) != EVP_RAND_STATE_READY) {
      EVP_RAND_uninstantiate(drbg);
      instantiated = false;
    }
  }

  // The state's first secret comes from the operating system, not from the
  // callback: whoever answers the callback (a caller's own factory may)
  // must not be able to choose it.
  bool instantiation_input() {
    if (take_staged_instantiation(feed.staged_entropy, feed.staged_nonce)) return true;
    feed.staged_entropy.resize(draw_length);
    feed.staged_nonce.resize(nonce_length);
    return system_random_bytes(feed.staged_entropy.data(), draw_length) &&
           system_random_bytes(feed.staged_nonce.data(), nonce_length);
  }

  kit_result ensure_instantiated() {
    // Every call that fails inside OpenSSL goes through recover(), which
    // clears `instantiated` unless the DRBG is still ready: while it is
    // set, the state need not be asked for again.
    if (instantiated) return KIT_OK;
    if (EVP_RAND_get_state(drbg) != EVP_RAND_STATE_UNINITIALISED) EVP_RAND_uninstantiate(drbg);
    instantiated = false;
    if (!instantiation_input()) {
      unstage();
      return KIT_ERR_FAILED;
    }
    instantiated = EVP_RAND_instantiate(drbg, drbg_strength, 0, empty_personalization, 0, nullptr) == 1;
    unstage();
    return instantiated ? KIT_OK : KIT_ERR_FAILED;
  }

  kit_result seed(const uint8_t* bytes, uint32_t length) override {
    std::lock_guard<std::mutex> hold(lock);
    err_scope errors;
    kit_result r = ensure_instantiated();
    if (r != KIT_OK) return r;
    if (!draw(feed.staged_entropy)) return KIT_ERR_FAILED;
    if (EVP_RAND_reseed(drbg, 0, nullptr, 0, bytes, length) != 1) {
      recover();
      return KIT_ERR_FAILED;
    }
    unstage();
    return KIT_OK;
  }

  kit_result generate(uint32_t length, uint8_t* out) override {
    std::lock_guard<std::mutex> hold(lock);
    err_scope errors;
    kit_result r = ensure_instantiated();
    if (r != KIT_OK) return r;
    if (!draw(feed.staged_entropy)) return KIT_ERR_FAILED;
    // Prediction resistance: the DRBG reseeds with the staged draw first.
    if (EVP_RAND_generate(drbg, out, length, drbg_strength, 1, nullptr, 0) != 1) {
      recover();
      OPENSSL_cleanse(out, length);
      return KIT_ERR_FAILED;
    }
    unstage();
    return KIT_OK;
  }
};

kit_object* create_drbg(const kit_method&, uint32_t, kit_result* result) {
  auto object = std::make_unique<drbg_object>();
  if (!new_hmac_drbg(&object->feed, true, &object->parent, &object->drbg)) {
    *result = KIT_ERR_FAILED;
    return nullptr;
  }
  return object.release();
}

const kit_method random_hmac_sha256_method{KIT_CR_TYPE_RANDOM, KIT_ALG_RANDOM_HMAC_SHA256, 0, create_drbg};

// A crypto context's default random object: the toolkit generator.
struct generator_object : random_object {
  kit_result seed(const uint8_t* bytes, uint32_t length) override { return generator_reseed(bytes, length); }
  kit_result generate(uint32_t length, uint8_t* out) override {
    return generator_generate(out, length, nullptr, 0);
  }
};

}  // namespace

namespace kit_internal {
kit_object* new_generator_object() {
  auto* o = new generator_object;
  o->type = KIT_CR_TYPE_RANDOM;
  o->algorithm = KIT_ALG_RANDOM_HMAC_SHA256;
  o->context_owned = true;
  return o;
}
}  // namespace kit_internal

const kit_method* kit_method_random_hmac_sha256(void) { return &random_hmac_sha256_method; }

kit_result kit_random_seed(kit_object* random, const uint8_t* bytes, uint32_t length) {
  KIT_SEAM("random_seed", random ? random->algorithm : no_algorithm);
  if (!random || !bytes) return KIT_ERR_NULL_ARGUMENT;
  auto* r = dynamic_cast<random_object*>(random);
  if (!r) return KIT_ERR_WRONG_OBJECT;
  return guarded([&] { return r->seed(bytes, length); });
}

kit_result kit_random_generate(kit_object* random, uint32_t length, uint8_t* out, uint32_t* produced) {
  KIT_SEAM("random_generate", random ? random->algorithm : no_algorithm);
  if (!random || !out || !produced) return KIT_ERR_NULL_ARGUMENT;
  auto* r = dynamic_cast<random_object*>(random);
  if (!r) return KIT_ERR_WRONG_OBJECT;
  if (length == 0) return KIT_ERR_ZERO_LENGTH;
  if (length > KIT_RANDOM_MAX_REQUEST) return KIT_ERR_BAD_LENGTH;
  return guarded([&] {
    kit_result result = r->generate(length, out);
    if (result != KIT_OK) return result;
    *produced = length;
    KIT_CORRUPT(out, length);
    return KIT_OK;
  });
}
