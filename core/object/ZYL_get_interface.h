// Looking an interface up by its name through a factory, with a run-time
// type check of the answer.
#pragma once
#include "ZYL_exception.h"
#include "ZYLi_instance.h"

// Null for every failure; never throws.
template <class T>
T* ZYL_get_interface(ZYLi_factory* factory) noexcept {
  if (!factory) return nullptr;
  try {
    ZYLi_instance* p = factory->get_interface(T::interface_name, nullptr);
    if (!p) return nullptr;
    T* t = dynamic_cast<T*>(p);
    if (!t) p->release();
    return t;
  } catch (...) {
    return nullptr;
  }
}

// Throws for every failure; exceptions of the lookup pass through.
template <class T>
T* ZYL_get_required_interface(ZYLi_factory* factory, const char* not_found_message) {
  if (!factory) throw ZYL_invalid_parameter_exception("factory is NULL", ZYL_E_INVALID_PARAMETER);
  ZYLi_instance* p = factory->get_interface(T::interface_name, nullptr);
  if (!p)
    throw ZYL_interface_not_found_exception(
        not_found_message ? not_found_message : "Can't find interface", ZYL_E_INTERFACE_NOT_FOUND);
  T* t = dynamic_cast<T*>(p);
  if (!t) {
    p->release();
    throw ZYL_initialization_exception("Factory returned a class of the wrong type",
                                       ZYL_E_INITIALIZATION);
  }
  return t;
}
