// Library, crypto and key contexts: resource-list checks, the acceptance
// rule on lists of our own, lifetimes and the generic object calls.
#include "tests/toolkit/kit_test_env.h"

namespace {

// Exercises how library, crypto and key contexts are built from resource lists, how an object is
// picked from an algorithm list, and how contexts are torn down. The row builders give well-formed
// records; a test alters one field and strings the records together up to an end record. A library
// context comes first, crypto contexts are made on it and objects on those, so a clean teardown
// runs in the reverse order. The lifetime tests compare counters with values read at their start
// rather than with zero.
int release_calls = 0;
void counting_release() { ++release_calls; }
// Used as the initialiser of a key-method record; the list test expects its result 1 to come back
// from context creation as KIT_ERR_FAILED.
kit_result failing_init() { return 1; }
// Returns a valid, non-null pointer that is not the library's method table, so a mere null check
// would not refuse it.
const void* wrong_getter() { return "something else"; }
const void* general_methods() { return ZYL_get_general_cr_methods(); }
const void* general_algorithms() { return ZYL_get_general_algorithm_list(); }
// A readable table with two wrong leading values; any further fields are zero. The crypto context
// has to look inside it to refuse it.
const kit_cr_method_table bad_table = {0x12345678u, 1u};
const void* bad_methods() { return &bad_table; }

// A list of our own to exercise the acceptance rule.
const kit_algorithm_entry custom_algorithms[] = {
    {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x06, kit_method_sha1, nullptr},
    {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x01, kit_method_sha1, nullptr},
    {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256, 0, kit_method_sha1, nullptr},  // method of another algorithm
    {KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CBC, 0, nullptr, nullptr},     // no getter
    {0, -1, 0xffffffffu, nullptr, nullptr},
    {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256, 0x02, kit_method_sha256, nullptr},  // after the end
};
// The order of the rows matters: for SHA-1 the 0x06 row stands ahead of the 0x01 row, and the last
// SHA-256 row would match a request if the scan ran past the -1 row.
const void* custom_list() { return custom_algorithms; }

// The initialisers are positional: the fourth value holds the flags, the fifth the initialiser,
// the sixth the release function, and the last two the getters for methods and algorithms.
kit_resource_entry library_row() {
  return {KIT_RESOURCE_LIBRARY, 0, 0, 0, nullptr, nullptr, kit_get_library_methods, nullptr};
}
kit_resource_entry rsa_row() {
  return {KIT_RESOURCE_PKEY_METHODS, 0, KIT_PKEY_TYPE_RSA, 0, kit_rsa_key_methods_init, nullptr,
          kit_get_rsa_key_methods, nullptr};
}
// The defaults give a working record, so a test replaces just the getter it is about.
kit_resource_entry cr_row(kit_resource_getter_fn methods = general_methods,
                          kit_resource_getter_fn algorithms = general_algorithms) {
  return {KIT_RESOURCE_CR_METHODS, 0, 0, 0, nullptr, nullptr, methods, algorithms};
}
// The default flags value is 1 because a list whose end record lacks it is refused.
kit_resource_entry end_row(uint32_t flags = 1, kit_resource_release_fn release = nullptr) {
  return {KIT_RESOURCE_END, 0, 0, flags, nullptr, release, nullptr, nullptr};
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failed
// creation the caller gets an empty pointer.
lib_ptr make_lib(const kit_resource_entry* list) {
  kit_lib_ctx* l = nullptr;
  EXPECT_EQ(kit_lib_ctx_new(list, 0, &l), KIT_OK);
  return lib_ptr(l);
}
cr_ptr make_cr(kit_lib_ctx* lib) {
  kit_cr_ctx* c = nullptr;
  EXPECT_EQ(kit_cr_ctx_new(lib, 0, &c), KIT_OK);
  return cr_ptr(c);
}

class kit_context_test : public kit_test {};

// Each bad record is a copy of a good one with a single field changed, so a refusal can be traced
// to that field.
TEST_F(kit_context_test, ResourceListsAreCheckedWhenTheLibraryContextIsMade) {
  kit_resource_entry other_key_type = rsa_row();
  other_key_type.sub_type = 7;
  kit_resource_entry failing_rsa = rsa_row();
  failing_rsa.init = failing_init;
  kit_resource_entry wrong_library = library_row();
  wrong_library.getter = wrong_getter;
  kit_resource_entry unknown_type = library_row();
  unknown_type.type = 5;
  struct row {
    const char* what;
    std::vector<kit_resource_entry> list;
    kit_result expected;
  } rows[] = {
      {"full list", {library_row(), rsa_row(), cr_row(), end_row()}, KIT_OK},
      {"library only", {library_row(), end_row()}, KIT_OK},
      {"no library record", {rsa_row(), cr_row(), end_row()}, KIT_ERR_BAD_RESOURCE_LIST},
      {"end record without flag 1", {library_row(), end_row(0)}, KIT_ERR_BAD_RESOURCE_LIST},
      {"unknown record type", {library_row(), unknown_type, end_row()}, KIT_ERR_BAD_RESOURCE_LIST},
      {"foreign library methods", {wrong_library, end_row()}, KIT_ERR_BAD_RESOURCE_LIST},
      {"key methods of another key type", {library_row(), other_key_type, end_row()}, KIT_ERR_NOT_SUPPORTED},
      {"key-method initialiser fails", {library_row(), failing_rsa, end_row()}, KIT_ERR_FAILED},
  };
  for (const row& r : rows) {
    // The non-null start value shows that a refused creation writes null itself; a pointer that
    // started as null would hide a missing write.
    kit_lib_ctx* lib = reinterpret_cast<kit_lib_ctx*>(1);
    EXPECT_EQ(kit_lib_ctx_new(r.list.data(), 0, &lib), r.expected) << r.what;
    EXPECT_EQ(lib == nullptr, r.expected != KIT_OK) << r.what;
    kit_lib_ctx_free(lib);
  }
  kit_lib_ctx* lib = nullptr;
  const kit_resource_entry list[] = {library_row(), end_row()};
  EXPECT_EQ(kit_lib_ctx_new(nullptr, 0, &lib), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_lib_ctx_new(list, 0, nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_lib_ctx_new(list, 1, &lib), KIT_ERR_BAD_PARAMETER);
}

TEST_F(kit_context_test, ContextsNeedTheRecordsTheirKindUses) {
  // A list can be good enough for a library context and still lack what a later context needs. A
  // missing crypto record is a bad list, while a missing key-method record means the key type is
  // not supported.
  const kit_resource_entry bare[] = {library_row(), end_row()};
  const kit_resource_entry bad_methods_list[] = {library_row(), cr_row(bad_methods), end_row()};
  kit_cr_ctx* cr = reinterpret_cast<kit_cr_ctx*>(1);
  kit_pkey_ctx* keys = reinterpret_cast<kit_pkey_ctx*>(1);
  {
    // The block ends the library context's life before the next one is made.
    lib_ptr lib = make_lib(bare);
    EXPECT_EQ(kit_cr_ctx_new(lib.get(), 0, &cr), KIT_ERR_BAD_RESOURCE_LIST);
    EXPECT_EQ(kit_pkey_ctx_new(lib.get(), 0, KIT_PKEY_TYPE_RSA, &keys), KIT_ERR_NOT_SUPPORTED);
    EXPECT_EQ(cr, nullptr);
    EXPECT_EQ(keys, nullptr);
  }
  {
    // The wrong table goes unnoticed here, since make_lib expects success; it is refused when the
    // crypto context is made.
    lib_ptr lib = make_lib(bad_methods_list);
    EXPECT_EQ(kit_cr_ctx_new(lib.get(), 0, &cr), KIT_ERR_BAD_RESOURCE_LIST);
  }
  kit_env env;
  EXPECT_EQ(kit_pkey_ctx_new(env.lib.get(), 0, 5, &keys), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_cr_ctx_new(env.lib.get(), 2, &cr), KIT_ERR_BAD_PARAMETER);
  EXPECT_EQ(kit_cr_ctx_new(nullptr, 0, &cr), KIT_ERR_NULL_ARGUMENT);
}

// The refused list carries the same release function after a record of type 9, so a count of 0
// after both creations shows that neither a failed nor a successful creation runs it.
TEST_F(kit_context_test, TheEndRecordsReleaseRunsOnceWhenTheContextIsFreed) {
  const kit_resource_entry list[] = {library_row(), end_row(1, counting_release)};
  const kit_resource_entry refused[] = {library_row(), rsa_row(), {9, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
                                        end_row(1, counting_release)};
  // The counter outlives the test, so it is reset to let the test run repeatedly in one process.
  release_calls = 0;
  kit_lib_ctx* lib = nullptr;
  EXPECT_NE(kit_lib_ctx_new(refused, 0, &lib), KIT_OK);
  ASSERT_EQ(kit_lib_ctx_new(list, 0, &lib), KIT_OK);
  EXPECT_EQ(release_calls, 0);
  kit_lib_ctx_free(lib);
  EXPECT_EQ(release_calls, 1);
}

// A request with bit 0 set, or with no flags at all, needs an entry with equal flags; other
// requests need their bits to be contained in the entry's. So 0x02 fits 0x06 because 0x02 & 0x06
// is 0x02, while 0x08 shares no bit with it. The choice is made before the method is examined:
// SHA-256 with flags 0 finds its row and then fails as a bad list, not as an unknown name.
TEST_F(kit_context_test, CreationTakesTheFirstEntryThatServesTheRequest) {
  const kit_resource_entry list[] = {library_row(), cr_row(general_methods, custom_list), end_row()};
  lib_ptr lib = make_lib(list);
  cr_ptr cr = make_cr(lib.get());
  struct row {
    uint32_t type;
    int32_t algorithm;
    uint32_t flags;
    kit_result expected;
  } rows[] = {
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x02, KIT_OK},                  // subset of 0x06
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x04, KIT_OK},
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x06, KIT_OK},
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x01, KIT_OK},                  // bit 0: exact, the second entry
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x03, KIT_ERR_UNKNOWN_NAME},    // bit 0: exact, none
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0, KIT_ERR_UNKNOWN_NAME},       // 0: exact, none
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0x08, KIT_ERR_UNKNOWN_NAME},
      {KIT_CR_TYPE_CIPHER, KIT_ALG_SHA1, 0x02, KIT_ERR_UNKNOWN_NAME},    // type must match too
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256, 0, KIT_ERR_BAD_RESOURCE_LIST},  // method of another algorithm
      {KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CBC, 0, KIT_ERR_BAD_RESOURCE_LIST},
      {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256, 0x02, KIT_ERR_UNKNOWN_NAME},  // entries after the end are not seen
  };
  for (const row& r : rows) {
    // As with the contexts, the non-null start value proves that a refused request clears the
    // output.
    kit_object* o = reinterpret_cast<kit_object*>(1);
    EXPECT_EQ(kit_cr_new(cr.get(), r.type, r.algorithm, r.flags, &o), r.expected)
        << "type " << r.type << " alg " << r.algorithm << " flags " << r.flags;
    EXPECT_EQ(o == nullptr, r.expected != KIT_OK);
    kit_cr_free(o);
  }
  kit_object* o = nullptr;
  EXPECT_EQ(kit_cr_new(nullptr, KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 2, &o), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cr_new(cr.get(), KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 2, nullptr), KIT_ERR_NULL_ARGUMENT);
}

