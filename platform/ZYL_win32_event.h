// The platform library's event: manual or automatic reset, optionally
// named. No system event exists until create().
#pragma once
#include <cstdint>

#include "ZYLi_platform.h"
#include "core/object/ZYL_instance_impl.h"

struct host_event;

class ZYL_win32_event : public ZYLi_event {
 public:
  ZYL_win32_event() noexcept = default;
  ZYL_INSTANCE_FORWARDERS
  // Closes an event made before, then makes or opens one; throws
  // ZYL_event_exception when that fails.
  ZYL_handle create(bool manual_reset, bool initial_state, const char* name) override;
  int set() override;
  int reset() override;
  ZYL_handle handle() override { return event_handle_; }
  virtual ~ZYL_win32_event();
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_win32_event(const ZYL_win32_event&) = delete;
  ZYL_win32_event& operator=(const ZYL_win32_event&) = delete;

 private:
  ZYL_instance_impl counter_;
  host_event* event_handle_ = nullptr;
};
