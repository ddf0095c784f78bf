// An entropy source that a test scripts, and an owner factory whose tree
// answers the entropy names with it: the random source's whole world.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ZYLi_rand_entropy.h"
#include "core/object/ZYL_factory.h"
#include "core/object/ZYL_instance_impl.h"

// An entropy source that delivers what the test scripts and remembers
// every request.
class scripted_entropy : public ZYLi_rand_entropy_fips {
 public:
  ZYL_INSTANCE_FORWARDERS
  virtual ~scripted_entropy() = default;
  uint32_t get_entropy(uint32_t wanted, uint8_t* out, uint32_t out_size, uint32_t* produced) override {
    requests.push_back(wanted);
    uint32_t n = wanted;
    if (short_by && n >= short_by) n -= short_by;
    // A starved source: what the request's own poll added, no more.
    if (full_calls == 0 && n > 2) n = 2;
    if (full_calls) --full_calls;
    if (n > out_size || !out) n = out ? out_size : 0;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(next_byte++ * 131 + 17);
    if (produced) *produced = zero_produced ? 0 : n;
    return n;
  }
  std::vector<uint32_t> requests;
  uint32_t short_by = 0;
  uint32_t full_calls = UINT32_MAX;  // calls that deliver all they are asked
  bool zero_produced = false;
  uint32_t next_byte = 0;
  ZYL_instance_impl counter_;
};

// An owner whose tree answers the entropy names with the scripted source.
class entropy_factory : public ZYL_factory {
 public:
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    ++lookups;
    if (!source || !answers || std::string(name) != answers) return nullptr;
    source->add_ref();
    return source;
  }
  scripted_entropy* source = nullptr;
  const char* answers = ZYLi_rand_entropy_fips::interface_name;
  std::atomic<int> lookups{0};
};
