#include "console/terminal/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/messages.h"
#include "storage/russian.h"

namespace {

// Whether the program `name` is on the PATH (/usr/bin:/bin when unset).
bool on_path(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// A program run through /bin/sh as system() runs one: while it runs, the
// keyboard's Ctrl+C and Ctrl+\ go to it alone, not to us.
struct ChildProgram {
  pid_t pid = -1;
  struct sigaction old_int {};
  struct sigaction old_quit {};
};

// Starts `script` through /bin/sh -c, `argument` (if not null) as its $1
// so that it is never parsed as shell text, with standard input from
// `input_fd` when that is not -1, and the signal mask `child_mask` when
// that is not null. False (errno set) if it could not be forked.
bool start_child(const std::string& script, const char* argument, int input_fd,
                 ChildProgram& child, const sigset_t* child_mask = nullptr) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &child.old_int);
  sigaction(SIGQUIT, &ignore, &child.old_quit);
  child.pid = fork();
  if (child.pid == 0) {
    sigaction(SIGINT, &child.old_int, nullptr);
    sigaction(SIGQUIT, &child.old_quit, nullptr);
    if (child.old_int.sa_handler != SIG_IGN) signal(SIGINT, SIG_DFL);
    if (child.old_quit.sa_handler != SIG_IGN) signal(SIGQUIT, SIG_DFL);
    if (input_fd >= 0 && dup2(input_fd, STDIN_FILENO) < 0) _exit(127);
    if (child_mask != nullptr) {
      // Our handlers are not the program's: the signals it gets before
      // exec end it as they would after.
      for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
      }
      sigprocmask(SIG_SETMASK, child_mask, nullptr);
    }
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child.pid > 0) return true;
  int saved_errno = errno;
  sigaction(SIGINT, &child.old_int, nullptr);
  sigaction(SIGQUIT, &child.old_quit, nullptr);
  errno = saved_errno;
  return false;
}

// Waits for the child to end and gives its wait status, or -1 (errno set).
// The keyboard's signals are ours again afterwards.
int wait_child(ChildProgram& child) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  int saved_errno = errno;
  sigaction(SIGINT, &child.old_int, nullptr);
  sigaction(SIGQUIT, &child.old_quit, nullptr);
  errno = saved_errno;
  return got == child.pid ? status : -1;
}

// True iff the command line `command` is plain words (a program and its
// arguments, nothing the shell reads as syntax), so that the shell may
// `exec` it: the editor then is our child itself, and a signal passed to
// the child reaches it rather than a shell waiting for it.
bool plain_words(const std::string& command) {
  if (command.empty()) return false;
  for (char ch : command) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || std::strchr(" ./_-+,:@%", ch) != nullptr;
    if (!plain) return false;
  }
  return true;
}

// How long an editor told to end by the signal that ends us may take
// (to write its recovery file and put the terminal back) before it is
// killed: the form it works on is removed only once it has ended, and
// whoever ends us (a shutdown, a closed terminal) will not wait long.
constexpr long EDITOR_GRACE_MS = 2000;

long now_ms() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits for the editor `child` to end and gives its wait status, or -1
// (errno set). SIGTERM and SIGHUP, held back in `waited` since before the
// fork (so that none comes between the fork and here), are taken here
// instead of ending us at once: each is passed to the editor, and after
// EDITOR_GRACE_MS it is killed. `passed` is then the first such signal,
// else 0. SIGCHLD is held back too, to wake the wait when the editor ends.
int wait_editor(const ChildProgram& child, const sigset_t& waited, int& passed) {
  passed = 0;
  long deadline = 0;
  bool killed = false;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(child.pid, &status, WNOHANG);
    if (got == child.pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    struct timespec pause {0, (passed != 0 ? 20 : 250) * 1000000L};
    int sig = sigtimedwait(&waited, nullptr, &pause);
    if (sig == SIGTERM || sig == SIGHUP) {
      if (passed == 0) {
        passed = sig;
        deadline = now_ms() + EDITOR_GRACE_MS;
      }
      kill(child.pid, sig);
    }
    if (passed != 0 && !killed && now_ms() >= deadline) {
      kill(child.pid, SIGKILL);
      killed = true;
    }
  }
}

}  // namespace

std::string editor_command() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return on_path("editor") ? "editor" : "vi";
}

bool run_editor(const std::string& command, const std::string& path, std::string& error) {
  // The signals that would end us are held back from before the fork and
  // taken by wait_editor; a signal ignored at start (nohup) stays ignored.
  sigset_t waited, before;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (int sig : {SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&waited, sig);
  }
  sigprocmask(SIG_BLOCK, &waited, &before);
  struct termios mode {};
  const bool have_mode = tcgetattr(STDIN_FILENO, &mode) == 0;
  ChildProgram child;
  int passed = 0;
  int status = -1;
  const std::string script = (plain_words(command) ? "exec " : "") + command + " \"$1\"";
  if (start_child(script, path.c_str(), -1, child, &before)) {
    status = wait_editor(child, waited, passed);
    const int wait_errno = errno;
    sigaction(SIGINT, &child.old_int, nullptr);
    sigaction(SIGQUIT, &child.old_quit, nullptr);
    errno = wait_errno;
  }
  const int saved_errno = errno;
  if (passed != 0) {
    // The editor has ended: the terminal as it was before it, whatever it
    // was left in, then the signal ends us as it would have (removing the
    // form where one is kept).
    if (have_mode)
      while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
      }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    raise(passed);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
  if (status == -1) {
    error = fill(msg::EDITOR_NOT_STARTED, {strerror(errno)});
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    error = fill(msg::EDITOR_NOT_FOUND, {command});
  else if (WIFEXITED(status))
    error = fill(msg::EDITOR_EXIT_STATUS, {std::to_string(WEXITSTATUS(status))});
  else
    error = fill(msg::EDITOR_KILLED, {std::to_string(WTERMSIG(status))});
  return false;
}

std::string pager_command() {
  const char* value = getenv("PAGER");
  if (value != nullptr) return std::string_view(value) == "cat" ? "" : value;
  return on_path("less") ? "less -F -R -X" : "";
}

PagerEnd run_pager(const std::string& command, int terminal_fd,
                   const std::function<void(int input_fd)>& feed) {
  struct termios mode {};
  bool have_mode = tcgetattr(terminal_fd, &mode) == 0;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return PagerEnd::NOT_STARTED;
  ChildProgram child;
  bool started = start_child(command, nullptr, ends[0], child);
  close(ends[0]);
  if (!started) {
    close(ends[1]);
    return PagerEnd::NOT_STARTED;
  }
  // A pager quit before the end of the text (q in less) is no error: the
  // writes after it fail with EPIPE and are dropped, instead of a SIGPIPE
  // ending the program.
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old_pipe);
  feed(ends[1]);
  close(ends[1]);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  int status = wait_child(child);
  // Whatever the pager did to the terminal, and however it ended, the
  // terminal gets back the settings it had before.
  if (have_mode)
    while (tcsetattr(terminal_fd, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
  // 126 and 127: the shell found no such program or could not run it.
  bool not_run = status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) >= 126);
  return not_run ? PagerEnd::NOT_STARTED : PagerEnd::SHOWN;
}
