// The module's OpenSSL library context and the randomness plumbing behind
// it: an in-process provider with two RAND algorithms, the seed source that
// parents every HMAC-DRBG of the toolkit (it hands a DRBG exactly the bytes
// of its feed), and the toolkit generator that the library context uses as
// its DRBG, so that key generation and padding draw from it alone.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "toolkit/kit_internal.h"

namespace kit_internal {

const char* const default_properties = "provider=default";
// The name under which the provider is registered and then loaded. The "provider=zyl-kit" property
// strings further down are spelled out separately: those in the algorithm table and those in the
// fetches must agree, or the fetches find nothing.
const char* const own_provider_name = "zyl-kit";
const char* const seed_source_name = "ZYL-KIT-SEED-SOURCE";
const char* const generator_name = "ZYL-KIT-GENERATOR";
// Carries the address of a seed_feed as raw bytes, so it has a meaning inside this process only.
const char* const seed_feed_param = "zyl-kit-seed-feed";

namespace {

// In bits. Both algorithms report it as their strength, and the toolkit generator asks for it when
// it instantiates and generates, so the two uses must stay in step.
constexpr unsigned int drbg_strength = 256;
// Personalization string of the toolkit generator.
constexpr unsigned char generator_label[] = "zyl toolkit generator";

// ---------------------------------------------------------------------------
// The seed source: the parent of the toolkit's HMAC-DRBGs.
struct seed_source_ctx {
  // Borrowed: seed_freectx doesn't free it, so the feed must outlive this context. While it is
  // null, requests for seed, nonce or output fail.
  seed_feed* feed = nullptr;
  std::mutex lock;
};

// Allocates without throwing, because the caller is C code that takes null as failure.
void* seed_newctx(void*, void*, const OSSL_DISPATCH*) { return new (std::nothrow) seed_source_ctx; }
void seed_freectx(void* vctx) { delete static_cast<seed_source_ctx*>(vctx); }
// Both algorithms share these no-ops. Neither keeps a state of its own to set up, and
// common_get_ctx_params reports them as ready from the start.
int rand_instantiate(void*, unsigned int, int, const unsigned char*, size_t, const OSSL_PARAM[]) { return 1; }
int rand_uninstantiate(void*) { return 1; }
int rand_enable_locking(void*) { return 1; }

int seed_generate(void* vctx, unsigned char* out, size_t outlen, unsigned int, int, const unsigned char*, size_t) {
  auto* ctx = static_cast<seed_source_ctx*>(vctx);
  // Passing outlen as wanted, minimum and maximum demands an exact fit: with 48 staged bytes a
  // request for 32 gets length 0 and fails, rather than a cut-off part of the staged input.
  if (!ctx->feed || ctx->feed->entropy_length(outlen, outlen, outlen) != outlen) return 0;
  return ctx->feed->take_entropy(out, outlen) ? 1 : 0;
}

size_t seed_get_seed(void* vctx, unsigned char** pout, int entropy, size_t min_len, size_t max_len, int,
                     const unsigned char*, size_t) {
  auto* ctx = static_cast<seed_source_ctx*>(vctx);
  if (!ctx->feed) return 0;
  // The entropy is given in bits and rounded up to bytes: 256 gives 32, 257 gives 33. With no
  // entropy figure the minimum length is asked for.
  const size_t wanted = entropy > 0 ? (static_cast<size_t>(entropy) + 7) / 8 : min_len;
  // The length may differ from what was wanted, as staged input is handed out whole, so from here
  // on n is what counts.
  const size_t n = ctx->feed->entropy_length(wanted, min_len, max_len);
  if (n == 0) return 0;
  // The buffer passes to the calling DRBG, which gives it back through seed_clear_seed. Allocation
  // and release must therefore stay a matching pair from OpenSSL's secure heap functions.
  auto* buf = static_cast<unsigned char*>(OPENSSL_secure_malloc(n));
  if (!buf) return 0;
  if (!ctx->feed->take_entropy(buf, n)) {
    OPENSSL_secure_clear_free(buf, n);
    return 0;
  }
  *pout = buf;
  return n;
}

void seed_clear_seed(void*, unsigned char* buffer, size_t len) { OPENSSL_secure_clear_free(buffer, len); }

// OpenSSL's DRBG calls this twice: with a null out to learn the length, then with a buffer. The
// first call must not consume anything, and both must arrive at the same length.
size_t seed_nonce(void* vctx, unsigned char* out, unsigned int, size_t min_len, size_t max_len) {
  auto* ctx = static_cast<seed_source_ctx*>(vctx);
  if (!ctx->feed) return 0;
  // An exception must not unwind through libcrypto's C frames, so it becomes the failure value 0.
  try {
    size_t n = ctx->feed->nonce_length(min_len, max_len);
    if (n == 0) return 0;
    if (out && !ctx->feed->take_nonce(out, n)) return 0;
    return n;
  } catch (...) {
    return 0;
  }
}

// Locking and unlocking arrive as two separate calls from the child DRBG, so a scoped guard can't
// be used here.
int seed_lock(void* vctx) {
  static_cast<seed_source_ctx*>(vctx)->lock.lock();
  return 1;
}
void seed_unlock(void* vctx) { static_cast<seed_source_ctx*>(vctx)->lock.unlock(); }

// Fills in the parameters the caller asked for and passes over absent ones; 0 means that a value
// could not be stored. The largest request matters to EVP_RAND_generate, which cuts longer
// requests into pieces of that size.
int common_get_ctx_params(OSSL_PARAM params[]) {
  OSSL_PARAM* p;
  if ((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE)) && !OSSL_PARAM_set_int(p, EVP_RAND_STATE_READY))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH)) && !OSSL_PARAM_set_uint(p, drbg_strength))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST)) &&
      !OSSL_PARAM_set_size_t(p, KIT_RANDOM_MAX_REQUEST))
    return 0;
  return 1;
}
int seed_get_ctx_params(void*, OSSL_PARAM params[]) { return common_get_ctx_params(params); }