// The inner block is what ends the lifetimes: locals are destroyed in reverse order, so the digest
// goes before env and its contexts.
TEST_F(kit_context_test, ContextsFreedInOrderLeaveNothingAndNoViolation) {
  const int32_t libs = kit_test_live("lib_ctx");
  const int32_t crs = kit_test_live("cr_ctx");
  const int32_t objects = kit_test_live("object");
  const uint32_t violations = kit_test_lifetime_violations();
  {
    kit_env env;
    object_ptr digest = env.make(KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256);
    EXPECT_EQ(kit_test_live("lib_ctx"), libs + 1);
    EXPECT_EQ(kit_test_live("cr_ctx"), crs + 1);
    EXPECT_EQ(kit_test_live("object"), objects + 2);  // the digest and the context's default random object
  }
  EXPECT_EQ(kit_test_live("lib_ctx"), libs);
  EXPECT_EQ(kit_test_live("cr_ctx"), crs);
  EXPECT_EQ(kit_test_live("object"), objects);
  EXPECT_EQ(kit_test_lifetime_violations(), violations);
}

// Freeing a parent too early adds one violation but only gives up the caller's hold on it. The
// library context survives under the crypto context, which in turn is freed while the digest still
// uses it, and the digest must go on working. Freeing the digest then lets the library count fall
// back to its start.
TEST_F(kit_context_test, AContextFreedTooEarlyIsCountedAndStaysSafeUntilItsChildrenGo) {
  const uint32_t violations = kit_test_lifetime_violations();
  const int32_t libs = kit_test_live("lib_ctx");
  lib_ptr lib = make_lib(ZYL_get_general_resource_list());
  cr_ptr cr = make_cr(lib.get());
  // release() hands over the pointer, so lib does not free the context a second time at the end of
  // the test.
  kit_lib_ctx_free(lib.release());
  EXPECT_EQ(kit_test_lifetime_violations(), violations + 1);
  EXPECT_EQ(kit_test_live("lib_ctx"), libs + 1);  // still alive under the crypto context

  // The crypto context keeps working on it.
  kit_object* digest = nullptr;
  // A raw pointer is used because the digest has to be freed by hand, after its context and before
  // the final count.
  ASSERT_EQ(kit_cr_new(cr.get(), KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0, &digest), KIT_OK);
  kit_cr_ctx_free(cr.release());
  EXPECT_EQ(kit_test_lifetime_violations(), violations + 2);
  const uint8_t abc[] = {'a', 'b', 'c'};
  uint8_t out[20];
  uint32_t n = 0;
  EXPECT_EQ(kit_digest_init(digest), KIT_OK);
  EXPECT_EQ(kit_digest_update(digest, abc, 3), KIT_OK);
  EXPECT_EQ(kit_digest_final(digest, out, &n), KIT_OK);
  kit_cr_free(digest);
  EXPECT_EQ(kit_test_live("lib_ctx"), libs);
}

