// The outcome of a wait on a host mutex, event or thread, and the time
// limit that means "no limit".
#pragma once
#include <cstdint>

// Time limits are in milliseconds: 0 only tries, this waits as long as it takes.
constexpr uint32_t host_wait_forever = 0xFFFFFFFFu;

enum class host_wait_status {
  ready,      // acquired, signalled or ended
  timeout,    // the time limit passed first
  abandoned,  // a mutex whose owner thread ended holding it: now the caller's
  failed,     // the wait could not be made
};
