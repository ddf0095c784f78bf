// The error queue around toolkit calls: each call alone leaves it as it
// found it, and inside a service-wide scope the scope does that once.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <thread>

#include "toolkit/kit_internal.h"

namespace {

// A failure of the caller's own, already queued, and one a toolkit call adds.
constexpr int caller_reason = 1;
constexpr int toolkit_reason = 2;

// The newest queued failure's reason (0 for an empty queue); peeking
// leaves the queue as it is.
int newest_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

void toolkit_call_that_fails() {
  kit_internal::err_scope errors;
  ERR_raise(ERR_LIB_USER, toolkit_reason);
}

TEST(kit_errors, the_queue_comes_back_as_the_caller_left_it) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, caller_reason);
  toolkit_call_that_fails();  // alone: the call pops what it added
  EXPECT_EQ(newest_reason(), caller_reason);
  {
    const kit_error_scope service;
    const kit_error_scope nested;  // only the outermost acts
    toolkit_call_that_fails();
    EXPECT_EQ(newest_reason(), toolkit_reason);  // left to the scope
    // Another thread's calls are not the scope's.
    std::thread([] {
      ERR_clear_error();
      toolkit_call_that_fails();
      EXPECT_EQ(ERR_peek_last_error(), 0u);
    }).join();
  }
  EXPECT_EQ(newest_reason(), caller_reason);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), caller_reason);
  EXPECT_EQ(ERR_peek_error(), 0u);  // and nothing else is left
  toolkit_call_that_fails();  // after the scope, each call on its own again
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