// Asking twice gives the same pointer rather than a new object, and the caller only borrows it:
// freeing it is refused with KIT_ERR_BAD_STATE.
TEST_F(kit_context_test, TheDefaultRandomObjectBelongsToItsContext) {
  kit_env env;
  kit_object* a = nullptr;
  kit_object* b = nullptr;
  ASSERT_EQ(kit_cr_ctx_get_info(env.cr.get(), KIT_CTX_INFO_RANDOM, &a), KIT_OK);
  ASSERT_EQ(kit_cr_ctx_get_info(env.cr.get(), KIT_CTX_INFO_RANDOM, &b), KIT_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(kit_cr_free(a), KIT_ERR_BAD_STATE);
  // b still holds the random object from above, so the null check that follows shows that an
  // unknown id clears the output.
  EXPECT_EQ(kit_cr_ctx_get_info(env.cr.get(), 1, &b), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(kit_cr_ctx_get_info(nullptr, KIT_CTX_INFO_RANDOM, &b), KIT_ERR_NULL_ARGUMENT);

  // Another context has another object, over the same generator.
  cr_ptr other = make_cr(env.lib.get());
  kit_object* c = nullptr;
  ASSERT_EQ(kit_cr_ctx_get_info(other.get(), KIT_CTX_INFO_RANDOM, &c), KIT_OK);
  EXPECT_NE(a, c);
}

// The ids used here exist in the toolkit but do not apply to the object given. They yield
// KIT_ERR_NOT_SUPPORTED, whereas a call meant for another kind of object yields
// KIT_ERR_WRONG_OBJECT.
TEST_F(kit_context_test, InfoCallsRefuseNullsUnknownIdsAndOtherKindsOfObject) {
  kit_env env;
  object_ptr cipher = env.make(KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CBC);
  object_ptr digest = env.make(KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1);
  uint32_t value = 0;
  const int32_t one = 1;
  EXPECT_EQ(kit_cr_get_info(cipher.get(), KIT_INFO_BLOCK_SIZE, nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cr_get_info(nullptr, KIT_INFO_BLOCK_SIZE, &value), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cr_set_info(cipher.get(), KIT_INFO_PADDING, nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cr_get_info(cipher.get(), KIT_INFO_ASYM_BLOCK_SIZE, &value), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_cr_set_info(digest.get(), KIT_INFO_PADDING, &one), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_cr_set_info(cipher.get(), KIT_INFO_DRBG_SELF_TEST, &one), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_digest_init(cipher.get()), KIT_ERR_WRONG_OBJECT);
  EXPECT_EQ(kit_keygen_init(digest.get()), KIT_ERR_WRONG_OBJECT);
  EXPECT_EQ(kit_random_seed(digest.get(), reinterpret_cast<const uint8_t*>("x"), 1), KIT_ERR_WRONG_OBJECT);
  EXPECT_STREQ(kit_result_text(KIT_ERR_UNKNOWN_NAME), "unknown name or no matching algorithm entry");
  EXPECT_STREQ(kit_result_text(12345), "unknown result");
}

}  // namespace
