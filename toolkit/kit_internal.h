// Internal structure of the toolkit, shared by its source files only.
#pragma once
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "toolkit/kit.h"

namespace kit_internal {

// ---------------------------------------------------------------------------
// Bytes that are wiped before their storage is given back (and when the
// storage grows, so that no copy is left behind).
class secure_bytes {
 public:
  secure_bytes() = default;
  explicit secure_bytes(size_t n) { resize(n); }
  secure_bytes(const secure_bytes& o) { assign(o.data(), o.size()); }
  secure_bytes& operator=(const secure_bytes& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  ~secure_bytes() { release(); }

  const uint8_t* data() const noexcept { return p_.get(); }
  uint8_t* data() noexcept { return p_.get(); }
  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }

  void clear() noexcept {
    if (p_) OPENSSL_cleanse(p_.get(), cap_);
    n_ = 0;
  }
  void release() noexcept {
    clear();
    p_.reset();
    cap_ = 0;
  }
  void resize(size_t n) {
    reserve(n);
    if (n > n_) std::memset(p_.get() + n_, 0, n - n_);
    else if (n < n_) OPENSSL_cleanse(p_.get() + n, n_ - n);
    n_ = n;
  }
  void assign(const uint8_t* d, size_t n) {
    clear();
    append(d, n);
  }
  void append(const uint8_t* d, size_t n) {
    if (n == 0) return;
    reserve(n_ + n);
    std::memcpy(p_.get() + n_, d, n);
    n_ += n;
  }
  // Drops the first n bytes.
  void consume(size_t n) noexcept {
    if (n >= n_) {
      clear();
      return;
    }
    std::memmove(p_.get(), p_.get() + n, n_ - n);
    OPENSSL_cleanse(p_.get() + (n_ - n), n);
    n_ -= n;
  }

 private:
  void reserve(size_t want) {
    if (want <= cap_) return;
    size_t cap = cap_ ? cap_ : 32;
    while (cap < want) cap *= 2;
    std::unique_ptr<uint8_t[]> q(new uint8_t[cap]);
    if (n_) std::memcpy(q.get(), p_.get(), n_);
    if (p_) OPENSSL_cleanse(p_.get(), cap_);
    p_ = std::move(q);
    cap_ = cap;
  }
  std::unique_ptr<uint8_t[]> p_;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// ---------------------------------------------------------------------------
// Fault seam and object accounting (test build); empty in the shipped build.
enum class fault { none, fail, corrupt };
// The algorithm of calls that concern no object (matched by "any" faults only).
constexpr int32_t no_algorithm = INT32_MIN;

#ifdef ZYL_TEST_SEAMS
fault seam_enter(const char* operation, int32_t algorithm) noexcept;
// The instantiation input a test staged for the next module DRBG, moved
// into entropy and nonce; false when none is staged.
bool take_staged_instantiation(secure_bytes& entropy, secure_bytes& nonce);
void live_add(int kind, int delta) noexcept;
void note_lifetime_violation() noexcept;
enum live_kind { live_lib_ctx, live_cr_ctx, live_pkey_ctx, live_object, live_skey, live_pkey, live_bio, live_kinds };
// Counts one live object of a kind for as long as it exists.
template <int K>
struct live_counter {
  live_counter() noexcept { live_add(K, 1); }
  live_counter(const live_counter&) noexcept { live_add(K, 1); }
  ~live_counter() { live_add(K, -1); }
};
#define KIT_LIVE(kind) ::kit_internal::live_counter<::kit_internal::kind> kit_live_counter_
#else
inline fault seam_enter(const char*, int32_t) noexcept { return fault::none; }
inline bool take_staged_instantiation(secure_bytes&, secure_bytes&) { return false; }
inline void note_lifetime_violation() noexcept {}
#define KIT_LIVE(kind) static_assert(true, "")
#endif

// Enters a toolkit call: counts it, and returns KIT_ERR_TEST_FAULT when an
// armed fault makes it fail. Leaves `kit_fault_` for the corrupting fault.
#define KIT_SEAM(operation, algorithm)                                                  \
  const ::kit_internal::fault kit_fault_ = ::kit_internal::seam_enter(operation, algorithm); \
  if (kit_fault_ == ::kit_internal::fault::fail) return KIT_ERR_TEST_FAULT

// Inverts the first output byte when the call's fault corrupts.
#define KIT_CORRUPT(ptr, len)                                                      \
  do {                                                                             \
    if (kit_fault_ == ::kit_internal::fault::corrupt && (len) > 0) (ptr)[0] ^= 0xff; \
  } while (0)

// Keeps OpenSSL's error queue as the caller left it: whatever a toolkit call
// adds is dropped when the call returns.
// Inside a kit_error_scope of the calling thread that scope keeps it.
bool error_scope_active() noexcept;
class err_scope {
 public:
  err_scope() noexcept : marked_(!error_scope_active()) {
    if (marked_) ERR_set_mark();
  }
  ~err_scope() {
    if (marked_) ERR_pop_to_mark();
  }
  err_scope(const err_scope&) = delete;
  err_scope& operator=(const err_scope&) = delete;

