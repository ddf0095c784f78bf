// The factory base: up to 100 children, asked depth first in insertion order
// before a derived factory compares the name with its own names.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_factory : public ZYLi_factory {
 public:
  static constexpr uint32_t max_children = 100;

  ZYL_factory() noexcept;
  void add_ref() override;
  void release() override;
  void release_all() override;
  // Asks the children only; the base knows no names of its own.
  ZYLi_instance* get_interface(const char* interface_name, ZYLi_factory* owner) override;
  virtual ~ZYL_factory();
  virtual int32_t ref_count();
  // 1 when stored (the child's reference passes to this factory); 0 when
  // full, and the caller keeps the reference.
  virtual int add_child(ZYLi_factory* child);

  ZYL_factory(const ZYL_factory&) = delete;
  ZYL_factory& operator=(const ZYL_factory&) = delete;

 protected:
  ZYL_instance_impl counter_;
  ZYLi_factory* children_[max_children];
  uint32_t child_count_ = 0;
};
