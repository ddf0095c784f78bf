// The file integrity check: finds a file's trailer record and compares the
// HMAC it holds with one computed over the regions it lists. Every check
// runs the HMAC known-answer test first; results are 1 (intact) or 0, and
// nothing throws but a source's own size().
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "ZYLi_integrity.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_integrity_check : public ZYLi_integrity_check {
 public:
  ZYL_integrity_check() noexcept = default;
  ZYL_INSTANCE_FORWARDERS
  int self_test() override;
  // An exception of the source's size() reaches the caller; one of its
  // read() counts as a failed read.
  int check_source(integrity_data_source* source) override;
  int check_file(const char* path) override;
  // The path is converted to UTF-8; one that does not convert gives 0.
  int check_file_wide(const char16_t* path) override;
  virtual ~ZYL_integrity_check() = default;
  // Checks an open file and closes it on every path. Files of 2 GiB or
  // more, and files whose size can't be told, give 0.
  virtual int check_stream(std::FILE* f);
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_integrity_check(const ZYL_integrity_check&) = delete;
  ZYL_integrity_check& operator=(const ZYL_integrity_check&) = delete;

 private:
  ZYL_instance_impl counter_;
  std::atomic<int32_t> self_test_result_{0};
};

#ifdef ZYL_TEST_SEAMS
// Makes every work-area allocation of the integrity checks fail.
void ZYL_integrity_check_refuse_allocation(bool refuse) noexcept;
#endif