 private:
  bool marked_;
};

// The errors one libcrypto call queues, read back apart from those the
// thread's queue held before: made right before the call, `read` right
// after it failed. What the queue held before is set aside meanwhile and
// put back when this ends (a caller's own marks among it are not kept;
// the toolkit scope's mark is); the call's own errors are dropped, as the
// scope around the call would drop them.
class call_errors {
 public:
  call_errors() noexcept;
  ~call_errors();
  call_errors(const call_errors&) = delete;
  call_errors& operator=(const call_errors&) = delete;

  // Takes the call's errors off the queue, oldest first, into `codes`
  // (at most `room`); how many there were.
  size_t read(unsigned long* codes, size_t room) noexcept;

 private:
  struct entry {
    unsigned long code;
    // Copies: libcrypto keeps its own copies of the names, freed with the
    // entry.
    char file[96];
    char func[64];
    int line;
    bool has_data;
    char data[192];
  };
  static constexpr size_t most = 16;  // what the queue can hold
  entry aside_[most];
  size_t aside_count_ = 0;
};

// Runs a call body, turning an escaping exception into a result.
template <typename F>
kit_result guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KIT_ERR_NO_MEMORY;
  } catch (...) {
    return KIT_ERR_FAILED;
  }
}

// ---------------------------------------------------------------------------
// The module's one OpenSSL library context, its providers and the
// algorithms fetched once from it.
struct module_state {
  OSSL_LIB_CTX* libctx = nullptr;
  OSSL_PROVIDER* default_provider = nullptr;
  OSSL_PROVIDER* own_provider = nullptr;
  EVP_CIPHER* aes_256_ecb = nullptr;
  EVP_CIPHER* aes_256_cbc = nullptr;
  EVP_CIPHER* aes_256_cfb = nullptr;
  EVP_MD* sha1 = nullptr;
  EVP_MD* sha256 = nullptr;
  EVP_MAC* hmac = nullptr;
  EVP_KDF* pbkdf2 = nullptr;
  EVP_RAND* hmac_drbg = nullptr;
  EVP_RAND* seed_source = nullptr;  // the module's own seed-source algorithm
};
// Whether libcrypto allocates as the toolkit must: the module's own copy
// through the wiping functions of kit_memory.cpp (false when libcrypto
// refused them, and then the toolkit does nothing); a shared libcrypto
// with the host program's functions.
bool wiping_allocator_ready() noexcept;

// Property query that pins every fetch to OpenSSL's default provider.
extern const char* const default_properties;
// The module state, set up on first use; null when OpenSSL can't be set up.
const module_state* module() noexcept;

