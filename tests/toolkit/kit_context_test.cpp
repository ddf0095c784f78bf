// Library, crypto and key contexts: resource-list checks, the acceptance
// rule on lists of our own, lifetimes and the generic object calls.
#include <functional>

#include "tests/toolkit/kit_test_env.h"

namespace {

int release_calls = 0;
void counting_release() { ++release_calls; }
kit_result failing_init() { return 1; }
const void* wrong_getter() { return "something else"; }
const void* general_methods() { return ZYL_get_general_cr_methods(); }
const void* general_algorithms() { return ZYL_get_general_algorithm_list(); }
const kit_cr_method_table bad_table = {0x12345678u, 1u};
const void* bad_methods() { return &bad_table; }

kit_resource_entry library_row() { return {KIT_RESOURCE_LIBRARY, 0, 0, 0, nullptr, nullptr, kit_get_library_methods, nullptr}; }
kit_resource_entry rsa_row() {
  return {KIT_RESOURCE_PKEY_METHODS, 0, KIT_PKEY_TYPE_RSA, 0, kit_rsa_key_methods_init, nullptr, kit_get_rsa_key_methods,
          nullptr};
}
kit_resource_entry cr_row(kit_resource_getter_fn methods = general_methods,
                          kit_resource_getter_fn algorithms = general_algorithms) {
  return {KIT_RESOURCE_CR_METHODS, 0, 0, 0, nullptr, nullptr, methods, algorithms};
}
kit_resource_entry end_row(uint32_t flags = 1, kit_resource_release_fn release = nullptr) {
  return {KIT_RESOURCE_END, 0, 0, flags, nullptr, release, nullptr, nullptr};
}

class kit_context_test : public kit_test {};

TEST_F(kit_context_test, ResourceListsAreCheckedWhenTheLibraryContextIsMade) {
  kit_resource_entry bad_rsa = rsa_row();
  bad_rsa.sub_type = 7;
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
      {"key methods of another key type", {library_row(), bad_rsa, end_row()}, KIT_ERR_NOT_SUPPORTED},
      {"key-method initialiser fails", {library_row(), failing_rsa, end_row()}, KIT_ERR_FAILED},
  };
  for (const row& r : rows) {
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
  const kit_resource_entry bare[] = {library_row(), end_row()};
  const kit_resource_entry bad_methods_list[] = {library_row(), cr_row(bad_methods), end_row()};
  lib_ptr lib;
  kit_lib_ctx* l = nullptr;
  ASSERT_EQ(kit_lib_ctx_new(bare, 0, &l), KIT_OK);
  lib.reset(l);
  kit_cr_ctx* cr = nullptr;
  kit_pkey_ctx* keys = nullptr;
  EXPECT_EQ(kit_cr_ctx_new(lib.get(), 0, &cr), KIT_ERR_BAD_RESOURCE_LIST);
  EXPECT_EQ(kit_pkey_ctx_new(lib.get(), 0, KIT_PKEY_TYPE_RSA, &keys), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(cr, nullptr);
  EXPECT_EQ(keys, nullptr);

  ASSERT_EQ(kit_lib_ctx_new(bad_methods_list, 0, &l), KIT_OK);
  lib.reset(l);
  EXPECT_EQ(kit_cr_ctx_new(lib.get(), 0, &cr), KIT_ERR_BAD_RESOURCE_LIST);

  kit_env env;
  EXPECT_EQ(kit_pkey_ctx_new(env.lib.get(), 0, 5, &keys), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_cr_ctx_new(env.lib.get(), 2, &cr), KIT_ERR_BAD_PARAMETER);
}

TEST_F(kit_context_test, TheEndRecordsReleaseRunsOnceWhenTheContextIsFreed) {
  const kit_resource_entry list[] = {library_row(), end_row(1, counting_release)};
  const kit_resource_entry failing[] = {unknown_row_placeholder(), end_row(1, counting_release)};
  (void)failing;
  release_calls = 0;
  kit_lib_ctx* lib = nullptr;
  ASSERT_EQ(kit_lib_ctx_new(list, 0, &lib), KIT_OK);
  EXPECT_EQ(release_calls, 0);
  kit_lib_ctx_free(lib);
  EXPECT_EQ(release_calls, 1);
}

}  // namespace
