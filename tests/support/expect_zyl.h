// Expecting a module exception: its class, its code and its whole text.
#pragma once
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "ZYL_exception.h"

// The text a ZYL_exception carries: "[0xCC000007] message".
inline std::string zyl_exception_text(uint32_t code, const std::string& message) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "[0x%08" PRIX32 "] ", code);
  return prefix + message;
}

// Runs `call` and expects it to throw an E (or a subclass) with the code
// and the message.
template <class E = ZYL_exception, class F>
void expect_zyl_exception(F&& call, uint32_t code, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const E& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(std::string(e.what()), zyl_exception_text(code, message));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception: " << e.what();
  }
}
