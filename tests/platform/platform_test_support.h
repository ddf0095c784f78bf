// Helpers shared by the platform tests: a runnable with a body of the
// test's choosing, checks of the module's exceptions, patient polling.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>

#include "ZYL_exception.h"
#include "ZYLi_platform.h"
#include "core/object/ZYL_instance_impl.h"
#include "support/timing.h"

class test_runnable final : public ZYLi_runnable {
 public:
  explicit test_runnable(std::function<uint32_t(ZYLi_thread_manager*)> body)
      : body_(std::move(body)) {}
  void add_ref() override { counter_.add_ref(); }
  void release() override {
    if (counter_.release()) delete this;
  }
  uint32_t run(ZYLi_thread_manager* manager) override {
    ++runs;
    return body_(manager);
  }
  int32_t ref_count() const { return counter_.ref_count(); }
  std::atomic<int> runs{0};

 private:
  ~test_runnable() = default;
  ZYL_instance_impl counter_;
  std::function<uint32_t(ZYLi_thread_manager*)> body_;
};

// Runs `call`, which must throw exactly `Expected` with `code` and the text
// "[0x<code>] <message>".
template <class Expected, class Call>
void expect_zyl_throw(Call call, uint32_t code, const char* message) {
  try {
    call();
    ADD_FAILURE() << "nothing thrown, expected: " << message;
  } catch (const ZYL_exception& e) {
    EXPECT_EQ(typeid(e), typeid(Expected)) << message;
    EXPECT_EQ(e.code(), code) << message;
    char text[600];
    std::snprintf(text, sizeof text, "[0x%08X] %s", code, message);
    EXPECT_STREQ(e.what(), text);
  }
}
