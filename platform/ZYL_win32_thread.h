// The platform library's thread object: runs one runnable on a system
// thread of its own, with suspend, resume, wait, running state and exit code.
#pragma once
#include <atomic>
#include <cstdint>

#include "ZYLi_platform.h"
#include "core/object/ZYL_instance_impl.h"

struct host_thread;

class ZYL_win32_thread : public ZYLi_thread {
 public:
  // Holds one reference to each argument; a null one throws
  // ZYL_invalid_parameter_exception "thread_manager/runnable".
  ZYL_win32_thread(ZYLi_thread_manager* thread_manager, uint32_t stack_size,
                   ZYLi_runnable* runnable);
  ZYL_INSTANCE_FORWARDERS
  void start() override;
  uint32_t suspend() override;
  uint32_t resume() override;
  bool is_running() override;
  void wait(uint32_t timeout_ms) override;
  uint32_t exit_code() override;
  ZYLi_runnable* runnable() override;
  virtual int32_t ref_count() { return counter_.ref_count(); }
  // Neither waits for the thread nor stops it: a thread still running keeps
  // what it uses until it has finished.
  virtual ~ZYL_win32_thread();

  ZYL_win32_thread(const ZYL_win32_thread&) = delete;
  ZYL_win32_thread& operator=(const ZYL_win32_thread&) = delete;

  // What the system thread runs; `state` is the object's run state.
  static uint32_t thread_proc(void* state) noexcept;

 private:
  struct run_state;
  static uint32_t run_runnable(run_state* state);

  ZYL_instance_impl counter_;
  host_thread* thread_handle_ = nullptr;
  // The runnable, the thread manager and the running flag, shared with the
  // running thread so that they outlive this object while it runs.
  run_state* state_ = nullptr;
  uint32_t stack_size_;
};
