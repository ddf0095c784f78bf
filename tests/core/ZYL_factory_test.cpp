/*
 * Tests how factories find, build and own objects by interface name. The first tests build trees
 * of probe_factory, which asks its children through the base class before it answers itself, and
 * count destroyed objects in static counters. The later ones drive the crypto library factory and
 * read ref_count to see who holds whom. An object handed out carries a reference that the caller
 * must release. A factory with children or a cached source is torn down with release_all and then
 * release, because those objects can hold references back to it.
 */
#include "core/object/ZYL_factory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "core/object/ZYL_get_interface.h"
#include "ZYLi_crypto_asym_encryptor.h"
#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_crypto_digest_gen.h"
#include "ZYLi_crypto_enc_data.h"
#include "ZYLi_crypto_pkcs5_hash_gen.h"
#include "ZYLi_crypto_pkcs8_to_binary_converter.h"
#include "ZYLi_crypto_self_tests.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "ZYLi_rand_source.h"
#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_crypto_lib_factory.h"

namespace {

// The smallest instance a factory can hand out. Its counter is shared by all probes, so a test
// sets it to 0 before counting.
class probe : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(probe);
  ZYL_INSTANCE_FORWARDERS
  virtual ~probe() { ++destroyed; }
  static inline int destroyed = 0;
  ZYL_instance_impl counter_;
};

// A factory that answers one name with a probe and remembers the owner.
class probe_factory : public ZYL_factory {
 public:
  // Keeps the pointer and makes no copy, so the name must outlive the factory; string literals and
  // interface_name constants do.
  explicit probe_factory(const char* answers) : answers_(answers) {}
  ZYLi_instance* get_interface(const char* name, ZYLi_factory* owner) override {
    // Children go first. When one of them answers, seen_owner stays as it was, which lets a test
    // tell which factory in the tree made the object.
    if (ZYLi_instance* found = ZYL_factory::get_interface(name, owner)) return found;
    seen_owner = owner;
    // The match is exact, case included. The new probe's first reference belongs to the caller.
    return std::strcmp(name, answers_) == 0 ? new probe() : nullptr;
  }
  ~probe_factory() override { ++destroyed; }
  ZYLi_factory* seen_owner = nullptr;
  static inline int destroyed = 0;

 private:
  const char* answers_;
};

TEST(factory_test, holds_at_most_100_children) {
  auto* top = new probe_factory("x");
  // A return of 1 means the parent has taken over the child's reference, so the test doesn't
  // release these children itself.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(top->add_child(new probe_factory("x")), 1);
  auto* extra = new probe_factory("x");
  EXPECT_EQ(top->add_child(extra), 0);
  extra->release();  // still the caller's
  // Reset after extra is gone and before release_all, so the count covers the 100 children alone.
  probe_factory::destroyed = 0;
  top->release_all();
  EXPECT_EQ(probe_factory::destroyed, 100);
  top->release();
}

TEST(factory_test, asks_children_depth_first_and_skips_null_slots) {
  auto* top = new probe_factory("none");
  auto* first = new probe_factory("class probe");
  auto* grandchild = new probe_factory("class probe");
  first->add_child(grandchild);
  // A null child is accepted and takes the slot before first; the lookup and release_all must both
  // step over it.
  EXPECT_EQ(top->add_child(nullptr), 1);
  top->add_child(first);

  probe* p = ZYL_get_interface<probe>(top);
  ASSERT_NE(p, nullptr);
  // The grandchild answered, with the factory that was asked as the owner.
  EXPECT_EQ(grandchild->seen_owner, top);
  // first answers the same name, so a null here proves that the search went down to its child
  // before first could answer.
  EXPECT_EQ(first->seen_owner, nullptr);
  p->release();

  auto* owner = new probe_factory("none");
  ZYLi_instance* q = top->get_interface("class probe", owner);
  ASSERT_NE(q, nullptr);
  // An owner named by the caller reaches the grandchild unchanged, instead of the factory that was
  // asked.
  EXPECT_EQ(grandchild->seen_owner, owner);
  q->release();
  // seen_owner is a plain pointer without a reference, so it must not be followed after this.
  owner->release();

  top->release_all();
  top->release_all();  // a second call finds nothing
  top->release();
}

