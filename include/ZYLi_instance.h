// The root of every interface and the factory interface.
//
// Interfaces declare their operations in slot order and no destructor:
// objects are destroyed only through release().
#pragma once
#include "ZYL_types.h"

class ZYL_VISIBLE ZYLi_instance {
 public:
  virtual void add_ref() = 0;
  virtual void release() = 0;
};

class ZYL_VISIBLE ZYLi_factory : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_factory);
  // Gives back every child; call once before the last release().
  virtual void release_all() = 0;
  // One new reference for the caller, or null. A null owner means this
  // factory; the owner is passed unchanged to every object built.
  virtual ZYLi_instance* get_interface(const char* interface_name, ZYLi_factory* owner) = 0;
};

// The module's only export.
extern "C" ZYL_VISIBLE ZYLi_factory* ZYL_create_interface_factory();
