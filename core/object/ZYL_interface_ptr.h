// Holds one interface reference and gives it back when destroyed; taking a
// pointer takes over the reference it carries.
#pragma once
#include <utility>

// Owns at most one reference and releases it on destruction or replacement. Construction and
// reset() take over the caller's reference without adding one, and null is accepted. Moving
// empties the source, so a reference is released once. detach() passes the reference to the
// caller, while get() only lends the pointer.
template <class T>
class ZYL_interface_ptr {
 public:
  ZYL_interface_ptr() noexcept = default;
  explicit ZYL_interface_ptr(T* p) noexcept : held_(p) {}
  ZYL_interface_ptr(ZYL_interface_ptr&& o) noexcept : held_(std::exchange(o.held_, nullptr)) {}
  ZYL_interface_ptr& operator=(ZYL_interface_ptr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.held_, nullptr));
    return *this;
  }
  ZYL_interface_ptr(const ZYL_interface_ptr&) = delete;
  ZYL_interface_ptr& operator=(const ZYL_interface_ptr&) = delete;
  virtual ~ZYL_interface_ptr() { reset(); }

  void reset(T* p = nullptr) noexcept {
    // The new pointer is in place before the old one is released, so code run by that release no
    // longer finds the old pointer here.
    T* old = std::exchange(held_, p);
    if (old) old->release();
  }
  T* detach() noexcept { return std::exchange(held_, nullptr); }
  T* get() const noexcept { return held_; }
  T* operator->() const noexcept { return held_; }
  explicit operator bool() const noexcept { return held_ != nullptr; }

 private:
  T* held_ = nullptr;
};
