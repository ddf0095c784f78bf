// The platform library's mutex: recursive for the thread that owns it,
// locked with a time limit. Its system mutex is made on first use.
#pragma once
#include <atomic>
#include <cstdint>

#include "ZYLi_platform.h"
#include "core/object/ZYL_instance_impl.h"

struct host_mutex;

class ZYL_win32_mutex : public ZYLi_mutex {
 public:
  ZYL_win32_mutex() noexcept = default;
  ZYL_INSTANCE_FORWARDERS
  void lock(uint32_t timeout_ms) override;
  int unlock() override;
  virtual ~ZYL_win32_mutex();
  virtual int32_t ref_count() { return counter_.ref_count(); }
  // Makes the system mutex when there is none yet; throws
  // ZYL_initialization_exception "Can't create mutex" when it can't be made.
  virtual void ensure_created();

  ZYL_win32_mutex(const ZYL_win32_mutex&) = delete;
  ZYL_win32_mutex& operator=(const ZYL_win32_mutex&) = delete;

 private:
  ZYL_instance_impl counter_;
  // Set once; two threads' first uses may race, only one mutex is kept.
  std::atomic<host_mutex*> mutex_handle_{nullptr};
};
