/*
 * Answers requests for an interface by name. The base factory is asked first, and only when it has
 * nothing is the name compared with the three interfaces built here, each match giving a new
 * object.
 */
#include "platform/ZYL_platform_lib_factory.h"

#include "ZYL_exception.h"
#include "ZYLi_platform.h"
#include "core/object/ZYL_string_utils.h"
#include "platform/ZYL_win32_event.h"
#include "platform/ZYL_win32_mutex.h"
#include "platform/ZYL_win32_thread_manager.h"

ZYL_platform_lib_factory::ZYL_platform_lib_factory(ZYLi_factory* parent) : parent_(parent) {
  if (parent_) parent_->add_ref();
}

// The base's objects are released while the parent is still held. parent_ is cleared before the
// release, so a call coming back during it finds no stale pointer.
ZYL_platform_lib_factory::~ZYL_platform_lib_factory() {
  ZYL_factory::release_all();
  if (parent_) {
    ZYLi_factory* parent = parent_;
    parent_ = nullptr;
    parent->release();
  }
}

void ZYL_platform_lib_factory::release_all() { ZYL_factory::release_all(); }

ZYLi_instance* ZYL_platform_lib_factory::get_interface(const char* interface_name,
                                                       ZYLi_factory* owner) {
  if (!interface_name) return nullptr;
  // Exceptions of the children pass to the caller.
  if (ZYLi_instance* found = ZYL_factory::get_interface(interface_name, owner)) return found;
  // The objects built here take no owner. Out of memory passes as bad_alloc.
  const ZYL_lookup_name name(interface_name);
  // Only a ZYL_exception from a constructor becomes null; other exceptions leave this method.
  try {
    if (ZYL_names_interface<ZYLi_event>(name)) return static_cast<ZYLi_event*>(new ZYL_win32_event());
    if (ZYL_names_interface<ZYLi_mutex>(name)) return static_cast<ZYLi_mutex*>(new ZYL_win32_mutex());
    if (ZYL_names_interface<ZYLi_thread_manager>(name))
      return static_cast<ZYLi_thread_manager*>(new ZYL_win32_thread_manager());
  } catch (const ZYL_exception&) {
    return nullptr;
  }
  // A name that matches none of the three gives null, as a null name does.
  return nullptr;
}

ZYLi_factory* ZYL_create_platform_lib_factory(ZYLi_factory* parent) {
  return new ZYL_platform_lib_factory(parent);
}
