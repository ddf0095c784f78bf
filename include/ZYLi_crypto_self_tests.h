// The known-answer and pair-wise tests of the crypto services.
#pragma once
#include "ZYLi_instance.h"

class ZYL_VISIBLE ZYLi_crypto_self_tests : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_self_tests);
  // True when every test passed; a failure enters the error state.
  virtual bool run() = 0;
};
