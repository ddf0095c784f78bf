// The platform library's thread manager: makes thread objects for runnables,
// sleeps, and waits on one or several events.
#pragma once
#include <cstdint>

#include "ZYLi_platform.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_win32_thread_manager : public ZYLi_thread_manager {
 public:
  ZYL_win32_thread_manager() noexcept = default;
  ZYL_INSTANCE_FORWARDERS
  ZYLi_thread* create_thread(ZYLi_runnable* runnable, uint32_t stack_size) override;
  void sleep(uint32_t ms) override;
  int wait_for_event(ZYLi_event* event, uint32_t timeout_ms) override;
  // Throws ZYL_thread_exception for an event_count of 0; more than 64
  // events, a null event or one never created make a failed wait (2).
  int wait_for_events(uint32_t event_count, ZYLi_event* const* events, uint32_t timeout_ms,
                      bool wait_all, ZYLi_event** signalled) override;
  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual ~ZYL_win32_thread_manager() = default;

  ZYL_win32_thread_manager(const ZYL_win32_thread_manager&) = delete;
  ZYL_win32_thread_manager& operator=(const ZYL_win32_thread_manager&) = delete;

 private:
  ZYL_instance_impl counter_;
};