// A description of names and types only, hence the null data pointers.
const OSSL_PARAM gettable_params[] = {
    OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
    OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
    OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM* rand_gettable_ctx_params(void*, void*) { return gettable_params; }

const OSSL_PARAM seed_settable_params[] = {
    OSSL_PARAM_octet_string(seed_feed_param, nullptr, 0),
    OSSL_PARAM_END,
};
const OSSL_PARAM* seed_settable_ctx_params(void*, void*) { return seed_settable_params; }

int seed_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, seed_feed_param);
  // A parameter list without the feed is not an error; the current feed stays.
  if (!p) return 1;
  // The size is that of a pointer (8 bytes on a 64-bit platform), not of a seed_feed.
  if (p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size != sizeof(seed_feed*)) return 0;
  seed_feed* feed;
  // The parameter's data holds the pointer's value, so the bytes are copied out; the feed itself
  // is neither copied nor read here.
  std::memcpy(&feed, p->data, sizeof feed);
  static_cast<seed_source_ctx*>(vctx)->feed = feed;
  return 1;
}

// The cast drops the function's type, so the compiler can't notice a function paired with the
// wrong id. Check each signature against core_dispatch.h when changing a table.
template <typename F>
OSSL_DISPATCH fn(int id, F* f) {
  return OSSL_DISPATCH{id, reinterpret_cast<void (*)(void)>(f)};
}

const OSSL_DISPATCH* seed_source_functions() {
  // Static because libcrypto goes on using the table after the query returns; the zero entry ends
  // it.
  static const OSSL_DISPATCH table[] = {
      fn(OSSL_FUNC_RAND_NEWCTX, seed_newctx),
      fn(OSSL_FUNC_RAND_FREECTX, seed_freectx),
      fn(OSSL_FUNC_RAND_INSTANTIATE, rand_instantiate),
      fn(OSSL_FUNC_RAND_UNINSTANTIATE, rand_uninstantiate),
      fn(OSSL_FUNC_RAND_GENERATE, seed_generate),
      fn(OSSL_FUNC_RAND_NONCE, seed_nonce),
      fn(OSSL_FUNC_RAND_GET_SEED, seed_get_seed),
      fn(OSSL_FUNC_RAND_CLEAR_SEED, seed_clear_seed),
      fn(OSSL_FUNC_RAND_ENABLE_LOCKING, rand_enable_locking),
      fn(OSSL_FUNC_RAND_LOCK, seed_lock),
      fn(OSSL_FUNC_RAND_UNLOCK, seed_unlock),
      fn(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, rand_gettable_ctx_params),
      fn(OSSL_FUNC_RAND_GET_CTX_PARAMS, seed_get_ctx_params),
      fn(OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, seed_settable_ctx_params),
      fn(OSSL_FUNC_RAND_SET_CTX_PARAMS, seed_set_ctx_params),
      {0, nullptr},
  };
  return table;
}

