/*
 * Exercises the platform factory by asking it for objects by name and checking which concrete
 * class comes back, with how many references and to whom they belong. The first test covers the
 * names and the typed lookups, the next two the references between a factory and its parent, and
 * the last the precedence of children. Objects are handed out with one reference that the test
 * must release, and a factory given a parent holds a reference on it until it is destroyed.
 */
#include "platform/ZYL_platform_lib_factory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ZYLi_platform.h"
#include "core/object/ZYL_factory.h"
#include "core/object/ZYL_get_interface.h"
#include "platform/ZYL_win32_event.h"
#include "platform/ZYL_win32_mutex.h"
#include "platform/ZYL_win32_thread_manager.h"

namespace {

// The cast to the concrete class shows which implementation was built, and a count of 1 that the
// caller holds the sole reference. The count is read before the release, which may delete the
// object. A null answer casts to null and yields false.
template <class Impl>
bool builds(ZYLi_factory* f, const char* name) {
  ZYLi_instance* p = f->get_interface(name, nullptr);
  Impl* impl = dynamic_cast<Impl*>(p);
  const bool ok = impl && impl->ref_count() == 1;
  if (p) p->release();
  return ok;
}

TEST(platform_lib_factory_test, answers_its_three_names_in_any_case) {
  ZYLi_factory* f = ZYL_create_platform_lib_factory(nullptr);
  for (const char* name : {"class ZYLi_event", "CLASS ZYLI_EVENT", "class zyli_event"})
    EXPECT_TRUE(builds<ZYL_win32_event>(f, name)) << name;
  for (const char* name : {"class ZYLi_mutex", "CLASS ZYLI_MUTEX", "class zyli_mutex"})
    EXPECT_TRUE(builds<ZYL_win32_mutex>(f, name)) << name;
  for (const char* name :
       {"class ZYLi_thread_manager", "CLASS ZYLI_THREAD_MANAGER", "class zyli_thread_manager"})
    EXPECT_TRUE(builds<ZYL_win32_thread_manager>(f, name)) << name;
  // Only case may differ: a missing "class " prefix or one trailing space is enough for a null
  // answer.
  for (const char* name : {"ZYLi_mutex", "class ZYLi_mutex ", "class ZYLi_thread", "class ZYLi_runnable",
                           "class ZYLi_crypto_digest_gen", "class ZYLi_buffer", ""})
    EXPECT_EQ(f->get_interface(name, nullptr), nullptr) << name;
  EXPECT_EQ(f->get_interface(nullptr, nullptr), nullptr);

  // Through the typed lookups, as the module's users ask.
  ZYLi_mutex* m = ZYL_get_required_interface<ZYLi_mutex>(f, "Can't find ZYLi_mutex");
  ZYLi_mutex* m2 = ZYL_get_interface<ZYLi_mutex>(f);
  ASSERT_TRUE(m && m2);
  EXPECT_NE(m, m2);  // a new object per request
  m->lock(0);
  // The attempt needs a second thread, because the owner may lock its own mutex again. That m2 can
  // be locked there while m is held shows the two share no state.
  std::thread([&] { EXPECT_ANY_THROW(m->lock(0)); m2->lock(0); m2->unlock(); }).join();
  m->unlock();
  m->release();
  m2->release();
  f->release();
}

// A parent that counts the references it is given.
TEST(platform_lib_factory_test, holds_its_parent_until_destroyed) {
  auto* parent = new ZYL_factory();
  ZYLi_factory* f = ZYL_create_platform_lib_factory(parent);
  EXPECT_EQ(parent->ref_count(), 2);
  EXPECT_EQ(static_cast<ZYL_platform_lib_factory*>(f)->ref_count(), 1);
  f->add_ref();
  EXPECT_EQ(static_cast<ZYL_platform_lib_factory*>(f)->ref_count(), 2);
  f->release();
  f->release_all();  // keeps the parent
  EXPECT_EQ(parent->ref_count(), 2);
  // Objects outlive the factory.
  ZYLi_thread_manager* tm = ZYL_get_interface<ZYLi_thread_manager>(f);
  ASSERT_NE(tm, nullptr);
  f->release();
  EXPECT_EQ(parent->ref_count(), 1);
  tm->sleep(1);
  tm->release();
  parent->release();
}

TEST(platform_lib_factory_test, parent_release_all_destroys_it) {
  auto* parent = new ZYL_factory();
  parent->add_child(ZYL_create_platform_lib_factory(parent));
  EXPECT_EQ(parent->ref_count(), 2);
  ZYLi_event* e = ZYL_get_interface<ZYLi_event>(parent);  // reached through the child
  ASSERT_NE(e, nullptr);
  e->release();
  // Parent and child hold each other here, so releasing the parent alone would never free either.
  // Dropping the children destroys the platform factory, which gives back the second reference.
  parent->release_all();
  EXPECT_EQ(parent->ref_count(), 1);
  parent->release();
}

// A child that answers one name itself and throws for another.
class answering_child : public ZYL_factory {
 public:
  ZYLi_instance* get_interface(const char* name, ZYLi_factory* owner) override {
    last_owner = owner;
    // An event under the mutex name is deliberate: the factory itself would build a mutex, so the
    // type tells who answered.
    if (std::string(name) == "class ZYLi_mutex") return new ZYL_win32_event();
    if (std::string(name) == "class ZYLi_event") throw std::runtime_error("child failed");
    return nullptr;
  }
  ZYLi_factory* last_owner = nullptr;
};

TEST(platform_lib_factory_test, asks_its_children_first) {
  ZYLi_factory* f = ZYL_create_platform_lib_factory(nullptr);
  auto* child = new answering_child();
  static_cast<ZYL_platform_lib_factory*>(f)->add_child(child);
  ZYLi_instance* p = f->get_interface("class ZYLi_mutex", nullptr);
  EXPECT_NE(dynamic_cast<ZYL_win32_event*>(p), nullptr);
  // With a null owner the child is told the asked factory; below, an owner that is given reaches
  // it unchanged.
  EXPECT_EQ(child->last_owner, f);
  p->release();
  // The typed lookup turns the wrong type into null.
  EXPECT_EQ(ZYL_get_interface<ZYLi_mutex>(f), nullptr);
  auto* owner = reinterpret_cast<ZYLi_factory*>(0x1000);
  p = f->get_interface("class ZYLi_thread_manager", owner);
  EXPECT_EQ(child->last_owner, owner);
  ASSERT_NE(p, nullptr);
  p->release();
  // A child's exception passes through; the factory does not fall back on its own event.
  EXPECT_THROW(f->get_interface("class ZYLi_event", nullptr), std::runtime_error);
  f->release_all();
  f->release();
}

}  // namespace
