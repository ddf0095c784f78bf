/*
 * Pairs a counted reference with the lock itself; locked_ records whether this holder has it, so a
 * repeated lock or unlock does nothing.
 */
#include "platform/ZYL_mutex.h"

ZYL_mutex::ZYL_mutex(ZYLi_mutex* mutex) : mutex_(mutex) {
  if (!mutex_) return;
  mutex_->add_ref();
  try {
    mutex_->lock(ZYL_WAIT_FOREVER);
  } catch (...) {
    // No destructor runs for a constructor that throws.
    mutex_->release();
    throw;
  }
  locked_ = 1;
}

ZYL_mutex::~ZYL_mutex() {
  if (locked_ == 1 && mutex_) {
    mutex_->unlock();
    locked_ = 0;
  }
  // Comes after the unlock, since this may be the mutex's last reference.
  if (mutex_) mutex_->release();
}

void ZYL_mutex::lock(uint32_t timeout_ms) {
  if (!mutex_ || locked_ != 0) return;
  mutex_->lock(timeout_ms);
  locked_ = 1;
}

void ZYL_mutex::unlock() {
  if (!mutex_ || locked_ != 1) return;
  mutex_->unlock();
  locked_ = 0;
}