// Where an HMAC-DRBG of the toolkit takes its entropy input and nonce from:
// a seed-source parent hands the DRBG exactly the bytes of its feed.
class seed_feed {
 public:
  enum class mode { staged, system, stream };
  explicit seed_feed(mode m) noexcept : mode_(m) {}
  // Staged mode: bytes put here are handed out once, then gone.
  secure_bytes staged_entropy;
  secure_bytes staged_nonce;
  // Stream mode (test seam): a deterministic byte stream from a seed.
  void set_stream(const uint8_t* seed, size_t n);
  void set_mode(mode m) noexcept { mode_ = m; }

  // Length of the entropy input take_entropy will give for a request of
  // `wanted` bytes, between min and max (0: none).
  size_t entropy_length(size_t wanted, size_t min_len, size_t max_len) const noexcept;
  bool take_entropy(uint8_t* out, size_t n);
  // Length of the nonce take_nonce will give (0: none).
  size_t nonce_length(size_t min_len, size_t max_len) const noexcept;
  bool take_nonce(uint8_t* out, size_t n);

 private:
  void stream_bytes(uint8_t* out, size_t n);
  mode mode_;
  secure_bytes stream_seed_;
  uint64_t stream_counter_ = 0;
};

// Fills out with n bytes of the operating system's generator; false when it
// can't.
bool system_random_bytes(uint8_t* out, size_t n) noexcept;

// Makes an HMAC-DRBG (SHA-256) whose parent is a seed source over `feed`;
// automatic reseeding is switched off when `no_auto_reseed`. The DRBG is not
// instantiated. Both contexts are returned; null on failure.
bool new_hmac_drbg(seed_feed* feed, bool no_auto_reseed, EVP_RAND_CTX** parent, EVP_RAND_CTX** drbg);

// The toolkit generator: one HMAC-DRBG seeded from the operating system,
// shared by the whole module, and the generator of the module's OpenSSL
// library context (key generation and padding draw from it).
kit_result generator_generate(uint8_t* out, size_t n, const uint8_t* adin, size_t adin_len) noexcept;
kit_result generator_reseed(const uint8_t* adin, size_t adin_len) noexcept;
#ifdef ZYL_TEST_SEAMS
void generator_reset(const uint8_t* seed, size_t n) noexcept;
#endif

// The provider that offers the seed-source and generator RAND algorithms.
int own_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                      const OSSL_DISPATCH** out, void** provctx);
extern const char* const own_provider_name;
extern const char* const seed_source_name;
extern const char* const generator_name;
extern const char* const seed_feed_param;

// ---------------------------------------------------------------------------
// Context cores. A child holds its parent's core, so that a context freed too
// early stays alive until its last child is gone.
struct lib_core {
  KIT_LIVE(live_lib_ctx);
  const module_state* module = nullptr;
  kit_resource_getter_fn cr_methods = nullptr;     // crypto-context method table getter
  kit_resource_getter_fn algorithm_list = nullptr; // algorithm list getter
  bool rsa_key_methods = false;
  kit_resource_release_fn release = nullptr;
  std::atomic<int> children{0};
  ~lib_core() {
    if (release) release();
  }
};

// A child's hold on its parent core: counts it among the parent's children.
template <typename Core>
class child_of {
 public:
  child_of() = default;
  explicit child_of(std::shared_ptr<Core> c) : core_(std::move(c)) {
    if (core_) core_->children.fetch_add(1);
  }
  child_of(const child_of&) = delete;
  child_of& operator=(const child_of&) = delete;
  ~child_of() {
    if (core_) core_->children.fetch_sub(1);
  }
  void reset(std::shared_ptr<Core> c) {
    if (core_) core_->children.fetch_sub(1);
    core_ = std::move(c);
    if (core_) core_->children.fetch_add(1);
  }
  Core* operator->() const noexcept { return core_.get(); }
  Core* get() const noexcept { return core_.get(); }
  const std::shared_ptr<Core>& shared() const noexcept { return core_; }
  explicit operator bool() const noexcept { return core_ != nullptr; }

