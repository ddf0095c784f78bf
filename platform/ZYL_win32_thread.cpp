#include "platform/ZYL_win32_thread.h"

#include <cstdio>
#include <exception>

#include "ZYL_exception.h"
#include "host/host_thread.h"

// Used by the thread object and by its running thread; each marks its use
// with a bit of `uses`, and whichever clears the last bit deletes it.
struct ZYL_win32_thread::run_state {
  enum : uint32_t { running = 1, held_by_object = 2 };

  run_state(ZYLi_runnable* r, ZYLi_thread_manager* m) noexcept
      : runnable_object(r), thread_manager(m) {}
  ~run_state() {
    runnable_object->release();
    thread_manager->release();
  }
  // Ends one use; true when it was the last and the caller must delete.
  bool end_use(uint32_t use) noexcept {
    return (uses.fetch_and(~use, std::memory_order_acq_rel) & ~use) == 0;
  }

  ZYLi_runnable* const runnable_object;
  ZYLi_thread_manager* const thread_manager;
  std::atomic<uint32_t> uses{held_by_object};
};

namespace {

[[noreturn]] void throw_thread(const char* message) { throw ZYL_thread_exception(message, ZYL_E_THREAD); }

}  // namespace

ZYL_win32_thread::ZYL_win32_thread(ZYLi_thread_manager* thread_manager, uint32_t stack_size,
                                   ZYLi_runnable* runnable)
    : stack_size_(stack_size) {
  if (!thread_manager || !runnable)
    throw ZYL_invalid_parameter_exception("thread_manager/runnable", ZYL_E_INVALID_PARAMETER);
  state_ = new run_state(runnable, thread_manager);
  thread_manager->add_ref();
  runnable->add_ref();
}

ZYL_win32_thread::~ZYL_win32_thread() {
  // Gives back the runnable and the thread manager now, or, while the thread
  // still runs, leaves that to the thread.
  if (state_->end_use(run_state::held_by_object)) delete state_;
  if (thread_handle_) host_thread_close(thread_handle_);
}

void ZYL_win32_thread::start() {
  // Running from the moment start begins; a started thread, a suspended
  // one included, is not started again.
  if (state_->uses.fetch_or(run_state::running, std::memory_order_acq_rel) & run_state::running)
    return;
  host_thread* made = host_thread_create(stack_size_, thread_proc, state_);
  if (!made) {
    state_->uses.fetch_and(~run_state::running, std::memory_order_acq_rel);
    throw_thread("Failed to create thread");
  }
  // A second start after the run has finished runs the runnable again on a
  // new system thread; the finished one's handle goes.
  if (thread_handle_) host_thread_close(thread_handle_);
  thread_handle_ = made;
}

uint32_t ZYL_win32_thread::suspend() {
  if (!thread_handle_) throw_thread("Handle is invalid");
  const uint32_t previous = host_thread_suspend(thread_handle_);
  if (previous == host_thread_count_failed) throw_thread("Failed to suspend thread");
  return previous;
}

uint32_t ZYL_win32_thread::resume() {
  if (!thread_handle_) throw_thread("Handle is invalid");
  const uint32_t previous = host_thread_resume(thread_handle_);
  if (previous == host_thread_count_failed) throw_thread("Failed to resume thread");
  return previous;
}

bool ZYL_win32_thread::is_running() {
  return (state_->uses.load(std::memory_order_acquire) & run_state::running) != 0;
}

void ZYL_win32_thread::wait(uint32_t timeout_ms) {
  if (!thread_handle_) throw_thread("Handle is invalid");
  if (host_thread_wait(thread_handle_, timeout_ms) != host_wait_status::ready)
    throw_thread("Failed to wait for thread");
}

uint32_t ZYL_win32_thread::exit_code() {
  if (!thread_handle_) throw_thread("Invalid thread handle");
  uint32_t code = 0;
  if (!host_thread_exit_code(thread_handle_, &code)) throw_thread("Failed to get exit code");
  return code;
}

ZYLi_runnable* ZYL_win32_thread::runnable() {
  state_->runnable_object->add_ref();
  return state_->runnable_object;
}

uint32_t ZYL_win32_thread::run_runnable(run_state* state) {
  ZYLi_runnable* const runnable = state->runnable_object;
  ZYLi_thread_manager* const thread_manager = state->thread_manager;
  uint32_t result = 0;
  try {
    if (runnable) result = runnable->run(thread_manager);
  } catch (...) {
    // Not running any more, whatever ended the run; the state is not
    // touched after this.
    if (state->end_use(run_state::running)) delete state;
    throw;
  }
  if (state->end_use(run_state::running)) delete state;
  return result;
}

uint32_t ZYL_win32_thread::thread_proc(void* state) noexcept {
  if (!state) return 0;
  try {
    return run_runnable(static_cast<run_state*>(state));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Thread died unexpectedly with exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Thread died unexpectedly\n");
  }
  return 0;
}
