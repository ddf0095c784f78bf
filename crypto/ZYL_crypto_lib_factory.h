// The factory of the crypto services. Its first child is its platform
// library factory; it answers thirteen interface names of its own.
#pragma once
#include <mutex>

#include "ZYLi_rand_source.h"
#include "core/object/ZYL_factory.h"

class ZYL_crypto_lib_factory : public ZYL_factory {
 public:
  ZYL_crypto_lib_factory();
  void add_ref() override { lib_counter_.add_ref(); }
  void release() override {
    if (lib_counter_.release()) delete this;
  }
  void release_all() override;
  ZYLi_instance* get_interface(const char* interface_name, ZYLi_factory* owner) override;
  ~ZYL_crypto_lib_factory() override;
  int32_t ref_count() override { return lib_counter_.ref_count(); }
  // The FIPS flag handed to every key generator this factory builds.
  virtual bool fips_key_generation() { return true; }

 private:
  ZYLi_instance* build(const char* interface_name, ZYLi_factory* owner);

  // Slots 0, 1 and 5 count here; the base part's counter stays at 1.
  ZYL_instance_impl lib_counter_;
  ZYLi_rand_source* rand_source_ = nullptr;  // built on first request, one reference held
  std::mutex rand_source_lock_;
};

// Allocates and constructs one crypto library factory.
ZYLi_factory* ZYL_create_crypto_lib_factory();
