// The error queue around toolkit calls: each call alone leaves it as it
// found it, and inside a service-wide scope the scope does that once; the
// errors of one libcrypto call are read apart from the caller's.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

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

// A libcrypto call inside a toolkit call that raises `reasons` and reads
// them back.
std::vector<int> reasons_of_a_call(std::initializer_list<int> reasons) {
  kit_internal::err_scope errors;
  kit_internal::call_errors reported;
  for (int r : reasons) ERR_raise(ERR_LIB_RSA, r);
  unsigned long codes[16];
  const size_t n = reported.read(codes, 16);
  std::vector<int> got;
  for (size_t i = 0; i < n; ++i) got.push_back(ERR_GET_REASON(codes[i]));
  return got;
}

TEST(kit_errors, a_calls_own_errors_are_read_apart_from_the_callers) {
  ERR_clear_error();
  EXPECT_EQ(reasons_of_a_call({7, 8}), (std::vector<int>{7, 8}));
  EXPECT_EQ(ERR_peek_error(), 0u);

  // The caller's failure, with its text, comes back after the call; within a
  // service's scope, what earlier calls left is not the call's either.
  ERR_raise_data(ERR_LIB_USER, caller_reason, "caller's %s", "words");
  const int raised_at = __LINE__ - 1;
  EXPECT_EQ(reasons_of_a_call({7}), std::vector<int>{7});
  {
    const kit_error_scope service;
    ERR_raise(ERR_LIB_USER, toolkit_reason);  // an earlier call's leftover
    EXPECT_EQ(reasons_of_a_call({8, 9}), (std::vector<int>{8, 9}));
    {
      // A call that succeeds reads nothing; what it raised is dropped.
      kit_internal::call_errors reported;
      ERR_raise(ERR_LIB_RSA, 10);
    }
    EXPECT_EQ(newest_reason(), caller_reason);
  }
  const char *file = nullptr, *data = nullptr;
  int line = 0, flags = 0;
  const unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags);
  EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_USER);
  EXPECT_EQ(ERR_GET_REASON(code), caller_reason);
  EXPECT_STREQ(data, "caller's words");
  // and where it was raised (libcrypto's copies of the names are freed
  // with the entry they belonged to)
  EXPECT_NE(std::string(file ? file : "").find("kit_errors_test.cpp"), std::string::npos);
  EXPECT_EQ(line, raised_at);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
