/*
 * Answers interface requests by name, asking the base factory first and then matching the two
 * interfaces added here. The cached check is shared by requests and release_all under check_lock_;
 * after a release_all, the next request for it builds another.
 */
#include "integrity/ZYL_integrity_lib_factory.h"

#include <utility>

#include "ZYLi_integrity.h"
#include "core/object/ZYL_string_utils.h"
#include "integrity/ZYL_fips_mode.h"
#include "integrity/ZYL_integrity_check.h"

ZYL_integrity_lib_factory::ZYL_integrity_lib_factory(ZYLi_factory* parent) : parent_(parent) {
  if (parent_) parent_->add_ref();
}

ZYL_integrity_lib_factory::~ZYL_integrity_lib_factory() {
  ZYL_integrity_lib_factory::release_all();
  if (ZYLi_factory* parent = std::exchange(parent_, nullptr)) parent->release();
}

void ZYL_integrity_lib_factory::release_all() {
  ZYL_factory::release_all();
  ZYL_integrity_check* cached = nullptr;
  {
    // Only the swap runs under the lock. The release follows it, so a destructor it may set off
    // never runs with check_lock_ held.
    std::lock_guard<std::mutex> lock(check_lock_);
    std::swap(cached, check_);
  }
  if (cached) cached->release();
}

ZYLi_instance* ZYL_integrity_lib_factory::get_interface(const char* interface_name, ZYLi_factory* owner) {
  if (!interface_name) return nullptr;
  if (ZYLi_instance* found = ZYL_factory::get_interface(interface_name, owner)) return found;
  // Neither object keeps an owner.
  const ZYL_lookup_name name(interface_name);
  if (ZYL_names_interface_ascii<ZYLi_integrity_check>(name)) {
    // Two first requests must not build two checks.
    std::lock_guard<std::mutex> lock(check_lock_);
    if (!check_) check_ = new ZYL_integrity_check();
    // This reference goes to the caller. The cache keeps its own, so a pointer handed out stays
    // valid after release_all.
    check_->add_ref();
    return static_cast<ZYLi_integrity_check*>(check_);
  }
  if (ZYL_names_interface_ascii<ZYLi_fips_mode>(name))
    return static_cast<ZYLi_fips_mode*>(new ZYL_fips_mode());
  return nullptr;
}

ZYLi_factory* ZYL_create_integrity_lib_factory(ZYLi_factory* parent) {
  return new ZYL_integrity_lib_factory(parent);
}
