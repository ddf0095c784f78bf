// Library, crypto and key contexts: resource-list checks, the algorithm-list
// acceptance rule of kit_cr_new, and the generic object calls.
#include "toolkit/kit_internal.h"

using namespace kit_internal;

namespace {

// Markers that identify the toolkit's parts in a resource list.
const char library_methods_marker[] = "kit library methods";
const char rsa_key_methods_marker[] = "kit RSA key methods";

// A resource or algorithm list longer than this is taken as unterminated.
constexpr size_t max_list_length = 4096;

// Walks the caller's list once, filling core as it goes, and succeeds only at an end entry whose
// flags are 1 and which comes after a library entry. The release hook is taken from that end
// entry, so core has none until the whole list has been accepted. Entries may otherwise come in
// any order.
kit_result check_resource_list(const kit_resource_entry* list, lib_core& core) {
  bool library = false;
  for (size_t i = 0; i < max_list_length; ++i) {
    const kit_resource_entry& e = list[i];
    switch (e.type) {
      case KIT_RESOURCE_END:
        if (e.flags != 1) return KIT_ERR_BAD_RESOURCE_LIST;
        if (!library) return KIT_ERR_BAD_RESOURCE_LIST;
        core.release = e.release;
        return KIT_OK;
      case KIT_RESOURCE_LIBRARY:
        // The getter's result is compared by address, not by text: only the marker defined above
        // is accepted, and another string with the same characters is not.
        if (!e.getter || e.getter() != kit_get_library_methods()) return KIT_ERR_BAD_RESOURCE_LIST;
        library = true;
        break;
      case KIT_RESOURCE_PKEY_METHODS:
        if (e.sub_type != KIT_PKEY_TYPE_RSA) return KIT_ERR_NOT_SUPPORTED;
        if (!e.getter || e.getter() != kit_get_rsa_key_methods()) return KIT_ERR_BAD_RESOURCE_LIST;
        // The init hook is optional and runs during the walk, so it may already have run when a
        // later entry makes the whole list fail.
        if (e.init && e.init() != KIT_OK) return KIT_ERR_FAILED;
        core.rsa_key_methods = true;
        break;
      case KIT_RESOURCE_CR_METHODS:
        // Both getters are required but only stored here; kit_cr_ctx_new calls them. If the list
        // holds several such entries, the last one wins.
        if (!e.getter || !e.second) return KIT_ERR_BAD_RESOURCE_LIST;
        core.cr_methods = e.getter;
        core.algorithm_list = e.second;
        break;
      default:
        return KIT_ERR_BAD_RESOURCE_LIST;
    }
  }
  // No end entry was found among the first 4096 entries.
  return KIT_ERR_BAD_RESOURCE_LIST;
}

// Type and algorithm must be equal; the flags rule depends on the request. Zero or odd flags need
// an exact match: a request of 1 is not served by an entry with 3. Other flags need only be
// contained in the entry's: a request of 2 is served by 2, 3 or 6, but not by 4.
bool entry_serves(const kit_algorithm_entry& e, uint32_t type, int32_t algorithm, uint32_t flags) {
  if (e.object_type != type || e.algorithm_id != algorithm) return false;
  if (flags == 0 || (flags & 1)) return e.flags == flags;
  return (e.flags & flags) == flags;
}

}  // namespace

namespace kit_internal {
cr_core::~cr_core() = default;
}

const void* kit_get_library_methods(void) { return library_methods_marker; }
kit_result kit_rsa_key_methods_init(void) { return KIT_OK; }
const void* kit_get_rsa_key_methods(void) { return rsa_key_methods_marker; }
void kit_library_release(void) {}

// The texts are string literals, so the caller must not free them. A value without a case of its
// own gets the default text, never null.
const char* kit_result_text(kit_result result) noexcept {
  switch (result) {
    case KIT_OK: return "success";
    case KIT_ERR_FAILED: return "operation failed";
    case KIT_ERR_NO_MEMORY: return "out of memory";
    case KIT_ERR_WRONG_OBJECT: return "wrong kind of object";
    case KIT_ERR_BAD_STATE: return "call out of order";
    case KIT_ERR_NOT_SUPPORTED: return "not supported";
    case KIT_ERR_BAD_PARAMETER: return "parameter out of range";
    case KIT_ERR_BAD_RESOURCE_LIST: return "malformed resource or algorithm list";
    case KIT_ERR_UNKNOWN_NAME: return "unknown name or no matching algorithm entry";
    case KIT_ERR_BAD_KEY_LENGTH: return "bad key length";
    case KIT_ERR_BAD_IV_LENGTH: return "bad IV length";
    case KIT_ERR_OUTPUT_ROOM: return "output does not fit";
    case KIT_ERR_BAD_INPUT_LENGTH: return "bad input length";
    case KIT_ERR_BAD_PADDING: return "bad padding";
    case KIT_ERR_BAD_KEY: return "bad key";
    case KIT_ERR_SELF_TEST: return "self test failed";
    case KIT_ERR_NULL_ARGUMENT: return "null argument";
    case KIT_ERR_TEST_FAULT: return "injected fault";
    case KIT_ERR_PKCS8_INPUT: return "PKCS#8 input kept undecoded";
    case KIT_ERR_ZERO_LENGTH: return "zero length";
    case KIT_ERR_BAD_LENGTH: return "bad length";
    case KIT_ERR_PKCS8_NOT_DECODED: return "PKCS#8 key not decoded";
    default: return "unknown result";
  }
}

