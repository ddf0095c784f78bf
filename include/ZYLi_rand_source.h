// The module's random source: an SP 800-90A HMAC-DRBG over SHA-256, fed
// from the module's own entropy source before every request.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"

class ZYL_VISIBLE ZYLi_rand_source : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_rand_source);
  // Fills buffer with length random bytes (1 to 65536); 0 on success,
  // otherwise it throws. Note the argument order: length first.
  virtual int32_t get_random(uint32_t length, uint8_t* buffer) = 0;
  // Offers caller material; reports nothing but the error state.
  virtual void seed(const uint8_t* buffer, uint32_t length) = 0;
};