TEST(factory_test, wrong_type_is_released_and_refused) {
  // This factory answers the buffer's name with a probe, so the lookup succeeds and the cast to
  // the requested type fails.
  auto* f = new probe_factory(ZYLi_buffer::interface_name);
  probe::destroyed = 0;
  EXPECT_EQ(ZYL_get_interface<ZYLi_buffer>(f), nullptr);
  // The helper has to release the object it refuses, since the caller gets no pointer to do it
  // with. The throwing variant below must do the same, which brings the count to 2.
  EXPECT_EQ(probe::destroyed, 1);
  try {
    ZYL_get_required_interface<ZYLi_buffer>(f, nullptr);
    ADD_FAILURE();
  } catch (const ZYL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] Factory returned a class of the wrong type");
  }
  EXPECT_EQ(probe::destroyed, 2);
  f->release();
}

TEST(factory_test, required_lookup_failures) {
  auto* f = new probe_factory("none");
  // A null factory has its own code and text. For a missing interface, a null message selects the
  // default text and any other message replaces it.
  struct row {
    ZYLi_factory* factory;
    const char* message;
    uint32_t code;
    const char* text;
  } rows[] = {
      {nullptr, nullptr, ZYL_E_INVALID_PARAMETER, "[0xCC000003] factory is NULL"},
      {f, nullptr, ZYL_E_INTERFACE_NOT_FOUND, "[0xCC00000A] Can't find interface"},
      {f, "Can't find ZYLi_mutex", ZYL_E_INTERFACE_NOT_FOUND, "[0xCC00000A] Can't find ZYLi_mutex"},
  };
  for (const auto& r : rows) {
    try {
      ZYL_get_required_interface<probe>(r.factory, r.message);
      ADD_FAILURE();
    } catch (const ZYL_exception& e) {
      EXPECT_EQ(e.code(), r.code);
      EXPECT_STREQ(e.what(), r.text);
    }
  }
  // The plain lookup returns null for a null factory, where the required one throws.
  EXPECT_EQ(ZYL_get_interface<probe>(nullptr), nullptr);
  f->release();
}

TEST(crypto_lib_factory_test, names_ignore_case_but_not_blanks) {
  ZYLi_factory* f = ZYL_create_crypto_lib_factory();
  for (const char* name : {"class ZYLi_buffer", "CLASS ZYLI_BUFFER", "Class zyli_Buffer"}) {
    ZYLi_instance* p = f->get_interface(name, nullptr);
    ASSERT_NE(dynamic_cast<ZYLi_buffer*>(p), nullptr) << name;
    p->release();
  }
  // The whole name must match: a trailing blank, a missing "class " prefix, an empty name and a
  // longer name that starts with a valid one all fail.
  for (const char* name : {"class ZYLi_buffer ", "ZYLi_buffer", "", "class ZYLi_buffer_and_more_text"})
    EXPECT_EQ(f->get_interface(name, nullptr), nullptr) << name;
  EXPECT_EQ(f->get_interface(nullptr, nullptr), nullptr);
  f->release_all();
  f->release();
}

TEST(crypto_lib_factory_test, platform_child_holds_its_parent) {
  auto* f = new ZYL_crypto_lib_factory();
  // Parent and child hold each other, so release alone would go from 2 to 1 and never destroy the
  // factory. release_all breaks the cycle first.
  EXPECT_EQ(f->ref_count(), 2);  // the creator's and the platform child's
  EXPECT_TRUE(f->fips_key_generation());
  f->release_all();
  EXPECT_EQ(f->ref_count(), 1);
  f->release();
}

