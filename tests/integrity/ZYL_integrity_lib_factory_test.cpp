// The integrity library factory: its two names, the shared check, the FIPS
// mode objects, its children and the reference it holds on its parent.
#include "integrity/ZYL_integrity_lib_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ZYLi_integrity.h"
#include "core/object/ZYL_get_interface.h"
#include "integrity/ZYL_fips_mode.h"
#include "integrity/ZYL_integrity_check.h"

namespace {

// The count is read from the concrete classes, so each one is tried in turn. A null pointer or an
// object of another class gives -1, which can't be mistaken for a real count.
int32_t count_of(ZYLi_instance* p) {
  if (auto* c = dynamic_cast<ZYL_integrity_check*>(p)) return c->ref_count();
  if (auto* m = dynamic_cast<ZYL_fips_mode*>(p)) return m->ref_count();
  if (auto* f = dynamic_cast<ZYL_factory*>(p)) return f->ref_count();
  return -1;
}

class integrity_lib_factory_test : public ::testing::Test {
 protected:
  // The parent count of 2 is its own reference and the factory's. release_all must leave the
  // latter alone; it goes only when the factory's last reference does. A test that kept an extra
  // reference to the factory would therefore fail here.
  void TearDown() override {
    factory_->release_all();
    EXPECT_EQ(parent_.ref_count(), 2) << "the factory still holds its parent";
    factory_->release();
    EXPECT_EQ(parent_.ref_count(), 1);
  }
  ZYLi_instance* ask(const char* name) { return factory_->get_interface(name, nullptr); }

  // Must stay declared before factory_, whose initializer already uses its address.
  ZYL_factory parent_;
  ZYLi_factory* factory_ = ZYL_create_integrity_lib_factory(&parent_);
};

TEST_F(integrity_lib_factory_test, one_shared_check_whatever_the_letter_case) {
  ZYLi_instance* a = ask("class ZYLi_integrity_check");
  ZYLi_instance* b = ask("CLASS ZYLI_INTEGRITY_CHECK");
  ASSERT_NE(dynamic_cast<ZYLi_integrity_check*>(a), nullptr);
  EXPECT_EQ(a, b);
  // Two requests and the factory's own hold make 3. Releasing b leaves 2, and release_all then
  // leaves only the one held through a.
  EXPECT_EQ(count_of(a), 3) << "the factory's reference and one per requester";
  b->release();
  // After release_all a request builds a new check; the old one lives on
  // with its holder.
  factory_->release_all();
  EXPECT_EQ(count_of(a), 1);
  ZYLi_instance* c = ask("class ZYLi_integrity_check");
  // The old check is still held through a, so the new one can't have been given the same address.
  EXPECT_NE(c, a);
  EXPECT_EQ(dynamic_cast<ZYLi_integrity_check*>(a)->self_test(), 1);
  a->release();
  c->release();
}

TEST_F(integrity_lib_factory_test, a_new_fips_mode_object_for_every_request) {
  auto* a = ZYL_get_interface<ZYLi_fips_mode>(factory_);
  auto* b = ZYL_get_interface<ZYLi_fips_mode>(factory_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // A count of 1 means that the factory keeps no reference of its own, unlike with the shared
  // check.
  EXPECT_EQ(count_of(a), 1);
  EXPECT_EQ(a->is_fips_mode(), 1);
  EXPECT_EQ(b->is_fips_mode(), 1);
  a->release();
  b->release();
}

TEST_F(integrity_lib_factory_test, other_names_give_null) {
  // Apart from letter case the whole name has to match: one letter missing, a trailing space, an
  // extra letter and a missing "class " are each refused.
  for (const char* name : {"class ZYLi_integrity_chec", "class ZYLi_integrity_check ", "class ZYLi_fips_modes",
                           "ZYLi_fips_mode", "", "class ZYLi_buffer"})
    EXPECT_EQ(ask(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(ask(nullptr), nullptr);
}

// A child that answers the check's name comes first.
class answering_child : public ZYL_factory {
 public:
  ZYLi_instance* get_interface(const char* name, ZYLi_factory* owner) override {
    // Recorded before the name is looked at, because the test also reads it after a request that
    // this child declines.
    last_owner = owner;
    if (std::string(name) != ZYLi_integrity_check::interface_name) return nullptr;
    // An object of the wrong type on purpose: the test can tell from it that the child answered
    // and not the factory.
    auto* m = new ZYL_fips_mode();
    return static_cast<ZYLi_fips_mode*>(m);
  }
  ZYLi_factory* last_owner = nullptr;
};

TEST_F(integrity_lib_factory_test, children_are_asked_first) {
  auto* child = new answering_child();
  ASSERT_EQ(static_cast<ZYL_factory*>(factory_)->add_child(child), 1);
  ZYLi_instance* p = ask("class ZYLi_integrity_check");
  EXPECT_NE(dynamic_cast<ZYL_fips_mode*>(p), nullptr);
  // Asked without an owner, the factory passes itself on to the child; an owner that is given, as
  // below, is passed on unchanged.
  EXPECT_EQ(child->last_owner, factory_);
  p->release();
  ZYL_factory owner;
  // The child returns null for this name, so the factory goes on to answer it itself.
  ZYLi_instance* mode = factory_->get_interface("class ZYLi_fips_mode", &owner);
  EXPECT_NE(mode, nullptr);
  EXPECT_EQ(child->last_owner, &owner);
  if (mode) mode->release();
}

TEST_F(integrity_lib_factory_test, first_requests_at_once_share_one_check) {
  constexpr int threads = 8;
  std::vector<ZYLi_instance*> got(threads);
  std::vector<std::thread> pool;
  // Each thread writes only its own element, and the joins come before the results are read, so
  // the vector needs no lock.
  for (int i = 0; i < threads; ++i) pool.emplace_back([&, i] { got[i] = ask("class ZYLi_integrity_check"); });
  for (auto& t : pool) t.join();
  for (ZYLi_instance* p : got) EXPECT_EQ(p, got[0]);
  // Eight requesters and the factory give 9. A second check built in a race would split the count
  // or the pointers.
  EXPECT_EQ(count_of(got[0]), threads + 1);
  for (ZYLi_instance* p : got) p->release();
}

TEST(integrity_lib_factory_null_parent_test, holds_and_releases_nothing_for_it) {
  ZYLi_factory* f = ZYL_create_integrity_lib_factory(nullptr);
  EXPECT_EQ(count_of(f), 1);
  ZYLi_instance* check = f->get_interface("class ZYLi_integrity_check", nullptr);
  ASSERT_NE(check, nullptr);
  f->release_all();
  f->release();
  check->release();  // outlived its factory
}

}  // namespace
