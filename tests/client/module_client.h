// Loads the built module the way a client does and keeps it loaded.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "ZYLi_instance.h"

using zyl_create_fn = ZYLi_factory* (*)();
using zyl_arm_fault_fn = int (*)(const char* kind, const char* operation, uint32_t count, uint32_t skip);

inline void* zyl_open_module(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) ADD_FAILURE() << dlerror();
  return handle;
}

// The top factory's count as the export returns it: the caller's
// reference and one for each child of the top that holds it (the platform
// and the integrity library factories).
constexpr int32_t zyl_expected_top_count = 3;

// The factory's slots past the interface, as the module lays them out.
// (Outside an anonymous namespace: the compiler must not assume it knows
// every class derived from it.)
class counted_factory : public ZYLi_factory {
 public:
  virtual ~counted_factory() = default;
  virtual int32_t ref_count() = 0;
};

__attribute__((no_sanitize("vptr"))) inline int32_t ref_count(ZYLi_factory* f) {
  return reinterpret_cast<counted_factory*>(f)->ref_count();
}

inline zyl_create_fn zyl_load_module() {
  static void* handle = zyl_open_module(ZYL_MODULE_PATH);
  return handle ? reinterpret_cast<zyl_create_fn>(dlsym(handle, "ZYL_create_interface_factory")) : nullptr;
}

#ifdef ZYL_TEST_MODULE_PATH
// The test build of the module (tlxqvf64_test.so): the same export, plus
// ZYL_test_arm_fault to break a self test before the export runs. Its error
// state is its own, apart from the shipped module's.
inline void* zyl_test_module_handle() {
  static void* handle = zyl_open_module(ZYL_TEST_MODULE_PATH);
  return handle;
}
inline zyl_create_fn zyl_load_test_module() {
  void* handle = zyl_test_module_handle();
  return handle ? reinterpret_cast<zyl_create_fn>(dlsym(handle, "ZYL_create_interface_factory")) : nullptr;
}
// Arms one fault in the test module; fails the test when it is not known.
inline void zyl_arm_test_fault(const char* kind, const char* operation = nullptr, uint32_t count = 1,
                               uint32_t skip = 0) {
  void* handle = zyl_test_module_handle();
  auto arm = handle ? reinterpret_cast<zyl_arm_fault_fn>(dlsym(handle, "ZYL_test_arm_fault")) : nullptr;
  ASSERT_NE(arm, nullptr);
  ASSERT_EQ(arm(kind, operation, count, skip), 1) << kind << " " << (operation ? operation : "");
}
#endif

// The top factory of a new tree; given back with release_all and release.
class module_tree {
 public:
  module_tree() : module_tree(zyl_load_module()) {}
  // A tree of the module whose export is `create` (null: no tree).
  explicit module_tree(zyl_create_fn create) {
    if (create) top_ = create();
  }
  ~module_tree() {
    if (top_) {
      top_->release_all();
      top_->release();
    }
  }
  module_tree(const module_tree&) = delete;
  module_tree& operator=(const module_tree&) = delete;
  ZYLi_factory* operator->() const { return top_; }
  ZYLi_factory* get() const { return top_; }

  template <class T>
  T* get_interface() const {
    ZYLi_instance* p = top_->get_interface(T::interface_name, nullptr);
    T* t = dynamic_cast<T*>(p);
    if (p && !t) p->release();
    return t;
  }

 private:
  ZYLi_factory* top_ = nullptr;
};

// A fixture whose tests share one tree of the shipped module: making a tree
// runs the power-up, an RSA-2048 generation among its tests.
class shared_tree_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tree_ = new module_tree(); }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(tree_->get(), nullptr); }
  static const module_tree& tree() { return *tree_; }

 private:
  static inline module_tree* tree_ = nullptr;
};