kit_result kit_lib_ctx_new(const kit_resource_entry* list, uint32_t flags, kit_lib_ctx** out) {
  // Cleared ahead of the seam and the argument checks, so that every failing return leaves the
  // caller with null instead of a stale pointer.
  if (out) *out = nullptr;
  KIT_SEAM("lib_ctx_new", no_algorithm);
  if (!list || !out) return KIT_ERR_NULL_ARGUMENT;
  if (flags != 0) return KIT_ERR_BAD_PARAMETER;
  return guarded([&] {
    const module_state* m = module();
    if (!m) return KIT_ERR_FAILED;
    auto core = std::make_shared<lib_core>();
    core->module = m;
    kit_result r = check_resource_list(list, *core);
    if (r != KIT_OK) {
      core->release = nullptr;  // set up failed: nothing to release
      return r;
    }
    *out = new kit_lib_ctx{std::move(core)};
    return KIT_OK;
  });
}

kit_result kit_lib_ctx_free(kit_lib_ctx* ctx) {
  KIT_SEAM("lib_ctx_free", no_algorithm);
  if (!ctx) return KIT_OK;
  // Live children do not stop the free: the violation is noted, and the handle is deleted all the
  // same.
  if (ctx->core && ctx->core->children.load() > 0) note_lifetime_violation();
  delete ctx;
  return KIT_OK;
}

kit_result kit_cr_ctx_new(kit_lib_ctx* lib, uint32_t flags, kit_cr_ctx** out) {
  if (out) *out = nullptr;
  KIT_SEAM("cr_ctx_new", no_algorithm);
  if (!lib || !out) return KIT_ERR_NULL_ARGUMENT;
  if (flags != 0) return KIT_ERR_BAD_PARAMETER;
  return guarded([&] {
    lib_core& l = *lib->core;
    // A resource list without a KIT_RESOURCE_CR_METHODS entry still makes a valid library context;
    // its absence is reported only here, when a crypto context is asked for.
    if (!l.cr_methods || !l.algorithm_list) return KIT_ERR_BAD_RESOURCE_LIST;
    auto* table = static_cast<const kit_cr_method_table*>(l.cr_methods());
    // The table is recognised by its magic and version, not by its address, so a copy of the
    // standard table is accepted too.
    if (!table || table->magic != kit_standard_cr_method_table.magic ||
        table->version != kit_standard_cr_method_table.version)
      return KIT_ERR_BAD_RESOURCE_LIST;
    auto* algorithms = static_cast<const kit_algorithm_entry*>(l.algorithm_list());
    if (!algorithms) return KIT_ERR_BAD_RESOURCE_LIST;
    auto core = std::make_shared<cr_core>(lib->core);
    core->algorithms = algorithms;
    // The core owns this generator. kit_cr_ctx_get_info hands out the bare pointer, which callers
    // borrow and must not use once the core is gone.
    core->default_random.reset(new_generator_object());
    *out = new kit_cr_ctx{std::move(core)};
    return KIT_OK;
  });
}

kit_result kit_cr_ctx_free(kit_cr_ctx* ctx) {
  KIT_SEAM("cr_ctx_free", no_algorithm);
  if (!ctx) return KIT_OK;
  if (ctx->core && ctx->core->children.load() > 0) note_lifetime_violation();
  delete ctx;
  return KIT_OK;
}

kit_result kit_cr_ctx_get_info(kit_cr_ctx* ctx, uint32_t id, kit_object** out) {
  if (out) *out = nullptr;
  KIT_SEAM("cr_ctx_get_info", no_algorithm);
  if (!ctx || !out) return KIT_ERR_NULL_ARGUMENT;
  if (id != KIT_CTX_INFO_RANDOM) return KIT_ERR_NOT_SUPPORTED;
  *out = ctx->core->default_random.get();
  return *out ? KIT_OK : KIT_ERR_FAILED;
}