TEST(crypto_lib_factory_test, random_source_is_cached_until_release_all) {
  auto* f = new ZYL_crypto_lib_factory();
  auto* a = ZYL_get_interface<ZYLi_rand_source>(f);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(f->ref_count(), 3);  // creator, platform child, the source's owner reference
  // The repeated lookup adds a second caller reference to the same source, hence the two releases
  // of a below.
  EXPECT_EQ(ZYL_get_interface<ZYLi_rand_source>(f), a);
  a->release();
  f->release_all();
  // The factory let go of the source; the caller's reference keeps it.
  EXPECT_EQ(f->ref_count(), 2);
  // This drops the last reference to the source, which then gives back its hold on the factory: 2
  // becomes 1.
  a->release();
  EXPECT_EQ(f->ref_count(), 1);
  auto* b = ZYL_get_interface<ZYLi_rand_source>(f);
  ASSERT_NE(b, nullptr);
  b->release();
  // The new source is cached and holds the factory again, so a second release_all is needed before
  // the final release can destroy it.
  f->release_all();
  f->release();
}

TEST(crypto_lib_factory_test, services_hold_the_factory_they_were_built_for) {
  auto* f = new ZYL_crypto_lib_factory();
  auto* owner = new ZYL_crypto_lib_factory();
  // The count already includes the owner's own platform child, so the checks below compare against
  // it instead of a fixed number.
  const int32_t before = owner->ref_count();
  ZYLi_instance* encryptor = f->get_interface(ZYLi_crypto_sym_encryptor::interface_name, owner);
  ZYLi_instance* record = f->get_interface(ZYLi_crypto_enc_data::interface_name, nullptr);
  ASSERT_NE(encryptor, nullptr);
  ASSERT_NE(record, nullptr);
  // The encryptor was asked of f but holds the named owner. The record was asked for with a null
  // owner and so holds f.
  EXPECT_EQ(owner->ref_count(), before + 1);
  EXPECT_EQ(f->ref_count(), 3);  // creator, platform child, record
  encryptor->release();
  record->release();
  EXPECT_EQ(owner->ref_count(), before);
  for (auto* x : {f, owner}) {
    x->release_all();
    x->release();
  }
}

TEST(crypto_lib_factory_test, each_request_builds_a_new_service) {
  auto* f = new ZYL_crypto_lib_factory();
  // Both encryptor names build the same class, a new object each time.
  auto* plain = ZYL_get_interface<ZYLi_crypto_asym_encryptor>(f);
  auto* var_pad = ZYL_get_interface<ZYLi_crypto_asym_encryptor_var_pad>(f);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(var_pad, nullptr);
  // Both pointers are brought to one type first, so that different addresses mean different
  // objects.
  EXPECT_NE(static_cast<ZYLi_crypto_asym_encryptor*>(var_pad), plain);
  EXPECT_NE(dynamic_cast<ZYLi_crypto_asym_encryptor_var_pad*>(plain), nullptr);
  // The second PBKDF2 name answers with the object's second interface.
  ZYLi_instance* second = f->get_interface(ZYLi_crypto_pkcs5_hash_gen2::interface_name, nullptr);
  ASSERT_NE(second, nullptr);
  auto* gen2 = dynamic_cast<ZYLi_crypto_pkcs5_hash_gen2*>(second);
  ASSERT_NE(gen2, nullptr);
  // An object with several interface bases can have several base addresses. The returned pointer
  // must be the one that belongs to the second interface.
  EXPECT_EQ(static_cast<ZYLi_instance*>(gen2), second);
  EXPECT_NE(dynamic_cast<ZYLi_crypto_pkcs5_hash_gen*>(second), nullptr);
  auto* gen = ZYL_get_interface<ZYLi_crypto_pkcs5_hash_gen>(f);
  ASSERT_NE(gen, nullptr);
  EXPECT_NE(dynamic_cast<ZYLi_crypto_pkcs5_hash_gen*>(gen2), gen);
  auto* a = ZYL_get_interface<ZYLi_crypto_pkcs8_to_binary_converter>(f);
  auto* b = ZYL_get_interface<ZYLi_crypto_pkcs8_to_binary_converter>(f);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  // The pointers have different types, so the list type is spelled out. second is left out because
  // it is the same reference as gen2.
  for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{plain, var_pad, gen2, gen, a, b}) p->release();
  f->release_all();
  EXPECT_EQ(f->ref_count(), 1);
  f->release();
}

