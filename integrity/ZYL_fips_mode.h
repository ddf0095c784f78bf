// The FIPS mode report handed to clients; a new object for every request.
#pragma once
#include <cstdint>

#include "ZYLi_integrity.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_fips_mode : public ZYLi_fips_mode {
 public:
  ZYL_fips_mode() noexcept = default;
  ZYL_INSTANCE_FORWARDERS
  int is_fips_mode() override { return 1; }
  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual ~ZYL_fips_mode() = default;

  ZYL_fips_mode(const ZYL_fips_mode&) = delete;
  ZYL_fips_mode& operator=(const ZYL_fips_mode&) = delete;

 private:
  ZYL_instance_impl counter_;
};
