// The entropy-source interface: raw seed material for the random source.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"

class ZYL_VISIBLE ZYLi_rand_entropy : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_rand_entropy);
  // Writes entropy bytes from the start of `out` (`out_size` bytes of room)
  // and returns how many it wrote; `produced`, when not null, receives the
  // same count. A source need not deliver exactly `wanted`: the RDRAND
  // source writes whole 4-byte words (up to 3 bytes beyond `wanted`, never
  // beyond `out_size`), the network-timing source at most `wanted` and
  // fewer when its time limit passes first. A null `out` gathers nothing.
  virtual uint32_t get_entropy(uint32_t wanted, uint8_t* out, uint32_t out_size, uint32_t* produced) = 0;
};

// The same interface under the name the random source asks for first.
class ZYL_VISIBLE ZYLi_rand_entropy_fips : public ZYLi_rand_entropy {
 public:
  ZYL_INTERFACE_NAME(ZYLi_rand_entropy_fips);
};
