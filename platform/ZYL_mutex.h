// The scoped lock over a ZYLi_mutex: locks without a time limit when built,
// unlocks when it goes out of scope. A null mutex makes every operation do
// nothing.
#pragma once
#include <cstdint>

#include "ZYLi_platform.h"

class ZYL_mutex {
 public:
  // Holds one reference to `mutex` while it lives. A lock that throws leaves
  // the constructor with that exception, the reference given back.
  explicit ZYL_mutex(ZYLi_mutex* mutex);
  virtual ~ZYL_mutex();
  // Locks when not locked by this holder; a throwing lock leaves it unlocked.
  virtual void lock(uint32_t timeout_ms);
  // Unlocks when locked by this holder.
  virtual void unlock();

  ZYL_mutex(const ZYL_mutex&) = delete;
  ZYL_mutex& operator=(const ZYL_mutex&) = delete;

 private:
  ZYLi_mutex* mutex_;
  int32_t locked_ = 0;
};
