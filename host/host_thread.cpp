#include "host/host_thread.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <new>

#include "host/host_event.h"
#include "host/host_sync_core.h"

struct host_thread {
  uint32_t refs = 2;  // guarded: the handle's and the running thread's
  bool ended = false;        // guarded
  uint32_t exit_code = 0;    // guarded; the routine's result once ended
  host_event* ended_event = nullptr;  // manual reset, set when the thread ends
  // The suspend count and how it meets the thread's guards and waits; read
  // by the thread itself while parked (also from its signal handler), hence
  // the atomic accesses.
  host_sync::suspend_state suspend;
  pthread_t native{};
  host_thread_routine routine = nullptr;
  void* argument = nullptr;
};

namespace {

#ifdef ZYL_TEST_SEAMS
std::atomic<bool> g_refuse_create{false}, g_fail_suspend{false}, g_fail_resume{false},
    g_fail_wait{false}, g_fail_exit_code{false};
std::atomic<int> g_open{0};
#endif

void on_suspend_signal(int, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // Only this process's own suspensions carry a thread with them.
  if (info && info->si_code == SI_QUEUE && info->si_pid == getpid() && info->si_value.sival_ptr)
    host_sync::suspension_landed(static_cast<host_sync::suspend_state*>(info->si_value.sival_ptr));
  errno = saved_errno;
}

bool install_suspend_handler() noexcept {
  const int sig = host_sync::suspend_signal();
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return false;
  // A handler of someone else's stays: suspending then fails.
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL) return false;
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != on_suspend_signal) return false;
  struct sigaction sa {};
  sa.sa_sigaction = on_suspend_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr) == 0;
}

bool suspend_handler_ready() noexcept {
  static const bool ready = install_suspend_handler();
  return ready;
}

void release_locked(host_thread* t) noexcept {
  if (--t->refs) return;
  host_sync::event_release_locked(t->ended_event);
  delete t;
#ifdef ZYL_TEST_SEAMS
  g_open.fetch_sub(1);
#endif
}

void* thread_main(void* argument) {
  host_thread* t = static_cast<host_thread*>(argument);
  // The creator's signal mask is inherited; a suspension must land anyway.
  sigset_t suspend_only;
  sigemptyset(&suspend_only);
  sigaddset(&suspend_only, host_sync::suspend_signal());
  if (host_sync::bind_suspend_state(&t->suspend)) {
    pthread_sigmask(SIG_UNBLOCK, &suspend_only, nullptr);
  } else {
    // Unbound, a suspension could park the thread while it holds the
    // host lock: this thread is not suspended.
    pthread_sigmask(SIG_BLOCK, &suspend_only, nullptr);
    __atomic_store_n(&t->suspend.unbound, 1, __ATOMIC_RELEASE);
  }
  const uint32_t code = t->routine(t->argument);
  // What the thread still owns goes before anyone can see it ended.
  host_sync::abandon_owned_mutexes();
  // No suspension lands by signal from here on; one asked for meanwhile
  // is honoured before the thread ends. The guards below must not touch
  // the state, which the last of them frees.
  pthread_sigmask(SIG_BLOCK, &suspend_only, nullptr);
  host_sync::bind_suspend_state(nullptr);
  for (;;) {
    {
      host_sync::guard g;
      if (__atomic_load_n(&t->suspend.count, __ATOMIC_RELAXED) == 0) {
        t->exit_code = code;
        t->ended = true;
        host_sync::event_set_locked(t->ended_event);
        release_locked(t);
        return nullptr;
      }
    }
    host_sync::park(&t->suspend);
  }
}

}  // namespace

