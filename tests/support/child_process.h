// Work run in a forked child: what it wrote to its pipe and how it ended,
// with a time limit after which it is killed. For checks that must survive
// the child's death (a crash, an abort, a hang) or that compare processes.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

struct child_result {
  bool exited = false;  // ended through exit; `code` holds its status
  int code = -1;
  int signal = 0;       // the signal that ended it, if one did
  bool timed_out = false;
  std::string output;   // what it wrote to its pipe
  bool clean() const { return exited && code == 0; }
  std::string describe() const {
    if (timed_out) return "killed after its time limit";
    if (!exited) return "killed by signal " + std::to_string(signal);
    return "exit code " + std::to_string(code);
  }
};

class child_process {
 public:
  // Forks and runs body(fd) in the child, fd being the write end of its
  // pipe; the result is the child's exit code (an exception: 125).
  template <class Body>
  explicit child_process(Body body) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int code = 125;
      try {
        code = body(fds[1]);
      } catch (...) {
      }
      _exit(code);
    }
    ::close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0) {
      ::close(out_);
      out_ = -1;
    }
    start_ = std::chrono::steady_clock::now();
  }
  ~child_process() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }

  // True once the child has ended (killed when `limit_ms` has passed).
  bool poll(int limit_ms) {
    if (pid_ <= 0 || reaped_) return true;
    drain();
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) {
      if (std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(limit_ms)) return false;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      result_.timed_out = true;
    }
    reaped_ = true;
    result_.exited = !result_.timed_out && WIFEXITED(status);
    result_.code = result_.exited ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    drain();
    return true;
  }

  // Waits for the child's end (at most `limit_ms`) and tells how it went.
  child_result finish(int limit_ms) {
    while (!poll(limit_ms)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result_;
  }

 private:
  void drain() {
    if (out_ < 0) return;
    const int flags = fcntl(out_, F_GETFL);
    fcntl(out_, F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) result_.output.append(buf, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point start_;
  child_result result_;
};

// Writes all of `n` bytes to a child's pipe.
inline bool child_write(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
