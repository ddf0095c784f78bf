// The module's exception family. Every failure reached through an interface
// is thrown as one of these, by value; catch by reference as the subclass,
// as ZYL_exception or as std::exception.
#pragma once
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "ZYL_error_codes.h"
#include "ZYL_types.h"

class ZYL_VISIBLE ZYL_exception : public std::exception {
 public:
  ZYL_exception(const char* message, uint32_t code) noexcept : code_(code) {
    std::snprintf(text_, sizeof text_ - 1, "[0x%08" PRIX32 "] %s", code,
                  message ? message : "");
    text_[sizeof text_ - 1] = '\0';
  }
  const char* what() const noexcept override { return text_; }
  virtual uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
  char text_[512];
};

#define ZYL_DEFINE_EXCEPTION(name)                                          \
  class ZYL_VISIBLE name : public ZYL_exception {                           \
   public:                                                                  \
    name(const char* message, uint32_t code) noexcept                       \
        : ZYL_exception(message, code) {}                                   \
  }

ZYL_DEFINE_EXCEPTION(ZYL_initialization_exception);       // 0xcc000007
ZYL_DEFINE_EXCEPTION(ZYL_out_of_memory_exception);        // 0xcc000004
ZYL_DEFINE_EXCEPTION(ZYL_invalid_parameter_exception);    // 0xcc000003
ZYL_DEFINE_EXCEPTION(ZYL_interface_not_found_exception);  // 0xcc00000a
ZYL_DEFINE_EXCEPTION(ZYL_thread_exception);               // 0xcc000000
ZYL_DEFINE_EXCEPTION(ZYL_event_exception);                // 0xcc000002
ZYL_DEFINE_EXCEPTION(ZYL_crypto_random_gen_exception);    // 0xcc060005, 0xcc060006
ZYL_DEFINE_EXCEPTION(ZYL_crypto_invalid_key_exception);   // 0xcc060002
ZYL_DEFINE_EXCEPTION(ZYL_crypto_encryption_exception);    // 0xcc060003
ZYL_DEFINE_EXCEPTION(ZYL_crypto_decryption_exception);    // 0xcc060004
ZYL_DEFINE_EXCEPTION(ZYL_crypto_key_gen_exception);       // 0xcc060001

#undef ZYL_DEFINE_EXCEPTION
