/*
 * Runs the binary in a child process with pipes on its standard streams and lets a test step
 * through the run. The constructor holds the child back until set-up is done. Output comes in
 * through pump alone, which appends to out_ and err_; the wait functions, drain and finish all
 * read through it. status_ stays negative until reap records how the process ended, which tells
 * kill_now, finish and the destructor whether there is still something to end.
 */
#include "tests/binary_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

BinarySession::BinarySession(const SessionOptions& options) {
  // The child waits on `go` until the test is ready (to seize it, say).
  int go_pipe[2];
  if (pipe(go_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  SpawnedBinary spawned = spawn_binary(options.env, [&] {
    // While the child held its own copy of the write end, the read below could not see end of file
    // if the test died before writing.
    close(go_pipe[1]);
    char go = 0;
    while (read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
    }
    close(go_pipe[0]);
    if (options.nonblocking_input) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    // An ignored signal and a resource limit both last across exec, so setting them here reaches
    // the program and leaves the test process as it was.
    if (options.file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit: the test may raise it again while the program runs.
      struct rlimit limit;
      if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      limit.rlim_cur = options.file_size_limit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
  }, options.args);
  close(go_pipe[0]);
  if (spawned.pid < 0) {
    close(go_pipe[1]);
    return;
  }
  const pid_t pid = spawned.pid;
  pid_ = pid;
  in_ = spawned.in;
  // Written with a deadline by send, never blocking on a full pipe.
  fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  out_fd_ = spawned.out;
  err_fd_ = spawned.err;
  // Seizing comes before the go byte, so that tracing is in place when the child moves on.
  // PTRACE_O_EXITKILL ends the program if the test process dies first.
  if (options.seized &&
      ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    seize_error_ = errno;
  char go = 1;
  if (write(go_pipe[1], &go, 1) != 1) ADD_FAILURE() << "could not start the binary";
  close(go_pipe[1]);
}

BinarySession::~BinarySession() {
  if (pid_ > 0 && status_ < 0) kill_now();
  for (int fd : {in_, out_fd_, err_fd_})
    if (fd >= 0) close(fd);
}

void BinarySession::send(const std::string& text, int timeout_ms) {
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (done < text.size()) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      ADD_FAILURE() << "could not send input to the binary: " << std::strerror(errno);
      return;
    }
    // The pipe is full: wait until the program reads, but not for ever.
    int left = ms_left(deadline);
    if (left <= 0) {
      ADD_FAILURE() << "the binary took " << done << " of " << text.size()
                    << " bytes of input within " << timeout_ms << " ms";
      return;
    }
    struct pollfd p {in_, POLLOUT, 0};
    poll(&p, 1, left);
  }
}

// Polls once and takes at most one read of 64 KiB from each pipe. A timeout or an interrupted poll
// also gives true, so callers keep their own deadline.
bool BinarySession::pump(int timeout_ms) {
  struct pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (p[0].fd < 0 && p[1].fd < 0) return false;
  int n = poll(p, 2, timeout_ms);
  if (n <= 0) return true;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = read(p[i].fd, buf, sizeof buf);
    int& fd = i == 0 ? out_fd_ : err_fd_;
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

void BinarySession::drain() {
  while (pump(0)) {
    struct pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(p, 2, 0) <= 0) break;
  }
}

bool BinarySession::wait_for_tail(const std::string& tail, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The size test comes first because the unsigned subtraction would wrap while the output is
    // shorter than `tail`. Matching before the deadline check lets a tail from the last read
    // count.
    if (out_.size() >= tail.size() &&
        out_.compare(out_.size() - tail.size(), tail.size(), tail) == 0)
      return true;
    int left = ms_left(deadline);
    if (left <= 0 || out_fd_ < 0) return false;
    pump(left);
  }
}

int BinarySession::wait_for_any_tail(const std::vector<std::string>& tails, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The lowest matching index wins: for tails "b" and "ab", output ending in "ab" gives 0.
    for (size_t i = 0; i < tails.size(); ++i)
      if (out_.size() >= tails[i].size() &&
          out_.compare(out_.size() - tails[i].size(), tails[i].size(), tails[i]) == 0)
        return static_cast<int>(i);
    int left = ms_left(deadline);
    if (left <= 0 || out_fd_ < 0) return -1;
    pump(left);
  }
}

bool BinarySession::wait_for(const std::string& text, size_t from, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (out_.size() >= from && out_.find(text, from) != std::string::npos) return true;
    int left = ms_left(deadline);
    if (left <= 0 || out_fd_ < 0) return false;
    pump(left);
  }
}

long BinarySession::peak_memory_kib() const {
  std::string status = file("/proc/" + std::to_string(pid_) + "/status");
  // The newline ties the match to the start of a line. With it the label is 7 characters long,
  // hence at + 7 below; strtol then skips the blanks and stops at the unit.
  size_t at = status.find("\nVmHWM:");
  if (pid_ <= 0 || status_ >= 0 || at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + 7, nullptr, 10);
}

void BinarySession::reap() {
  int status = 0;
  // A traced process reports stops too; only its end counts here.
  for (;;) {
    pid_t got = waitpid(pid_, &status, __WALL);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status_ = -1;
      return;
    }
    if (WIFEXITED(status)) {
      status_ = WEXITSTATUS(status);
      return;
    }
    if (WIFSIGNALED(status)) {
      // SIGKILL is signal 9, so a killed program gives 137.
      status_ = 128 + WTERMSIG(status);
      return;
    }
  }
}

void BinarySession::kill_now() {
  if (pid_ <= 0 || status_ >= 0) return;
  kill(pid_, SIGKILL);
  reap();
  drain();
}

int BinarySession::finish(int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reading on until both pipes close also keeps the program from blocking on a full output pipe
  // while it ends.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    int left = ms_left(deadline);
    if (left <= 0) {
      ADD_FAILURE() << "fishshop did not end within " << timeout_ms << " ms";
      kill_now();
      return -1;
    }
    pump(left);
  }
  reap();
  return status_;
}

Reply act(BinarySession& session, const std::string& input) {
  // Both sizes are taken before sending, so the reply holds only new text and the prompt already
  // in out_ cannot satisfy the wait.
  size_t out_from = session.out().size();
  size_t err_from = session.err().size();
  session.send(input);
  EXPECT_TRUE(session.wait_for(menu_prompt(), out_from))
      << "no main menu after " << input << "; it wrote:\n"
      << session.out().substr(out_from) << session.err().substr(err_from);
  // The wait ends as soon as the prompt is in standard output; this collects error text still
  // lying in the other pipe.
  session.drain();
  return {session.out().substr(out_from), session.err().substr(err_from)};
}