// Both key-generator names build a new generator of the one class, owned
// by the request's factory; the self tests and digests are new each time.
TEST(crypto_lib_factory_test, key_generators_digests_and_self_tests_are_new_per_request) {
  auto* f = new ZYL_crypto_lib_factory();
  auto* a = ZYL_get_interface<ZYLi_crypto_asym_key_gen>(f);
  auto* b = ZYL_get_interface<ZYLi_crypto_asym_key_gen2>(f);
  ASSERT_TRUE(a && b);
  EXPECT_NE(static_cast<ZYLi_crypto_asym_key_gen*>(b), a);
  // typeid of the dereferenced pointers compares the classes of the objects themselves, not the
  // declared interfaces.
  EXPECT_EQ(typeid(*a), typeid(*b));
  EXPECT_NE(dynamic_cast<ZYLi_crypto_asym_key_gen2*>(a), nullptr);
  auto* d1 = ZYL_get_interface<ZYLi_crypto_digest_gen>(f);
  auto* d2 = ZYL_get_interface<ZYLi_crypto_digest_gen>(f);
  auto* t1 = ZYL_get_interface<ZYLi_crypto_self_tests>(f);
  auto* t2 = ZYL_get_interface<ZYLi_crypto_self_tests>(f);
  ASSERT_TRUE(d1 && d2 && t1 && t2);
  EXPECT_NE(d1, d2);
  EXPECT_NE(t1, t2);
  // Creator, platform child, the random source's owner reference, two key
  // generators and two digest generators; the self tests keep no owner.
  EXPECT_EQ(f->ref_count(), 7);
  for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{a, b, d1, d2, t1, t2}) p->release();
  // The releases above take the count from 7 to 3; this drops the platform child and the random
  // source, leaving the creator's 1.
  f->release_all();
  EXPECT_EQ(f->ref_count(), 1);
  f->release();
}

// The error state never clears: its own process.
TEST(crypto_lib_factory_test, error_state_refuses_guarded_services_only) {
  // In this style the child process runs the test binary afresh, instead of continuing from a fork
  // of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag is set in the child only, so other tests keep a working module. Failed expectations
  // in the child wouldn't reach the parent, so the results are gathered into booleans and returned
  // as exit code 0 or 1. The random source is requested before the flag is set because only a
  // cached one is still handed out afterwards.
  EXPECT_EXIT(
      {
        auto* f = new ZYL_crypto_lib_factory();
        auto* cached = ZYL_get_interface<ZYLi_rand_source>(f);
        module_error_flag = 1;
        auto* again = ZYL_get_interface<ZYLi_rand_source>(f);  // cached before: still handed out
        auto* encryptor = ZYL_get_interface<ZYLi_crypto_sym_encryptor>(f);
        auto* record = ZYL_get_interface<ZYLi_crypto_enc_data>(f);
        auto* buffer = ZYL_get_interface<ZYLi_buffer>(f);
        auto* converter = ZYL_get_interface<ZYLi_crypto_pkcs8_to_binary_converter>(f);
        auto* tests = ZYL_get_interface<ZYLi_crypto_self_tests>(f);
        const bool guarded = !ZYL_get_interface<ZYLi_crypto_asym_encryptor>(f) &&
                             !ZYL_get_interface<ZYLi_crypto_asym_encryptor_var_pad>(f) &&
                             !ZYL_get_interface<ZYLi_crypto_pkcs5_hash_gen>(f) &&
                             !ZYL_get_interface<ZYLi_crypto_pkcs5_hash_gen2>(f) &&
                             !ZYL_get_interface<ZYLi_crypto_asym_key_gen>(f) &&
                             !ZYL_get_interface<ZYLi_crypto_asym_key_gen2>(f) &&
                             !ZYL_get_interface<ZYLi_crypto_digest_gen>(f);
        const bool ok = cached && again == cached && !encryptor && record && buffer && converter && tests && guarded;
        for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{cached, again, record, buffer, converter, tests})
          if (p) p->release();
        f->release_all();
        // A new random source can't be built any more.
        const bool refused = ZYL_get_interface<ZYLi_rand_source>(f) == nullptr;
        f->release();
        std::exit(ok && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