 private:
  std::shared_ptr<Core> core_;
};

struct cr_core {
  KIT_LIVE(live_cr_ctx);
  child_of<lib_core> lib;
  const kit_algorithm_entry* algorithms = nullptr;
  std::unique_ptr<kit_object> default_random;
  std::atomic<int> children{0};
  explicit cr_core(std::shared_ptr<lib_core> l) : lib(std::move(l)) {}
  ~cr_core();
};

// Makes the default random object of a crypto context.
kit_object* new_generator_object();

// The toolkit's method table of one implementation.
struct method_impl;

// DER structure kinds the key parsers tell apart by their tags.
enum class der_form { none, pkcs1_public, pkcs1_private, pkcs8, spki, other };
// The form of the DER structure at the start of data, and its length.
der_form der_classify(const uint8_t* data, size_t length, size_t* structure_length) noexcept;

}  // namespace kit_internal

// ---------------------------------------------------------------------------
// The opaque types of kit.h.
struct kit_lib_ctx {
  std::shared_ptr<kit_internal::lib_core> core;
};

struct kit_cr_ctx {
  std::shared_ptr<kit_internal::cr_core> core;
};

struct kit_pkey_ctx {
  KIT_LIVE(live_pkey_ctx);
  kit_internal::child_of<kit_internal::lib_core> lib;
  explicit kit_pkey_ctx(std::shared_ptr<kit_internal::lib_core> l) : lib(std::move(l)) {}
};

struct kit_object {
  KIT_LIVE(live_object);
  uint32_t type = 0;
  int32_t algorithm = KIT_ALG_UNKNOWN;
  uint32_t flags = 0;
  bool context_owned = false;  // a crypto context's default random object
  kit_internal::child_of<kit_internal::cr_core> ctx;
  virtual ~kit_object() = default;
  virtual kit_result set_info(uint32_t, const void*) { return KIT_ERR_NOT_SUPPORTED; }
  virtual kit_result get_info(uint32_t, void*) { return KIT_ERR_NOT_SUPPORTED; }
};

struct kit_skey {
  KIT_LIVE(live_skey);
  kit_internal::child_of<kit_internal::lib_core> lib;
  kit_internal::secure_bytes bytes;
  // Unique in the process: a cipher keyed with this key knows it again,
  // where an address may come back for another key once this one is freed.
  uint64_t serial;
  explicit kit_skey(std::shared_ptr<kit_internal::lib_core> l) : lib(std::move(l)), serial(next_serial()) {}

 private:
  static uint64_t next_serial() noexcept {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

struct kit_pkey {
  KIT_LIVE(live_pkey);
  kit_internal::child_of<kit_internal::lib_core> lib;
  EVP_PKEY* pkey = nullptr;     // the decoded key, or null
  bool has_private = false;
  kit_internal::secure_bytes pkcs8;  // PKCS#8 data held undecoded
  explicit kit_pkey(std::shared_ptr<kit_internal::lib_core> l) : lib(std::move(l)) {}
  ~kit_pkey() { EVP_PKEY_free(pkey); }
  void set(EVP_PKEY* p, bool priv) noexcept {
    EVP_PKEY_free(pkey);
    pkey = p;
    has_private = priv;
    pkcs8.release();
  }
};

struct kit_bio {
  KIT_LIVE(live_bio);
  kit_internal::secure_bytes bytes;
};

// The method table behind a kit_method pointer.
struct kit_method {
  uint32_t type;
  int32_t algorithm;
  int variant;
  // Builds an object; *result tells why when it returns null.
  kit_object* (*create)(const kit_method& method, uint32_t flags, kit_result* result);
};

// Internal accessors for the lib core of contexts (shared by the files).
namespace kit_internal {
inline std::shared_ptr<lib_core> core_of(kit_lib_ctx* c) { return c ? c->core : nullptr; }
}  // namespace kit_internal