// ---------------------------------------------------------------------------
// The generator algorithm: every instance forwards to the toolkit generator.
// It is the library context's seed source and DRBG type, so every DRBG that
// OpenSSL makes in the module's library context is one of these.
struct generator_ctx {
  // An instance has no state. It exists because newctx must return a non-null pointer to report
  // success.
  int unused = 0;
};

void* generator_newctx(void*, void*, const OSSL_DISPATCH*) { return new (std::nothrow) generator_ctx; }
void generator_freectx(void* vctx) { delete static_cast<generator_ctx*>(vctx); }

int generator_rand_generate(void*, unsigned char* out, size_t outlen, unsigned int, int,
                            const unsigned char* adin, size_t adin_len) {
  // The test seam can make OpenSSL's own draws fail here, such as those for key generation.
  // Outside a test build this condition is constantly false.
  if (seam_enter("generator_generate", no_algorithm) == fault::fail) return 0;
  return generator_generate(out, outlen, adin, adin_len) == KIT_OK;
}

int generator_rand_reseed(void*, int, const unsigned char* ent, size_t ent_len, const unsigned char* adin,
                          size_t adin_len) {
  // Whatever OpenSSL offers as seed material is mixed in as additional input.
  if (ent && ent_len && generator_reseed(ent, ent_len) != KIT_OK) return 0;
  // Runs without additional input too: the reseed then still draws fresh entropy from the
  // generator's feed. When seed material was offered, this is the second reseed of the call.
  return generator_reseed(adin, adin ? adin_len : 0) == KIT_OK;
}

// Seed material requested here is output of the toolkit generator, not bytes straight from its
// feed.
size_t generator_get_seed(void*, unsigned char** pout, int entropy, size_t min_len, size_t max_len, int,
                          const unsigned char*, size_t) {
  size_t n = entropy > 0 ? (static_cast<size_t>(entropy) + 7) / 8 : min_len;
  // The rounded length is moved into the permitted range: 256 bits give 32 bytes, which a minimum
  // of 48 raises to 48. The maximum is applied last and so wins.
  if (n < min_len) n = min_len;
  if (n > max_len) n = max_len;
  if (n == 0) return 0;
  auto* buf = static_cast<unsigned char*>(OPENSSL_secure_malloc(n));
  if (!buf) return 0;
  if (generator_generate(buf, n, nullptr, 0) != KIT_OK) {
    // A failed generate may have filled part of the buffer, so it is wiped as it is freed.
    OPENSSL_secure_clear_free(buf, n);
    return 0;
  }
  *pout = buf;
  return n;
}

// Nothing to lock per instance: generator_generate and generator_reseed take the shared
// generator's mutex themselves. Taking that mutex here would deadlock the generate call that
// follows, as it is not recursive.
int generator_lock(void*) { return 1; }
void generator_unlock(void*) {}
int generator_get_ctx_params(void*, OSSL_PARAM params[]) { return common_get_ctx_params(params); }

const OSSL_DISPATCH* generator_functions() {
  static const OSSL_DISPATCH table[] = {
      fn(OSSL_FUNC_RAND_NEWCTX, generator_newctx),
      fn(OSSL_FUNC_RAND_FREECTX, generator_freectx),
      fn(OSSL_FUNC_RAND_INSTANTIATE, rand_instantiate),
      fn(OSSL_FUNC_RAND_UNINSTANTIATE, rand_uninstantiate),
      fn(OSSL_FUNC_RAND_GENERATE, generator_rand_generate),
      fn(OSSL_FUNC_RAND_RESEED, generator_rand_reseed),
      fn(OSSL_FUNC_RAND_GET_SEED, generator_get_seed),
      fn(OSSL_FUNC_RAND_CLEAR_SEED, seed_clear_seed),
      fn(OSSL_FUNC_RAND_ENABLE_LOCKING, rand_enable_locking),
      fn(OSSL_FUNC_RAND_LOCK, generator_lock),
      fn(OSSL_FUNC_RAND_UNLOCK, generator_unlock),
      fn(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, rand_gettable_ctx_params),
      fn(OSSL_FUNC_RAND_GET_CTX_PARAMS, generator_get_ctx_params),
      {0, nullptr},
  };
  return table;
}

