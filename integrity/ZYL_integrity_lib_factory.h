// The factory of the integrity library: one shared integrity check per
// factory, and a new FIPS mode object for every request. It holds one
// reference to its parent from construction to destruction.
#pragma once
#include <mutex>

#include "ZYLi_instance.h"
#include "core/object/ZYL_factory.h"

class ZYL_integrity_check;

class ZYL_integrity_lib_factory : public ZYL_factory {
 public:
  // `parent` may be null; otherwise it receives one add_ref.
  explicit ZYL_integrity_lib_factory(ZYLi_factory* parent);
  // The base's release_all, then the shared check is given back; the
  // parent stays held.
  void release_all() override;
  // Allocation failures pass to the caller as std::bad_alloc.
  ZYLi_instance* get_interface(const char* interface_name, ZYLi_factory* owner) override;
  ~ZYL_integrity_lib_factory() override;

 private:
  ZYLi_factory* parent_ = nullptr;
  ZYL_integrity_check* check_ = nullptr;  // built on first request, one reference held
  std::mutex check_lock_;
};

// Allocates and constructs one integrity library factory; the caller
// receives its single reference.
ZYLi_factory* ZYL_create_integrity_lib_factory(ZYLi_factory* parent);
