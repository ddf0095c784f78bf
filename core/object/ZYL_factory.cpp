/*
 * Keeps the child factories in a fixed array, passes lookups on to them in order, and takes them
 * down in the same order. Each stored child carries one reference, given back by release_all().
 */
#include "core/object/ZYL_factory.h"

ZYL_factory::ZYL_factory() noexcept : children_{} {}

// The qualified name states which version runs: a derived part is already gone here.
ZYL_factory::~ZYL_factory() { ZYL_factory::release_all(); }

void ZYL_factory::add_ref() { counter_.add_ref(); }

void ZYL_factory::release() {
  if (counter_.release()) delete this;
}

int32_t ZYL_factory::ref_count() { return counter_.ref_count(); }

void ZYL_factory::release_all() {
  // child_count_ is read afresh for every slot: a child's release may reach
  // back into this factory.
  for (uint32_t i = 0; i < child_count_; ++i) {
    ZYLi_factory* child = children_[i];
    if (!child) continue;
    // Empties the child's own subtree even if someone else still holds a reference to the child.
    child->release_all();
    child->release();
    children_[i] = nullptr;
  }
  child_count_ = 0;
}

ZYLi_instance* ZYL_factory::get_interface(const char* interface_name, ZYLi_factory* owner) {
  // The factory where the lookup began becomes the owner and is passed down unchanged through each
  // level.
  if (!owner) owner = this;
  for (uint32_t i = 0; i < child_count_; ++i) {
    if (!children_[i]) continue;
    if (ZYLi_instance* found = children_[i]->get_interface(interface_name, owner)) return found;
  }
  return nullptr;
}

int ZYL_factory::add_child(ZYLi_factory* child) {
  if (child_count_ >= max_children) return 0;
  children_[child_count_++] = child;
  return 1;
}
