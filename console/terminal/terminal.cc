#include "console/terminal/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

// Reached from signal handlers, so plain globals of async-signal-safe types.
int g_tty_fd = -1;
struct termios g_saved_mode;
struct termios g_key_mode;
volatile sig_atomic_t g_in_key_mode = 0;

// For a SIGSEGV from an exhausted stack the handler needs a stack of its own.
alignas(16) char g_signal_stack[1 << 16];

// tcsetattr, again when a signal interrupts it. TCSANOW throughout: the
// settings change at once. TCSAFLUSH would throw away keys typed ahead, and
// TCSADRAIN waits for the output to drain, which never happens while the
// operator has paused it with Ctrl+S: the program, or its signal handler,
// would hang until Ctrl+Q.
bool set_mode(const struct termios& mode) {
  while (tcsetattr(g_tty_fd, TCSANOW, &mode) != 0)
    if (errno != EINTR) return false;
  return true;
}

void restore_line_mode() {
  if (g_in_key_mode) set_mode(g_saved_mode);
}

void set_action(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  // Nothing else runs meanwhile; a stopped process that is continued must
  // not find its read, or a tcsetattr, failed with EINTR.
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_ONSTACK;
  sigaction(sig, &sa, nullptr);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The terminal first, then the signal's own default action, so that the
// program ends as the signal says (status, core dump) and nothing is left in
// key mode.
void on_ending_signal(int sig) {
  restore_line_mode();
  set_action(sig, SIG_DFL);
  unblock(sig);
  raise(sig);
}

// Stops as the default action would, in line mode, and goes back to key mode
// when continued. All signals stay blocked but this one, so that a SIGTTOU
// for a tcsetattr from the background does not stop us a second time here.
void on_stop_signal(int sig) {
  int saved_errno = errno;
  restore_line_mode();
  set_action(sig, SIG_DFL);
  unblock(sig);
  raise(sig);  // the process stops here until SIGCONT
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  set_action(sig, on_stop_signal);
  if (g_in_key_mode) set_mode(g_key_mode);
  errno = saved_errno;
}

void on_continue(int) {
  int saved_errno = errno;
  if (g_in_key_mode) set_mode(g_key_mode);
  errno = saved_errno;
}

// Handles `sig` unless it was ignored when the program started: whoever
// started us ignored it for a reason (nohup for SIGHUP, a test that wants
// EFBIG instead of SIGXFSZ, a writer that wants EPIPE instead of SIGPIPE).
void guard(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  set_action(sig, handler);
}

// Every signal a handler can catch whose default action ends the program;
// the real-time signals are added at run time.
const int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

std::string terminal_name(int fd) {
  const char* name = ::ttyname(fd);
  return name != nullptr ? name : "";
}

void install_terminal_guards(int terminal_fd) {
  g_tty_fd = terminal_fd;
  stack_t current {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t own {};
    own.ss_sp = g_signal_stack;
    own.ss_size = sizeof g_signal_stack;
    sigaltstack(&own, nullptr);
  }
  for (int sig : ENDING_SIGNALS) guard(sig, on_ending_signal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) guard(sig, on_ending_signal);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) guard(sig, on_stop_signal);
  set_action(SIGCONT, on_continue);
}

KeyModeGuard::KeyModeGuard(int fd) {
  struct termios saved;
  if (fd < 0 || tcgetattr(fd, &saved) != 0) return;
  struct termios raw = saved;
  // Off, flag by flag:
  // ICANON: a key counts when pressed, without Enter.
  // ECHO: the key is not shown; the menu it picks is.
  // ISIG: Ctrl+C, Ctrl+Z and Ctrl+\ at a menu are keys that pick nothing,
  //   not signals that end or stop the program by accident.
  // IEXTEN: the extensions it enables (Ctrl+V quoting the next key, Ctrl+O
  //   discarding output on some systems) would act on a key before the
  //   program sees it.
  // Left as the terminal had them:
  // IXON: Ctrl+S and Ctrl+Q pause and resume the output, as everywhere else
  //   on this terminal; a menu key has nothing to gain from them.
  // ICRNL: Enter arrives as '\n' in both modes, also when typed ahead during
  //   a key and read later as the end of an answer's line.
  // OPOST and the rest of the output side: the menus are written the same
  //   way in both modes.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // A read returns as soon as one byte is there and waits as long as the
  // operator takes; the short waits for the rest of an escape sequence are
  // poll's, so that they work the same on a pipe.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_tty_fd = fd;
  g_saved_mode = saved;
  g_key_mode = raw;
  // The handlers must see both settings whole before they see the flag.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_in_key_mode = 1;
  if (!set_mode(raw)) {
    g_in_key_mode = 0;
    return;
  }
  active = true;
}

