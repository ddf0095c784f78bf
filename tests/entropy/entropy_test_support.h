// Helpers shared by the entropy tests: a process of its own for anything
// that enters the error state, and the record it leaves.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/module/ZYL_fips_state.h"
#include "core/module/ZYL_test_records.h"
#include "host/host_registry.h"

// The error flag never clears: each test that sets it runs its body in a
// fresh process, with a registry of its own. The body returns true when
// every check passed; failures are printed to standard error.
template <class Body>
[[noreturn]] void run_in_own_process(Body body) {
  char tmpl[] = "/tmp/zyl-entropy-test-XXXXXX";
  const bool have_root = mkdtemp(tmpl) != nullptr;
  if (have_root) setenv("ZYL_REGISTRY_ROOT", tmpl, 1);
  bool ok = false;
  try {
    ok = have_root && body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unexpected exception\n");
  }
  if (have_root) {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
  std::fflush(nullptr);
  _exit(ok ? 0 : 1);
}

#define CHILD_CHECK(cond)                                                   \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      return false;                                                         \
    }                                                                       \
  } while (0)

#define CHILD_FAIL(what)                                                     \
  do {                                                                       \
    std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, what);           \
    return false;                                                            \
  } while (0)

// The "FailureStateCause" this process recorded, or "(missing)".
inline std::string recorded_failure_cause() {
  host_registry_key key;
  std::u16string text;
  if (!key.open(host_hive::local_machine, ZYL_test_records_key_path(nullptr)) ||
      !key.query_string(u"FailureStateCause", text))
    return "(missing)";
  return std::string(text.begin(), text.end());
}

// Death tests re-run the test binary, so threads of the parent never matter.
inline void use_threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