const OSSL_ALGORITHM* provider_query(void*, int operation_id, int* no_store) {
  static const OSSL_ALGORITHM rands[] = {
      {seed_source_name, "provider=zyl-kit", seed_source_functions(), "seed source of the toolkit's DRBGs"},
      {generator_name, "provider=zyl-kit", generator_functions(), "the toolkit generator"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  *no_store = 0;
  // Offering nothing but RAND leaves ciphers, digests, MACs and KDFs to the default provider.
  return operation_id == OSSL_OP_RAND ? rands : nullptr;
}

void provider_teardown(void*) {}

// ---------------------------------------------------------------------------
// The module state and the toolkit generator, made once and freed at exit.
struct generator_state {
  // The parent context keeps this member's address, so a generator_state must stay where it was
  // built while its contexts exist.
  seed_feed feed{seed_feed::mode::system};
  EVP_RAND_CTX* parent = nullptr;
  EVP_RAND_CTX* drbg = nullptr;
  // Guards the feed and both contexts. The generate, reseed and reset functions hold it from the
  // readiness check until they are done with the DRBG.
  std::mutex lock;

  // The child goes before the parent it draws from. Clearing the pointers lets ready() tell that
  // there is no DRBG.
  void free() noexcept {
    EVP_RAND_CTX_free(drbg);
    EVP_RAND_CTX_free(parent);
    drbg = parent = nullptr;
  }
  // Caller holds the lock.
  bool ready() noexcept {
    // Three cases: an instantiated DRBG is used as it is, a missing one is built, and one in the
    // error state is uninstantiated and seeded anew. A failure is thus not final; the next call
    // tries again.
    if (drbg && EVP_RAND_get_state(drbg) == EVP_RAND_STATE_READY) return true;
    if (!drbg && !new_hmac_drbg(&feed, false, &parent, &drbg)) return false;
    if (EVP_RAND_get_state(drbg) != EVP_RAND_STATE_UNINITIALISED) EVP_RAND_uninstantiate(drbg);
    // The size less one leaves out the string's terminating zero: the array has 22 bytes, the
    // label 21.
    return EVP_RAND_instantiate(drbg, drbg_strength, 0, generator_label, sizeof generator_label - 1, nullptr) == 1;
  }
};

struct module_holder {
  module_state state;
  generator_state generator;
  // Stays false on each early return of the constructor, and holder() then gives out null.
  bool ok = false;

  // Nothing in here may draw random bytes: the generator goes through holder(), which would
  // re-enter the initialisation of the static object being built.
  module_holder() {
    module_state& s = state;
    s.libctx = OSSL_LIB_CTX_new();
    if (!s.libctx) return;
    // A built-in provider must be registered before it can be loaded by name.
    if (!OSSL_PROVIDER_add_builtin(s.libctx, own_provider_name, own_provider_init)) return;
    // Loaded explicitly, because loading another provider turns off libcrypto's automatic fallback
    // to the default one.
    s.default_provider = OSSL_PROVIDER_load(s.libctx, "default");
    s.own_provider = OSSL_PROVIDER_load(s.libctx, own_provider_name);
    if (!s.default_provider || !s.own_provider) return;
    // Before anything draws from the context: every DRBG it makes is a
    // generator instance, so all of OpenSSL's randomness in the module comes
    // from the toolkit generator.
    if (!RAND_set_seed_source_type(s.libctx, generator_name, "provider=zyl-kit")) return;
    // libcrypto refuses this once the context's DRBGs exist. No cipher or digest is named, as the
    // generator algorithm takes neither.
    if (!RAND_set_DRBG_type(s.libctx, generator_name, "provider=zyl-kit", nullptr, nullptr)) return;
    s.aes_256_ecb = EVP_CIPHER_fetch(s.libctx, "AES-256-ECB", default_properties);
    s.aes_256_cbc = EVP_CIPHER_fetch(s.libctx, "AES-256-CBC", default_properties);
    s.aes_256_cfb = EVP_CIPHER_fetch(s.libctx, "AES-256-CFB", default_properties);
    s.sha1 = EVP_MD_fetch(s.libctx, "SHA1", default_properties);
    s.sha256 = EVP_MD_fetch(s.libctx, "SHA256", default_properties);
    s.hmac = EVP_MAC_fetch(s.libctx, "HMAC", default_properties);
    s.pbkdf2 = EVP_KDF_fetch(s.libctx, "PBKDF2", default_properties);
    s.hmac_drbg = EVP_RAND_fetch(s.libctx, "HMAC-DRBG", default_properties);
    // The default property query would exclude this algorithm, so it is asked for by its own
    // provider.
    s.seed_source = EVP_RAND_fetch(s.libctx, seed_source_name, "provider=zyl-kit");
    // The fetches are checked together. If one failed, the others are still released by the
    // destructor, whose free functions accept null.
    ok = s.aes_256_ecb && s.aes_256_cbc && s.aes_256_cfb && s.sha1 && s.sha256 && s.hmac && s.pbkdf2 &&
         s.hmac_drbg && s.seed_source;
  }
  ~module_holder() {
    // The generator's contexts go first, while the algorithms, the providers and the feed they use
    // still exist. The same order continues below: algorithms, then providers, then the library
    // context.
    generator.free();
    module_state& s = state;
    EVP_RAND_free(s.seed_source);
    EVP_RAND_free(s.hmac_drbg);
    EVP_KDF_free(s.pbkdf2);
    EVP_MAC_free(s.hmac);
    EVP_MD_free(s.sha256);
    EVP_MD_free(s.sha1);
    EVP_CIPHER_free(s.aes_256_cfb);
    EVP_CIPHER_free(s.aes_256_cbc);
    EVP_CIPHER_free(s.aes_256_ecb);
    if (s.own_provider) OSSL_PROVIDER_unload(s.own_provider);
    if (s.default_provider) OSSL_PROVIDER_unload(s.default_provider);
    OSSL_LIB_CTX_free(s.libctx);
  }
};

#if defined(ZYL_KIT_PRIVATE_OPENSSL) || defined(ZYL_TEST_SEAMS)
// OpenSSL's own copy in the module (or a test process): no configuration
// file is ever loaded, not even the one OpenSSL's engine lookup would load
// on the first digest.
constexpr uint64_t openssl_init_options = OPENSSL_INIT_NO_LOAD_CONFIG;
#else
// The host's shared OpenSSL: its configuration is the host's affair.
constexpr uint64_t openssl_init_options = 0;
#endif

module_holder* holder() noexcept {
  // A libcrypto of the module's own that would free key material unwiped
  // serves nothing.
  if (!wiping_allocator_ready()) return nullptr;
  // OpenSSL's own exit handler must be registered before ours, so that the
  // module's context is freed before OpenSSL cleans up.
  static const bool initialised = OPENSSL_init_crypto(openssl_init_options, nullptr) == 1;
  if (!initialised) return nullptr;
  try {
    // Built by the first caller while concurrent ones wait. A holder that ends up not ok is kept,
    // so its failure lasts for the life of the process; after an exception the next call builds it
    // again.
    static module_holder h;
    return h.ok ? &h : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Called by libcrypto while the provider is loaded. The null provider context suits the functions
// above, which ignore that argument.
int own_provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  static const OSSL_DISPATCH table[] = {
      fn(OSSL_FUNC_PROVIDER_QUERY_OPERATION, provider_query),
      fn(OSSL_FUNC_PROVIDER_TEARDOWN, provider_teardown),
      {0, nullptr},
  };
  *out = table;
  *provctx = nullptr;
  return 1;
}

// The state and the algorithms in it belong to the holder until exit; callers use them without
// freeing them.
const module_state* module() noexcept {
  module_holder* h = holder();
  return h ? &h->state : nullptr;
}

// ---------------------------------------------------------------------------
// Seed feeds.
bool system_random_bytes(uint8_t* out, size_t n) noexcept {
  // getrandom may deliver less than asked: if 256 of 600 bytes arrive, the loop asks for the other
  // 344. An interrupted call is repeated. When this returns false, out may be partly filled.
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The seed is copied, so the caller's buffer may go afterwards. The mode changes last: if the copy
// throws, the feed stays in its former mode.
void seed_feed::set_stream(const uint8_t* seed, size_t n) {
  stream_seed_.assign(seed, n);
  stream_counter_ = 0;
  mode_ = mode::stream;
}

void seed_feed::stream_bytes(uint8_t* out, size_t n) {
  // splitmix64 over a hash of the seed: a fixed stream for a fixed seed.
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < stream_seed_.size(); ++i) h = (h ^ stream_seed_.data()[i]) * 1099511628211ULL;
  for (size_t i = 0; i < n; ++i) {
    if (stream_counter_ % 8 == 0) {
      uint64_t z = h + 0x9e3779b97f4a7c15ULL * (stream_counter_ / 8 + 1);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      h ^= z ^ (z >> 31);
    }
    out[i] = static_cast<uint8_t>(h >> (8 * (stream_counter_ % 8)));
    ++stream_counter_;
  }
}

size_t seed_feed::entropy_length(size_t wanted, size_t min_len, size_t max_len) const noexcept {
  if (mode_ == mode::staged) {
    const size_t n = staged_entropy.size();
    // Staged input is used whole or not at all, whatever was wanted: 48 staged bytes with limits
    // 32 and 64 give 48, while 16 give 0.
    return (n == 0 || n < min_len || n > max_len) ? 0 : n;
  }
  // Other modes fit the wanted length into the limits: with 32 and 64, a wish for 20 gives 32 and
  // one for 100 gives 64.
  const size_t n = wanted < min_len ? min_len : wanted;
  return n > max_len ? max_len : n;
}

bool seed_feed::take_entropy(uint8_t* out, size_t n) {
  if (n == 0) return false;
  if (mode_ == mode::staged) {
    // Callers pass the length entropy_length gave. On a mismatch the staged bytes stay in place.
    if (n != staged_entropy.size()) return false;
    std::memcpy(out, staged_entropy.data(), n);
    // Wipes the input and makes its size 0, so a later seed request in staged mode fails until new
    // bytes are staged.
    staged_entropy.clear();
    return true;
  }
  if (mode_ == mode::stream) {
    stream_bytes(out, n);
    return true;
  }
  return system_random_bytes(out, n);
}

size_t seed_feed::nonce_length(size_t min_len, size_t max_len) const noexcept {
  if (mode_ == mode::staged) {
    size_t n = staged_nonce.size();
    return (n == 0 || n < min_len || n > max_len) ? 0 : n;
  }
  // At least 16 bytes unless the maximum is lower: a minimum of 0 gives 16, one of 24 gives 24,
  // and a maximum of 8 cuts either to 8.
  size_t n = min_len < 16 ? 16 : min_len;
  return n > max_len ? max_len : n;
}

// Expects the non-zero length nonce_length gave; seed_nonce turns 0 away before it gets here.
bool seed_feed::take_nonce(uint8_t* out, size_t n) {
  if (mode_ == mode::staged) {
    if (n != staged_nonce.size()) return false;
    std::memcpy(out, staged_nonce.data(), n);
    staged_nonce.clear();
    return true;
  }
  if (mode_ == mode::stream) {
    stream_bytes(out, n);
    return true;
  }
  return system_random_bytes(out, n);
}

// ---------------------------------------------------------------------------
bool new_hmac_drbg(seed_feed* feed, bool no_auto_reseed, EVP_RAND_CTX** parent_out, EVP_RAND_CTX** drbg_out) {
  *parent_out = *drbg_out = nullptr;
  const module_state* m = module();
  if (!m) return false;
  EVP_RAND_CTX* parent = EVP_RAND_CTX_new(m->seed_source, nullptr);
  if (!parent) return false;
  // The value passed is the address of the local pointer; seed_set_ctx_params copies the pointer
  // out during the call. The feed it points to must outlive both contexts.
  OSSL_PARAM feed_params[] = {
      OSSL_PARAM_construct_octet_string(seed_feed_param, &feed, sizeof feed),
      OSSL_PARAM_construct_end(),
  };
  EVP_RAND_CTX* drbg = nullptr;
  // The parent gets its feed before a DRBG is attached to it, as it can't supply a seed without
  // one.
  if (EVP_RAND_CTX_set_params(parent, feed_params) == 1) drbg = EVP_RAND_CTX_new(m->hmac_drbg, parent);
  if (!drbg) {
    EVP_RAND_CTX_free(parent);
    return false;
  }
  // Zero switches off OpenSSL's reseeding by request count and by elapsed time. Both variables
  // must live until the parameters are set, since the array holds their addresses.
  unsigned int requests = 0;
  time_t interval = 0;
  // Room for three fixed entries, two optional ones and the end marker; a further parameter needs
  // a larger array.
  OSSL_PARAM params[6];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, const_cast<char*>("HMAC"), 0);
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_PROPERTIES, const_cast<char*>(default_properties), 0);
  if (no_auto_reseed) {
    *p++ = OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &requests);
    *p++ = OSSL_PARAM_construct_time_t(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, &interval);
  }
  *p = OSSL_PARAM_construct_end();
  if (EVP_RAND_CTX_set_params(drbg, params) != 1) {
    // The outputs are still null here. On success the caller owns both contexts and frees them as
    // generator_state::free does.
    EVP_RAND_CTX_free(drbg);
    EVP_RAND_CTX_free(parent);
    return false;
  }
  *parent_out = parent;
  *drbg_out = drbg;
  return true;
}

