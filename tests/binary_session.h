// A run of the real binary that a test drives step by step: answers sent
// when the program asks for them, output watched as it comes, and the process
// killed or left to end at a moment of the test's choosing. Every wait has a
// deadline.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct SessionOptions {
  std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
  // Arguments after the program's name.
  std::vector<std::string> args = {};
  // The soft RLIMIT_FSIZE for the program, with SIGXFSZ ignored so that a
  // write past it fails with EFBIG instead of killing the process.
  rlim_t file_size_limit = RLIM_INFINITY;
  // Start the program under ptrace(PTRACE_SEIZE) by this process, so that a
  // test can stop it at system calls.
  bool seized = false;
  // Give the program a non-blocking standard input, as some launchers do.
  bool nonblocking_input = false;
};

class BinarySession {
 public:
  explicit BinarySession(const SessionOptions& options = {});
  ~BinarySession();  // kills the program if it still runs
  BinarySession(const BinarySession&) = delete;
  BinarySession& operator=(const BinarySession&) = delete;

  bool started() const { return pid_ > 0; }
  // errno of a failed PTRACE_SEIZE (the program then runs untraced), else 0.
  int seize_error() const { return seize_error_; }
  pid_t pid() const { return pid_; }

  // Writes `text` to the program's standard input as fast as it reads it;
  // fails the test if the program has not taken all of it by the deadline
  // (it may have stopped reading) or has closed its input.
  void send(const std::string& text, int timeout_ms = 20000);
  // Reads output until standard output ends with `tail` (the program then
  // waits for input). False when the deadline passes or the program ends.
  bool wait_for_tail(const std::string& tail, int timeout_ms = 20000);
  // Reads output until `text` appears in standard output at or after `from`.
  bool wait_for(const std::string& text, size_t from, int timeout_ms = 20000);
  // Reads output until standard output ends with one of `tails`; gives its
  // index, or -1 when the deadline passes or the program ends first.
  int wait_for_any_tail(const std::vector<std::string>& tails, int timeout_ms = 20000);
  // Reads whatever output is there without waiting.
  void drain();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // SIGKILL, then reaps the process.
  void kill_now();
  // Closes standard input and waits (with a deadline) for the program to end;
  // gives the exit status, or 128 + signal, or -1 if it had to be killed.
  int finish(int timeout_ms = 20000);
  // The program's peak resident memory in KiB since its exec, read while it
  // runs (unlike the rusage of a child, this leaves out what the child
  // shared with the test before its exec); -1 if it cannot be read.
  long peak_memory_kib() const;

 private:
  bool pump(int timeout_ms);  // false once both output pipes are closed
  void reap();

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  int status_ = -1;
  int seize_error_ = 0;
};

// What the program wrote while it did one action, up to the next main menu.
struct Reply {
  std::string out;
  std::string err;
};

// Sends `input` (one action from the main menu) and waits until the main
// menu's prompt comes again; fails the test if it does not by the deadline.
Reply act(BinarySession& session, const std::string& input);
