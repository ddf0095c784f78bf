/*
 * Answers requests for crypto services by name, first with what the base factory finds and then
 * from a fixed table that pairs each name with a service to build. A name unknown to both, or a
 * service whose construction throws a ZYL_exception, gives a null pointer. Table requests build a
 * new object each time, except for the random source, which is built once, cached under a mutex
 * and shared by reference count. Calling release_all drops the cached source, and the destructor
 * goes through the same path.
 */
#include "crypto/ZYL_crypto_lib_factory.h"

#include <utility>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "core/object/ZYL_buffer.h"
#include "core/object/ZYL_string_utils.h"
#include "crypto/ZYL_crypto_asym_encryptor.h"
#include "crypto/ZYL_crypto_asym_key_gen.h"
#include "crypto/ZYL_crypto_digest_gen.h"
#include "crypto/ZYL_crypto_enc_data.h"
#include "crypto/ZYL_crypto_pkcs5_hash_gen.h"
#include "crypto/ZYL_crypto_pkcs8_to_binary_converter.h"
#include "crypto/ZYL_crypto_random_gen.h"
#include "crypto/ZYL_crypto_self_tests.h"
#include "crypto/ZYL_crypto_sym_encryptor.h"
#include "platform/ZYL_platform_lib_factory.h"

namespace {

// The names this factory answers, in the order they are compared. A name
// whose service has no builder in this build yields null.
enum class service {
  buffer,
  self_tests,
  asym_encryptor,
  asym_encryptor_var_pad,
  asym_key_gen,
  asym_key_gen2,
  digest_gen,
  enc_data,
  pkcs5_hash_gen,
  pkcs5_hash_gen2,
  sym_encryptor,
  rand_source,
  pkcs8_converter,
};

struct named_service {
  const char* name;
  service what;
  // Computed at compile time from the name, so a table entry lists two values only: "class
  // ZYLi_buffer" gives 17.
  std::size_t length = std::char_traits<char>::length(name);
};

constexpr named_service services[] = {
    {"class ZYLi_buffer", service::buffer},
    {"class ZYLi_crypto_self_tests", service::self_tests},
    {"class ZYLi_crypto_asym_encryptor", service::asym_encryptor},
    {"class ZYLi_crypto_asym_encryptor_var_pad", service::asym_encryptor_var_pad},
    {"class ZYLi_crypto_asym_key_gen", service::asym_key_gen},
    {"class ZYLi_crypto_asym_key_gen2", service::asym_key_gen2},
    {"class ZYLi_crypto_digest_gen", service::digest_gen},
    {"class ZYLi_crypto_enc_data", service::enc_data},
    {"class ZYLi_crypto_pkcs5_hash_gen", service::pkcs5_hash_gen},
    {"class ZYLi_crypto_pkcs5_hash_gen2", service::pkcs5_hash_gen2},
    {"class ZYLi_crypto_sym_encryptor", service::sym_encryptor},
    {"class ZYLi_rand_source", service::rand_source},
    {"class ZYLi_crypto_pkcs8_to_binary_converter", service::pkcs8_converter},
};

}  // namespace

ZYL_crypto_lib_factory::ZYL_crypto_lib_factory() {
  add_child(ZYL_create_platform_lib_factory(this));
}

// The mutex and the cached pointer are destroyed only after this body, so release_all can still
// use both.
ZYL_crypto_lib_factory::~ZYL_crypto_lib_factory() { ZYL_crypto_lib_factory::release_all(); }

void ZYL_crypto_lib_factory::release_all() {
  ZYL_factory::release_all();
  ZYLi_rand_source* cached = nullptr;
  {
    std::lock_guard<std::mutex> lock(rand_source_lock_);
    // Swapping null in means a second call has nothing to release, and a later request builds a
    // new source.
    std::swap(cached, rand_source_);
  }
  // Released outside the lock: the source gives back its owner, which may
  // be this factory.
  if (cached) cached->release();
}

ZYLi_instance* ZYL_crypto_lib_factory::get_interface(const char* interface_name, ZYLi_factory* owner) {
  if (!interface_name) return nullptr;
  // The base lookup receives the owner as passed, even if null; the default set on the next line
  // reaches only build.
  if (ZYLi_instance* found = ZYL_factory::get_interface(interface_name, owner)) return found;
  if (!owner) owner = this;
  try {
    return build(interface_name, owner);
  } catch (const ZYL_exception&) {
    // Other exceptions, such as std::bad_alloc from a failed new, still reach the caller.
    return nullptr;
  }
}

ZYLi_instance* ZYL_crypto_lib_factory::build(const char* interface_name, ZYLi_factory* owner) {
  const ZYL_lookup_name name(interface_name);
  for (const named_service& s : services) {
    if (!ZYL_equal_nocase(name, s.name, s.length)) continue;
    switch (s.what) {
      case service::buffer:
        return new ZYL_buffer(1);
      case service::self_tests:
        return new ZYL_crypto_self_tests();
      case service::asym_key_gen:
      case service::asym_key_gen2:
        return static_cast<ZYLi_crypto_asym_key_gen*>(new ZYL_crypto_asym_key_gen(owner, fips_key_generation()));
      case service::digest_gen:
        return new ZYL_crypto_digest_gen(owner);
      case service::asym_encryptor:
      case service::asym_encryptor_var_pad:
        return new ZYL_crypto_asym_encryptor(owner);
      case service::enc_data:
        return new ZYL_crypto_enc_data(owner);
      // One object, seen through the interface asked for.
      case service::pkcs5_hash_gen:
        return static_cast<ZYLi_crypto_pkcs5_hash_gen*>(new ZYL_crypto_pkcs5_hash_gen(owner));
      case service::pkcs5_hash_gen2:
        return static_cast<ZYLi_crypto_pkcs5_hash_gen2*>(new ZYL_crypto_pkcs5_hash_gen(owner));
      case service::sym_encryptor:
        return new ZYL_crypto_sym_encryptor(owner);
      case service::rand_source: {
        // Two first requests must not build two sources.
        std::lock_guard<std::mutex> lock(rand_source_lock_);
        // The first requester's owner stays with the shared source; the owner passed by later
        // requests is not used. If the constructor throws, the pointer stays null and the next
        // request tries again.
        if (!rand_source_) rand_source_ = new ZYL_crypto_random_gen(owner);
        // The cache keeps the reference the source was built with, so each caller needs one of its
        // own to release.
        rand_source_->add_ref();
        return rand_source_;
      }
      case service::pkcs8_converter:
        return new ZYL_crypto_pkcs8_to_binary_converter();
      // Every enumerator has a case above, so only one added later without a builder would end
      // here.
      default:
        return nullptr;
    }
  }
  return nullptr;
}

ZYLi_factory* ZYL_create_crypto_lib_factory() { return new ZYL_crypto_lib_factory(); }