kit_result generator_generate(uint8_t* out, size_t n, const uint8_t* adin, size_t adin_len) noexcept {
  module_holder* h = holder();
  if (!h) return KIT_ERR_FAILED;
  // Made before the lock, so it is destroyed after it: the error queue is restored once the mutex
  // is released.
  err_scope errors;
  std::lock_guard<std::mutex> lock(h->generator.lock);
  if (!h->generator.ready()) return KIT_ERR_FAILED;
  // Works in pieces of at most KIT_RANDOM_MAX_REQUEST bytes; two full pieces and one byte over
  // take three rounds. A request for 0 bytes still needs a ready generator but produces nothing.
  // After a failure, earlier pieces remain in out.
  while (n > 0) {
    size_t chunk = n > size_t{KIT_RANDOM_MAX_REQUEST} ? size_t{KIT_RANDOM_MAX_REQUEST} : n;
    if (EVP_RAND_generate(h->generator.drbg, out, chunk, drbg_strength, 0, adin, adin_len) != 1)
      return KIT_ERR_FAILED;
    // The additional input goes into the first piece only.
    adin = nullptr;
    adin_len = 0;
    out += chunk;
    n -= chunk;
  }
  return KIT_OK;
}

kit_result generator_reseed(const uint8_t* adin, size_t adin_len) noexcept {
  module_holder* h = holder();
  if (!h) return KIT_ERR_FAILED;
  err_scope errors;
  std::lock_guard<std::mutex> lock(h->generator.lock);
  if (!h->generator.ready()) return KIT_ERR_FAILED;
  // No entropy is passed in, so the DRBG fetches it from its parent, and adin is mixed in on top.
  // On first use ready() has just instantiated the generator, which is then seeded twice.
  return EVP_RAND_reseed(h->generator.drbg, 0, nullptr, 0, adin, adin_len) == 1 ? KIT_OK : KIT_ERR_FAILED;
}

#ifdef ZYL_TEST_SEAMS
// A seed switches the generator to a deterministic stream; null returns it to the operating
// system's randomness.
void generator_reset(const uint8_t* seed, size_t n) noexcept {
  module_holder* h = holder();
  if (!h) return;
  err_scope errors;
  std::lock_guard<std::mutex> lock(h->generator.lock);
  // Copying the seed can run out of memory, and an exception leaving this noexcept function would
  // end the process. The DRBG is then left as it was.
  try {
    if (seed) h->generator.feed.set_stream(seed, n);
    else h->generator.feed.set_mode(seed_feed::mode::system);
  } catch (...) {
    return;
  }
  // Without this step ready() would find the DRBG still instantiated and go on with the old seed.
  if (h->generator.drbg) EVP_RAND_uninstantiate(h->generator.drbg);
  // Seeds from the changed feed at once. The result can be dropped, because generate and reseed
  // call ready() again.
  h->generator.ready();
}
#endif

}  // namespace kit_internal
