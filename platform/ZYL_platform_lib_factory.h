// The factory of the platform library: a new event, mutex or thread manager
// for every request. It holds one reference to its parent from construction
// to destruction.
#pragma once
#include "ZYLi_instance.h"
#include "core/object/ZYL_factory.h"

class ZYL_platform_lib_factory : public ZYL_factory {
 public:
  // `parent` may be null; otherwise it receives one add_ref.
  explicit ZYL_platform_lib_factory(ZYLi_factory* parent);
  void add_ref() override { lib_counter_.add_ref(); }
  void release() override {
    if (lib_counter_.release()) delete this;
  }
  // The base's release_all; the parent stays held.
  void release_all() override;
  ZYLi_instance* get_interface(const char* interface_name, ZYLi_factory* owner) override;
  ~ZYL_platform_lib_factory() override;
  int32_t ref_count() override { return lib_counter_.ref_count(); }

 private:
  // Slots 0, 1 and 5 count here; the base part's counter stays at 1.
  ZYL_instance_impl lib_counter_;
  ZYLi_factory* parent_ = nullptr;
};

// Allocates and constructs one platform library factory; the caller receives
// its single reference.
ZYLi_factory* ZYL_create_platform_lib_factory(ZYLi_factory* parent);
