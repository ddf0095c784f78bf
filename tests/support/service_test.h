// Pieces the crypto service tests share, in-process and through the
// module alike: buffers from a factory, a held interface reference, and
// the check of a thrown exception's code and message. Header only.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"

using bytes = std::vector<uint8_t>;

// One interface of type T from a factory (null when not answered).
template <class T>
T* service_of(ZYLi_factory* factory) {
  ZYLi_instance* p = factory->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  if (p && !t) p->release();
  return t;
}

// One reference, given back at the end of the scope.
template <class T>
class held {
 public:
  explicit held(T* p = nullptr) : p_(p) {}
  ~held() {
    if (p_) p_->release();
  }
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_;
};

// Buffers made by one factory, released with the holder.
class test_buffers {
 public:
  explicit test_buffers(ZYLi_factory* factory) : factory_(factory) {}
  ~test_buffers() {
    for (ZYLi_buffer* b : held_) b->release();
  }
  test_buffers(const test_buffers&) = delete;
  test_buffers& operator=(const test_buffers&) = delete;

  // A buffer holding `content`; for empty content one that never had storage.
  ZYLi_buffer* operator()(const bytes& content = {}) {
    ZYLi_buffer* b = service_of<ZYLi_buffer>(factory_);
    EXPECT_NE(b, nullptr);
    held_.push_back(b);
    if (!content.empty()) b->assign_bytes(content.data(), static_cast<uint32_t>(content.size()));
    return b;
  }
  // An empty buffer that has storage.
  ZYLi_buffer* empty_with_storage() {
    ZYLi_buffer* b = (*this)();
    b->set_length(16, 0);
    b->set_length(0, 0);
    return b;
  }

 private:
  ZYLi_factory* factory_;
  std::vector<ZYLi_buffer*> held_;
};

inline bytes content_of(ZYLi_buffer* b) { return b->data() ? bytes(b->data(), b->data() + b->length()) : bytes{}; }

// The message of a module exception, without its "[0x........] " prefix.
inline std::string message_of(const ZYL_exception& e) { return std::string(e.what()).substr(13); }

// `call` must throw a module exception with this code and message.
template <class F>
void expect_zyl_failure(F&& call, uint32_t code, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const ZYL_exception& e) {
    EXPECT_EQ(e.code(), code) << message;
    EXPECT_EQ(message_of(e), message);
  }
}

// True when `call` is refused for the module's error state (0xcc000009).
template <class F>
bool refused_for_error_state(F&& call) {
  try {
    call();
  } catch (const ZYL_exception& e) {
    return e.code() == ZYL_E_ERROR_STATE &&
           message_of(e) == "Cryptographic module is in an error state and cannot be accessed";
  }
  return false;
}
