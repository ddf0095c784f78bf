/*
 * Builds the toolkit contexts for one service call, plus memory BIOs for key work, and takes them
 * down again. The create functions share helpers that write through references straight into the
 * caller's set, so whatever was made before a throw is already there for the matching free
 * function. Keys and cipher or digest objects are not made here: the caller puts them into the
 * set, and the free functions release them along with the contexts.
 */
#include "crypto/ZYL_kit_objects.h"

#include "ZYL_exception.h"
#include "crypto/ZYL_kit_config.h"

namespace {

[[noreturn]] void fail(const char* message) { throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION); }

void create_contexts(const kit_resource_entry* list, kit_lib_ctx*& library_ctx, kit_cr_ctx*& crypto_ctx) {
  if (kit_lib_ctx_new(list, 0, &library_ctx) != KIT_OK) fail("Unable to create library context");
  // The crypto context is created from the library context, so it has to come second. If this call
  // fails, library_ctx already refers to the caller's member and the first context isn't lost with
  // the exception.
  if (kit_cr_ctx_new(library_ctx, 0, &crypto_ctx) != KIT_OK) fail("Unable to create cryptographic context");
}

void create_key_ctx(kit_lib_ctx* library_ctx, kit_pkey_ctx*& key_ctx) {
  if (kit_pkey_ctx_new(library_ctx, 0, KIT_PKEY_TYPE_RSA, &key_ctx) != KIT_OK) fail("Unable to create key context");
}

}  // namespace

void ZYL_create_key_kit_objects(ZYL_key_kit_objects* set) {
  create_contexts(ZYL_get_key_resource_list(), set->lib, set->cr);
  create_key_ctx(set->lib, set->key_ctx);
  if (!(set->bio_in = kit_bio_new_memory())) fail("Unable to create memory for BIO");
  if (!(set->bio_out = kit_bio_new_memory())) fail("Unable to create memory for BIO");
}

void ZYL_create_cipher_kit_objects(ZYL_cipher_kit_objects* set) {
  create_contexts(ZYL_get_general_resource_list(), set->lib, set->cr);
}

void ZYL_create_basic_kit_objects(ZYL_basic_kit_objects* set) {
  create_contexts(ZYL_get_general_resource_list(), set->lib, set->cr);
}

void ZYL_create_asym_kit_objects(ZYL_asym_kit_objects* set) {
  create_contexts(ZYL_get_general_resource_list(), set->lib, set->cr);
  create_key_ctx(set->lib, set->key_ctx);
}

void ZYL_free_key_kit_objects(ZYL_key_kit_objects* set) noexcept {
  // The create function doesn't set key, so it is null here unless the caller stored one. The
  // contexts go in reverse order of creation; the BIOs were made without a library context and can
  // follow it.
  if (set->key) kit_pkey_free(set->key);
  if (set->key_ctx) kit_pkey_ctx_free(set->key_ctx);
  if (set->cr) kit_cr_ctx_free(set->cr);
  if (set->lib) kit_lib_ctx_free(set->lib);
  if (set->bio_in) kit_bio_free(set->bio_in);
  if (set->bio_out) kit_bio_free(set->bio_out);
}

void ZYL_free_cipher_kit_objects(ZYL_cipher_kit_objects* set) noexcept {
  if (set->cipher) kit_cr_free(set->cipher);
  if (set->key) kit_skey_free(set->key);
  if (set->cr) kit_cr_ctx_free(set->cr);
  if (set->lib) kit_lib_ctx_free(set->lib);
}

void ZYL_free_basic_kit_objects(ZYL_basic_kit_objects* set) noexcept {
  if (set->object) kit_cr_free(set->object);
  if (set->cr) kit_cr_ctx_free(set->cr);
  if (set->lib) kit_lib_ctx_free(set->lib);
}

void ZYL_free_asym_kit_objects(ZYL_asym_kit_objects* set) noexcept {
  if (set->object) kit_cr_free(set->object);
  if (set->key) kit_pkey_free(set->key);
  if (set->key_ctx) kit_pkey_ctx_free(set->key_ctx);
  if (set->cr) kit_cr_ctx_free(set->cr);
  if (set->lib) kit_lib_ctx_free(set->lib);
}
