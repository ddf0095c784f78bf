// Process-local events with manual or automatic reset, optionally named,
// and the waits on one or several of them.
//
// A manual-reset event stays signalled until it is reset and lets every
// waiter through; an automatic-reset event lets exactly one waiter through
// and is then clear again. Names live within the process: creating an event
// under a name that is in use opens that event, with its own reset mode and
// state. A name is released when the last handle of its event is closed.
#pragma once
#include <cstdint>

#include "host/host_wait.h"

struct host_event;

enum class host_event_outcome {
  created,
  opened,       // the name was in use: the existing event
  failed,       // the event can't be made
  name_in_use,  // the name is in use and its object can't be opened as this
                // event (no such object exists in this layer yet: only the
                // test fault below reports it)
};

// A new event, or the existing one of that name; `name` null or empty makes
// an unnamed event. Null on failure; `outcome`, when not null, says which.
host_event* host_event_create(bool manual_reset, bool initially_set, const char* name,
                              host_event_outcome* outcome) noexcept;
// Closes one handle. A thread still waiting on the event keeps it alive
// until its wait ends.
void host_event_close(host_event* event) noexcept;
// Both false only for a null event.
bool host_event_set(host_event* event) noexcept;
bool host_event_reset(host_event* event) noexcept;

// The most events one wait takes.
constexpr uint32_t host_event_wait_max = 64;

struct host_wait_result {
  host_wait_status status = host_wait_status::failed;
  uint32_t index = 0;  // with ready: the event that let the caller through
};

// Waits at most `timeout_ms` (0 only tries, host_wait_forever no limit) until
// one event (`wait_all` false; the lowest index wins when several are
// signalled) or all of them at once (`wait_all` true; index 0) are
// signalled. Automatic-reset events that let the caller through are cleared.
// Fails for 0 or more than host_event_wait_max events, a null event, or the
// same event twice in a wait for all.
host_wait_result host_event_wait(host_event* const* events, uint32_t count, bool wait_all,
                                 uint32_t timeout_ms) noexcept;

#ifdef ZYL_TEST_SEAMS
// Makes every host_event_create fail with `outcome` (failed or name_in_use);
// `created` restores normal creation.
void host_event_fail_create(host_event_outcome outcome) noexcept;
// Makes every host_event_wait fail while set.
void host_event_fail_waits(bool fail) noexcept;
// Events currently open in the process (threads' own events included).
int host_event_open_count() noexcept;
// Waits that are blocked now (holding each event they wait on).
int host_event_blocked_waits() noexcept;
#endif
