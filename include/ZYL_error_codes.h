// Error codes of the module: 0xcc00xxxx general, 0xcc03xxxx sector ciphers,
// 0xcc06xxxx crypto services. 0 means success where a code is returned.
#pragma once
#include <cstdint>

enum : uint32_t {
  ZYL_E_SUCCESS = 0,
  ZYL_E_THREAD = 0xcc000000,
  ZYL_E_EVENT = 0xcc000002,
  ZYL_E_INVALID_PARAMETER = 0xcc000003,
  ZYL_E_OUT_OF_MEMORY = 0xcc000004,
  ZYL_E_MUTEX_LOCK = 0xcc000005,
  ZYL_E_INITIALIZATION = 0xcc000007,
  ZYL_E_INTEGRITY_TEST = 0xcc000008,
  ZYL_E_ERROR_STATE = 0xcc000009,
  ZYL_E_INTERFACE_NOT_FOUND = 0xcc00000a,
  ZYL_E_BAD_LENGTH = 0xcc00000b,
  ZYL_E_DISK_CONTEXT_TOO_SMALL = 0xcc030001,
  ZYL_E_DISK_KEY_TOO_SHORT = 0xcc030002,
  ZYL_E_DISK_NOT_SUPPORTED = 0xcc030003,
  ZYL_E_DISK_KEY_TOO_LONG = 0xcc030004,  // key longer than the cipher's context holds
  ZYL_E_KEY_GEN = 0xcc060001,
  ZYL_E_INVALID_KEY = 0xcc060002,
  ZYL_E_ENCRYPTION = 0xcc060003,
  ZYL_E_DECRYPTION = 0xcc060004,
  ZYL_E_ENTROPY = 0xcc060005,
  ZYL_E_RANDOM_GEN = 0xcc060006,
};