host_thread* host_thread_create(uint32_t stack_size, host_thread_routine routine,
                                void* argument) noexcept {
#ifdef ZYL_TEST_SEAMS
  if (g_refuse_create.load()) return nullptr;
#endif
  if (!routine) return nullptr;
  host_thread* t = new (std::nothrow) host_thread();
  if (!t) return nullptr;
  t->routine = routine;
  t->argument = argument;
  t->ended_event = host_sync::event_new(true, false);
  if (!t->ended_event) {
    delete t;
    return nullptr;
  }
  pthread_attr_t attr;
  int r = pthread_attr_init(&attr);
  if (r == 0) {
    std::size_t default_size = 0;
    pthread_attr_getstacksize(&attr, &default_size);
    if (stack_size > default_size) {
      const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      const std::size_t size = (static_cast<std::size_t>(stack_size) + page - 1) / page * page;
      r = pthread_attr_setstacksize(&attr, size);
    }
    if (r == 0) r = pthread_create(&t->native, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
  }
  if (r != 0) {
    host_event_close(t->ended_event);
    delete t;
    return nullptr;
  }
#ifdef ZYL_TEST_SEAMS
  g_open.fetch_add(1);
#endif
  return t;
}

void host_thread_close(host_thread* thread) noexcept {
  if (!thread) return;
  // The system frees the thread once it has ended; nothing joins it.
  pthread_detach(thread->native);
  host_sync::guard g;
  release_locked(thread);
}

uint32_t host_thread_suspend(host_thread* thread) noexcept {
  if (!thread) return host_thread_count_failed;
#ifdef ZYL_TEST_SEAMS
  if (g_fail_suspend.load()) return host_thread_count_failed;
#endif
  if (!suspend_handler_ready()) return host_thread_count_failed;
  host_sync::guard g;
  host_sync::suspend_state& s = thread->suspend;
  if (thread->ended || __atomic_load_n(&s.unbound, __ATOMIC_ACQUIRE)) return host_thread_count_failed;
  const int previous = __atomic_load_n(&s.count, __ATOMIC_RELAXED);
  if (previous >= static_cast<int>(host_thread_max_suspend)) return host_thread_count_failed;
  __atomic_store_n(&s.count, previous + 1, __ATOMIC_RELEASE);
  if (previous == 0) {
    // A thread suspending itself is parked as soon as the guard goes.
    sigval value{};
    value.sival_ptr = &s;
    if (pthread_sigqueue(thread->native, host_sync::suspend_signal(), value) != 0) {
      __atomic_store_n(&s.count, previous, __ATOMIC_RELEASE);
      return host_thread_count_failed;
    }
    // One blocked in a host wait leaves it to park: a suspended thread
    // takes nothing it waits for.
    if (s.waiting_on) s.waiting_on->broadcast();
  }
  return static_cast<uint32_t>(previous);
}

uint32_t host_thread_resume(host_thread* thread) noexcept {
  if (!thread) return host_thread_count_failed;
#ifdef ZYL_TEST_SEAMS
  if (g_fail_resume.load()) return host_thread_count_failed;
#endif
  host_sync::guard g;
  host_sync::suspend_state& s = thread->suspend;
  const int previous = __atomic_load_n(&s.count, __ATOMIC_RELAXED);
  if (previous > 0) {
    __atomic_store_n(&s.count, previous - 1, __ATOMIC_RELEASE);
    if (previous == 1) syscall(SYS_futex, &s.count, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
  return static_cast<uint32_t>(previous);
}

host_wait_status host_thread_wait(host_thread* thread, uint32_t timeout_ms) noexcept {
  if (!thread) return host_wait_status::failed;
#ifdef ZYL_TEST_SEAMS
  if (g_fail_wait.load()) return host_wait_status::failed;
#endif
  return host_sync::wait_for_one(thread->ended_event, timeout_ms);
}

bool host_thread_exit_code(host_thread* thread, uint32_t* code) noexcept {
  if (!thread || !code) return false;
#ifdef ZYL_TEST_SEAMS
  if (g_fail_exit_code.load()) return false;
#endif
  host_sync::guard g;
  *code = thread->ended ? thread->exit_code : host_thread_still_active;
  return true;
}

#ifdef ZYL_TEST_SEAMS
void host_thread_set_faults(const host_thread_faults& faults) noexcept {
  g_refuse_create.store(faults.refuse_create);
  g_fail_suspend.store(faults.fail_suspend);
  g_fail_resume.store(faults.fail_resume);
  g_fail_wait.store(faults.fail_wait);
  g_fail_exit_code.store(faults.fail_exit_code);
}
int host_thread_open_count() noexcept { return g_open.load(); }
#endif
