// Loading the shipped module as a client does, for the benchmarks that
// measure it through its export.
#pragma once
#include <dlfcn.h>

#include "ZYLi_instance.h"

// The module's export, or null when it can't be loaded.
inline ZYLi_factory* (*zyl_bench_module_export())() {
  void* module = dlopen(ZYL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  return module ? reinterpret_cast<ZYLi_factory* (*)()>(dlsym(module, "ZYL_create_interface_factory")) : nullptr;
}

// One new reference to the interface the tree answers for T, or null.
template <class T>
T* zyl_bench_get(ZYLi_factory* top) {
  ZYLi_instance* p = top->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  if (p && !t) p->release();
  return t;
}