kit_result kit_pkey_ctx_new(kit_lib_ctx* lib, uint32_t flags, uint32_t key_type, kit_pkey_ctx** out) {
  if (out) *out = nullptr;
  KIT_SEAM("pkey_ctx_new", no_algorithm);
  if (!lib || !out) return KIT_ERR_NULL_ARGUMENT;
  if (flags != 0) return KIT_ERR_BAD_PARAMETER;
  if (key_type != KIT_PKEY_TYPE_RSA) return KIT_ERR_NOT_SUPPORTED;
  // Set by check_resource_list when the library context was made from a list with an RSA key
  // methods entry; it cannot be added later through this call.
  if (!lib->core->rsa_key_methods) return KIT_ERR_NOT_SUPPORTED;
  return guarded([&] {
    *out = new kit_pkey_ctx(lib->core);
    return KIT_OK;
  });
}

kit_result kit_pkey_ctx_free(kit_pkey_ctx* ctx) {
  KIT_SEAM("pkey_ctx_free", no_algorithm);
  delete ctx;
  return KIT_OK;
}

// Finds the first entry in the context's algorithm list that serves the request, lets that entry's
// method build the object, then tags the object. Order in the list matters: when two entries
// match, the earlier one decides.
kit_result kit_cr_new(kit_cr_ctx* ctx, uint32_t type, int32_t algorithm, uint32_t flags, kit_object** out) {
  if (out) *out = nullptr;
  KIT_SEAM("cr_new", algorithm);
  if (!ctx || !out) return KIT_ERR_NULL_ARGUMENT;
  return guarded([&] {
    const kit_algorithm_entry* list = ctx->core->algorithms;
    const kit_algorithm_entry* found = nullptr;
    for (size_t i = 0;; ++i) {
      // Tested before the entry is read, so index 4096 is never touched. A list that neither
      // matches nor ends by then is malformed, whereas one that ends with -1 and no match gives
      // KIT_ERR_UNKNOWN_NAME.
      if (i == max_list_length) return KIT_ERR_BAD_RESOURCE_LIST;
      if (list[i].algorithm_id == -1) break;
      if (entry_serves(list[i], type, algorithm, flags)) {
        found = &list[i];
        break;
      }
    }
    if (!found) return KIT_ERR_UNKNOWN_NAME;
    const kit_method* method = found->getter ? found->getter() : nullptr;
    // The method must describe itself as the entry does. A mismatch is blamed on the list, because
    // the request itself did match an entry.
    if (!method || method->type != type || method->algorithm != algorithm) return KIT_ERR_BAD_RESOURCE_LIST;
    kit_result r = KIT_ERR_FAILED;
    kit_object* object = method->create(*method, flags, &r);
    // A creator that returns null without setting an error must not look like success, so KIT_OK
    // is turned into KIT_ERR_FAILED.
    if (!object) return r == KIT_OK ? KIT_ERR_FAILED : r;
    // The creator does not set these tags. The type tag must be right: the cipher calls rely on it
    // for an unchecked static_cast to their object type.
    object->type = type;
    object->algorithm = algorithm;
    object->flags = flags;
    object->ctx.reset(ctx->core);
    *out = object;
    return KIT_OK;
  });
}

kit_result kit_cr_free(kit_object* object) {
  KIT_SEAM("cr_free", object ? object->algorithm : no_algorithm);
  if (!object) return KIT_OK;
  // An object that belongs to its context is refused here, since deleting it would leave the
  // context with a dangling pointer.
  if (object->context_owned) return KIT_ERR_BAD_STATE;
  err_scope errors;
  delete object;
  return KIT_OK;
}

// The object's own override interprets value, so the pointed-to type depends on the object and id:
// a cipher reads an int32_t for KIT_INFO_PADDING.
kit_result kit_cr_set_info(kit_object* object, uint32_t id, const void* value) {
  KIT_SEAM("cr_set_info", object ? object->algorithm : no_algorithm);
  if (!object || !value) return KIT_ERR_NULL_ARGUMENT;
  err_scope errors;
  return guarded([&] { return object->set_info(id, value); });
}

// The caller must supply storage of the type that the id implies; a cipher writes a uint32_t for
// KIT_INFO_BLOCK_SIZE.
kit_result kit_cr_get_info(kit_object* object, uint32_t id, void* value) {
  KIT_SEAM("cr_get_info", object ? object->algorithm : no_algorithm);
  if (!object || !value) return KIT_ERR_NULL_ARGUMENT;
  err_scope errors;
  return guarded([&] { return object->get_info(id, value); });
}
