// Shared pieces of the toolkit tests: owning pointers for toolkit objects
// and an environment of one library, crypto and key context.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/ZYL_kit_config.h"
#include "toolkit/kit.h"

template <typename T, kit_result (*Free)(T*)>
struct kit_deleter {
  void operator()(T* p) const { Free(p); }
};
using lib_ptr = std::unique_ptr<kit_lib_ctx, kit_deleter<kit_lib_ctx, kit_lib_ctx_free>>;
using cr_ptr = std::unique_ptr<kit_cr_ctx, kit_deleter<kit_cr_ctx, kit_cr_ctx_free>>;
using pkey_ctx_ptr = std::unique_ptr<kit_pkey_ctx, kit_deleter<kit_pkey_ctx, kit_pkey_ctx_free>>;
using object_ptr = std::unique_ptr<kit_object, kit_deleter<kit_object, kit_cr_free>>;
using skey_ptr = std::unique_ptr<kit_skey, kit_deleter<kit_skey, kit_skey_free>>;
using pkey_ptr = std::unique_ptr<kit_pkey, kit_deleter<kit_pkey, kit_pkey_free>>;
using bio_ptr = std::unique_ptr<kit_bio, kit_deleter<kit_bio, kit_bio_free>>;

using bytes = std::vector<uint8_t>;

inline bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// A library context over a resource list, a crypto context and an RSA key
// context on it; members are freed in the reverse order.
struct kit_env {
  lib_ptr lib;
  cr_ptr cr;
  pkey_ctx_ptr keys;

  explicit kit_env(const kit_resource_entry* list = ZYL_get_general_resource_list()) {
    kit_lib_ctx* l = nullptr;
    kit_cr_ctx* c = nullptr;
    kit_pkey_ctx* k = nullptr;
    EXPECT_EQ(kit_lib_ctx_new(list, 0, &l), KIT_OK);
    lib.reset(l);
    EXPECT_EQ(kit_cr_ctx_new(l, 0, &c), KIT_OK);
    cr.reset(c);
    EXPECT_EQ(kit_pkey_ctx_new(l, 0, KIT_PKEY_TYPE_RSA, &k), KIT_OK);
    keys.reset(k);
  }

  object_ptr make(uint32_t type, int32_t algorithm, uint32_t flags = 0) const {
    kit_object* o = nullptr;
    EXPECT_EQ(kit_cr_new(cr.get(), type, algorithm, flags, &o), KIT_OK) << "type " << type << " alg " << algorithm;
    return object_ptr(o);
  }
  skey_ptr secret(const bytes& key) const {
    kit_skey* s = nullptr;
    const kit_item item{static_cast<uint32_t>(key.size()), key.data()};
    EXPECT_EQ(kit_skey_new(lib.get(), KIT_SKEY_TYPE_BYTES, &item, &s), KIT_OK);
    return skey_ptr(s);
  }
};

// Clears the fault seam before and after each test.
class kit_test : public ::testing::Test {
 protected:
  void SetUp() override { kit_test_clear(); }
  void TearDown() override { kit_test_clear(); }
};