KeyModeGuard::~KeyModeGuard() {
  if (!active) return;
  set_mode(g_saved_mode);
  g_in_key_mode = 0;
}

// ---- interrupts while an answer is edited ----

namespace {

// Reached from the handler, so plain globals of async-signal-safe types;
// the handler that stood before is kept to be put back.
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_reading_fd = -1;
volatile sig_atomic_t g_ended_fd = -1;
struct sigaction g_interrupt_before;

void on_interrupt(int) {
  int saved_errno = errno;
  g_interrupted = 1;
  if (g_reading_fd >= 0) dup2(g_ended_fd, g_reading_fd);
  errno = saved_errno;
}

}  // namespace

InterruptCatcher::InterruptCatcher(int reading_fd, int source_fd, int ended_fd)
    : reading_fd_(ended_fd >= 0 && source_fd >= 0 ? reading_fd : -1), source_fd_(source_fd) {
  g_interrupted = 0;
  g_ended_fd = ended_fd;
  g_reading_fd = reading_fd_;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_interrupt_before);  // no SA_RESTART: the read must end
}

InterruptCatcher::~InterruptCatcher() {
  sigaction(SIGINT, &g_interrupt_before, nullptr);
  g_reading_fd = -1;
  if (g_interrupted != 0 && reading_fd_ >= 0)
    while (dup2(source_fd_, reading_fd_) < 0 && errno == EINTR) {
    }
}

bool InterruptCatcher::caught() const { return g_interrupted != 0; }

bool terminal_size(int fd, size_t& rows, size_t& columns) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}


// ---- a file the ending signals remove ----

namespace {

// Reached from the handler, so plain globals of async-signal-safe types.
char g_swept_path[PATH_MAX] = {};
volatile sig_atomic_t g_sweeping = 0;
const int SWEPT_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
struct sigaction g_swept_before[std::size(SWEPT_SIGNALS)];
sigset_t g_mask_before;

extern "C" void sweep_and_end(int sig) {
  if (g_sweeping != 0) unlink(g_swept_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool FileSweeper::hold(size_t longest) {
  if (longest >= sizeof g_swept_path) return false;
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : SWEPT_SIGNALS) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &g_mask_before);
  held_ = true;
  struct sigaction sweeper {};
  sweeper.sa_handler = sweep_and_end;
  sigemptyset(&sweeper.sa_mask);
  for (size_t i = 0; i < std::size(SWEPT_SIGNALS); ++i) {
    sigaction(SWEPT_SIGNALS[i], nullptr, &g_swept_before[i]);
    // A signal ignored at start (nohup) stays ignored.
    if (g_swept_before[i].sa_handler != SIG_IGN) sigaction(SWEPT_SIGNALS[i], &sweeper, nullptr);
  }
  installed_ = true;
  return true;
}

void FileSweeper::sweep(const std::string& path) {
  std::memcpy(g_swept_path, path.c_str(), std::min(path.size() + 1, sizeof g_swept_path));
  g_swept_path[sizeof g_swept_path - 1] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_sweeping = 1;
  if (held_) sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
  held_ = false;
}

void FileSweeper::stop() {
  g_sweeping = 0;
  if (held_) sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
  held_ = false;
  if (!installed_) return;
  for (size_t i = 0; i < std::size(SWEPT_SIGNALS); ++i)
    sigaction(SWEPT_SIGNALS[i], &g_swept_before[i], nullptr);
  installed_ = false;
}
