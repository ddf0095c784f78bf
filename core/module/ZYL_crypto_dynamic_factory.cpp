#include "core/module/ZYL_crypto_dynamic_factory.h"

#include "ZYL_exception.h"
#include "ZYLi_crypto_disk_algs.h"
#include "ZYLi_rand_entropy.h"
#include "core/object/ZYL_string_utils.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "diskalgs/ZYL_crypto_disk_algs.h"
#include "entropy/ZYL_entropy_bull_mountain_fips.h"
#include "entropy/ZYL_rdrand32.h"
#include "entropy/ZYL_win32_crypto_entropy.h"
#include "integrity/ZYL_integrity_lib_factory.h"

ZYL_crypto_dynamic_factory::ZYL_crypto_dynamic_factory(ZYLi_factory* system_factory) {
  if (!system_factory)
    throw ZYL_initialization_exception("ZYL_crypto_dynamic_factory: null system_factory",
                                       ZYL_E_INITIALIZATION);
  if (ZYL_rdrand32::is_supported())
    entropy_ = new ZYL_entropy_bull_mountain_fips<ZYL_rdrand32>();
  else
    entropy_ = new ZYL_win32_crypto_entropy(system_factory);
  try {
    add_child(ZYL_create_crypto_lib_factory());
    // entropy_ is already set at this point, so a lookup of the entropy source through `this` can
    // succeed during the call.
    add_child(ZYL_create_integrity_lib_factory(this));
  } catch (...) {
    // The destructor does not run for a constructor that throws: stop the
    // collector and give the source back here.
    release_own();
    // The base part is complete by now, so its destructor still runs and releases a child that was
    // already added.
    throw;
  }
}

ZYL_crypto_dynamic_factory::~ZYL_crypto_dynamic_factory() { ZYL_crypto_dynamic_factory::release_all(); }

void ZYL_crypto_dynamic_factory::release_own() {
  if (entropy_) {
    // Lookups hand out references, so release() alone may leave the collector alive; it is stopped
    // explicitly first.
    if (auto* collector = dynamic_cast<ZYL_win32_crypto_entropy*>(entropy_)) collector->stop();
    entropy_->release();
    entropy_ = nullptr;
  }
}

void ZYL_crypto_dynamic_factory::release_all() {
  release_own();
  ZYL_factory::release_all();
  // Locked only after the children are gone: the mutex is not recursive, and a child's release
  // that asked this factory for the disk algorithms would block on it.
  std::lock_guard<std::mutex> lock(disk_algs_lock_);
  if (disk_algs_) {
    disk_algs_->release();
    disk_algs_ = nullptr;
  }
}

ZYLi_instance* ZYL_crypto_dynamic_factory::get_interface(const char* interface_name, ZYLi_factory* owner) {
  if (!owner) owner = this;
  if (ZYLi_instance* found = ZYL_factory::get_interface(interface_name, owner)) return found;
  if (!interface_name) return nullptr;
  const ZYL_lookup_name name(interface_name);
  if (ZYL_names_interface_ascii<ZYLi_rand_entropy>(name) || ZYL_names_interface_ascii<ZYLi_rand_entropy_fips>(name)) {
    if (!entropy_) return nullptr;
    entropy_->add_ref();
    return entropy_;
  }
  if (ZYL_names_interface_ascii<ZYLi_crypto_disk_algs>(name)) {
    // One object per factory; the lock keeps two first requests from
    // building two.
    std::lock_guard<std::mutex> lock(disk_algs_lock_);
    if (!disk_algs_) disk_algs_ = new ZYL_crypto_disk_algs(1);
    disk_algs_->add_ref();
    return disk_algs_;
  }
  return nullptr;
}
