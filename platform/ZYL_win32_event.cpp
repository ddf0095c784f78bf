/*
 * Wraps one host event: create makes it, set and reset act on it, and the destructor closes it.
 * Before a successful create, set and reset throw; afterwards they return 1 or 0 by the host's
 * answer.
 */
#include "platform/ZYL_win32_event.h"

#include "ZYL_exception.h"
#include "host/host_event.h"

ZYL_win32_event::~ZYL_win32_event() {
  host_event_close(event_handle_);
  event_handle_ = nullptr;
}

ZYL_handle ZYL_win32_event::create(bool manual_reset, bool initial_state, const char* name) {
  if (event_handle_) {
    host_event_close(event_handle_);
    // Cleared at once, because the creation below may throw: a handle left here would be closed a
    // second time by the destructor.
    event_handle_ = nullptr;
  }
  host_event_outcome outcome = host_event_outcome::failed;
  host_event* made = host_event_create(manual_reset, initial_state, name, &outcome);
  if (!made)
    throw ZYL_event_exception(outcome == host_event_outcome::name_in_use
                                  ? "An event with this name already exists"
                                  : "Failed to create event",
                              ZYL_E_EVENT);
  event_handle_ = made;
  return event_handle_;
}

int ZYL_win32_event::set() {
  if (!event_handle_) throw ZYL_event_exception("Event is NULL try calling create first", ZYL_E_EVENT);
  return host_event_set(event_handle_) ? 1 : 0;
}

int ZYL_win32_event::reset() {
  if (!event_handle_) throw ZYL_event_exception("Event is NULL try calling create first", ZYL_E_EVENT);
  return host_event_reset(event_handle_) ? 1 : 0;
}
