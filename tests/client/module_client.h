// Loads the built module the way a client does and keeps it loaded.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ZYLi_instance.h"

using zyl_create_fn = ZYLi_factory* (*)();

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
  static void* handle = dlopen(ZYL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    ADD_FAILURE() << dlerror();
    return nullptr;
  }
  return reinterpret_cast<zyl_create_fn>(dlsym(handle, "ZYL_create_interface_factory"));
}

// The top factory of a new tree; given back with release_all and release.
class module_tree {
 public:
  module_tree() {
    if (zyl_create_fn create = zyl_load_module()) top_ = create();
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
