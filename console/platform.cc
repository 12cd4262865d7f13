// Platform code of the console: termios, poll, signals, iconv and the
// programs run for the operator, all here.
#include <iconv.h>
#include <langinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "console/encoding.h"
#include "console/terminal.h"

// ---- terminal ----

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

ReadResult read_some(int fd, char* buffer, size_t size, int timeout_ms, size_t& got) {
  got = 0;
  for (;;) {
    if (timeout_ms >= 0) {
      struct pollfd p {fd, POLLIN, 0};
      int rc = poll(&p, 1, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return ReadResult::ERROR;
      if (rc == 0) return ReadResult::TIMEOUT;
    }
    ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // A descriptor left non-blocking by whoever started us: nothing yet is
    // not the end of the input, so wait for it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (timeout_ms >= 0) continue;  // poll above said readable: ask again
      struct pollfd p {fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return ReadResult::ERROR;
      continue;
    }
    if (n < 0) return errno == EIO ? ReadResult::END : ReadResult::ERROR;
    if (n == 0) return ReadResult::END;
    got = static_cast<size_t>(n);
    return ReadResult::DATA;
  }
}

bool write_fully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p {fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// ---- encoding ----

struct EncodingState {
  iconv_t to_console = reinterpret_cast<iconv_t>(-1);
  iconv_t from_console = reinterpret_cast<iconv_t>(-1);
  // For a UTF-8 console: what iconv makes of each code page 866 byte on its
  // own, asked once at opening. UTF-8 has no shift state, so a text converts
  // byte by byte to the same result, which spares iconv's per-call cost on
  // long listings.
  bool by_byte = false;
  unsigned char byte_length[256] = {};
  char byte_text[256][4] = {};
  // The program's own UTF-8 texts straight to the console, and the console's
  // characters one at a time to their Unicode codes.
  iconv_t from_utf8 = reinterpret_cast<iconv_t>(-1);
  iconv_t to_codes = reinterpret_cast<iconv_t>(-1);
  ~EncodingState() {
    for (iconv_t cd : {to_console, from_console, from_utf8, to_codes})
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

namespace {

const char* const STORED = "CP866";

enum class Bad { SKIP_AS_QUESTION_MARK, REFUSE, REFUSE_BUT_CUT_END };

// Runs iconv over the whole input. With SKIP_AS_QUESTION_MARK a byte that
// cannot be converted becomes '?'; with REFUSE the conversion fails; with
// REFUSE_BUT_CUT_END it fails too, but an incomplete character at the very
// end of the input is left out.
bool convert(iconv_t cd, std::string_view in, std::string& out, Bad bad) {
  out.clear();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[16384];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EINVAL && bad == Bad::REFUSE_BUT_CUT_END) break;
    if (bad != Bad::SKIP_AS_QUESTION_MARK) return false;
    // EILSEQ or EINVAL (an incomplete sequence at the end): skip one byte.
    out.push_back('?');
    ++src;
    --src_left;
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1) &&
      bad != Bad::SKIP_AS_QUESTION_MARK)
    return false;
  out.append(buf, static_cast<size_t>(dst - buf));
  return true;
}

bool is_ascii_name(const std::string& codeset) {
  return codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
         codeset == "US-ASCII";
}

}  // namespace

std::string locale_codeset() {
  const char* name = nl_langinfo(CODESET);
  return name == nullptr ? "" : name;
}

bool open_encoding(const std::string& codeset, Encoding& encoding) {
  std::string name = is_ascii_name(codeset) ? "UTF-8" : codeset;
  auto state = std::make_shared<EncodingState>();
  state->to_console = iconv_open(name.c_str(), STORED);
  state->from_console = iconv_open(STORED, name.c_str());
  state->from_utf8 = iconv_open(name.c_str(), "UTF-8");
  state->to_codes = iconv_open("UTF-32LE", name.c_str());
  for (iconv_t cd : {state->to_console, state->from_console, state->from_utf8, state->to_codes})
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  encoding.codeset = name;
  encoding.utf8 = name == "UTF-8" || name == "utf8" || name == "UTF8" || name == "utf-8";
  if (encoding.utf8) {
    state->by_byte = true;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      std::string one;
      convert(state->to_console, std::string_view(&in, 1), one, Bad::SKIP_AS_QUESTION_MARK);
      if (one.empty() || one.size() > 4 || (b < 0x80 && one != std::string_view(&in, 1))) {
        state->by_byte = false;
        break;
      }
      state->byte_length[b] = static_cast<unsigned char>(one.size());
      std::memcpy(state->byte_text[b], one.data(), one.size());
    }
  }
  encoding.state = state;
  return true;
}

std::string to_console(const Encoding& encoding, std::string_view cp866_text) {
  std::string out;
  const EncodingState& state = *encoding.state;
  if (!state.by_byte) {
    convert(state.to_console, cp866_text, out, Bad::SKIP_AS_QUESTION_MARK);
    return out;
  }
  out.resize(cp866_text.size() * 4);
  char* p = out.data();
  for (char c : cp866_text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      *p++ = c;
    } else {
      std::memcpy(p, state.byte_text[b], 4);
      p += state.byte_length[b];
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

bool from_console(const Encoding& encoding, std::string_view text, std::string& cp866_text) {
  return convert(encoding.state->from_console, text, cp866_text, Bad::REFUSE);
}

bool from_console_start(const Encoding& encoding, std::string_view text, std::string& cp866_text) {
  return convert(encoding.state->from_console, text, cp866_text, Bad::REFUSE_BUT_CUT_END);
}

std::string program_text(const Encoding& encoding, std::string_view utf8) {
  iconv_t cd = encoding.state->from_utf8;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char* src = const_cast<char*>(utf8.data());
  size_t src_left = utf8.size();
  char buf[4096];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // A character the console lacks: the whole of its UTF-8 bytes is skipped.
    std::string_view rest(src, src_left);
    bool quote = rest.starts_with("«") || rest.starts_with("»");
    out.push_back(quote ? '"' : '?');
    size_t skip = 1;
    while (skip < src_left && (static_cast<unsigned char>(src[skip]) & 0xc0) == 0x80) ++skip;
    src += skip;
    src_left -= skip;
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, static_cast<size_t>(dst - buf));
  return out;
}

NextCharacter next_character(const Encoding& encoding, std::string_view text, size_t& length,
                             uint32_t& code) {
  iconv_t cd = encoding.state->to_codes;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Room for one code only: iconv converts one character and stops.
  unsigned char four[4] = {};
  char* src = const_cast<char*>(text.data());
  size_t src_left = text.size();
  char* dst = reinterpret_cast<char*>(four);
  size_t dst_left = sizeof four;
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  length = text.size() - src_left;
  if (dst_left == 0) {
    code = four[0] | four[1] << 8 | four[2] << 16 | static_cast<uint32_t>(four[3]) << 24;
    return NextCharacter::WHOLE;
  }
  length = 1;
  code = static_cast<unsigned char>(text[0]);
  return rc == static_cast<size_t>(-1) && errno == EINVAL ? NextCharacter::CUT_SHORT
                                                          : NextCharacter::INVALID;
}

std::string cp866(std::string_view utf8) {
  static const iconv_t cd = iconv_open(STORED, "UTF-8");
  std::string out;
  convert(cd, utf8, out, Bad::SKIP_AS_QUESTION_MARK);
  return out;
}

std::string utf8_of_cp866(std::string_view cp866_text) {
  static const iconv_t cd = iconv_open("UTF-8", STORED);
  std::string out;
  convert(cd, cp866_text, out, Bad::SKIP_AS_QUESTION_MARK);
  return out;
}


// ---- interrupts while an answer is edited ----

namespace {

volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_interrupt_before;

void on_interrupt(int) { g_interrupted = 1; }

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_interrupt_before);  // no SA_RESTART: the read must end
}

InterruptCatcher::~InterruptCatcher() { sigaction(SIGINT, &g_interrupt_before, nullptr); }

bool InterruptCatcher::caught() const { return g_interrupted != 0; }

// ---- programs run for the operator: the editor and the pager ----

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
// `input_fd` when that is not -1. False (errno set) if it could not be
// forked.
bool start_child(const std::string& script, const char* argument, int input_fd,
                 ChildProgram& child) {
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

}  // namespace

std::string editor_command() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return on_path("editor") ? "editor" : "vi";
}

bool run_editor(const std::string& command, const std::string& path, std::string& error) {
  ChildProgram child;
  int status = start_child(command + " \"$1\"", path.c_str(), -1, child) ? wait_child(child) : -1;
  if (status == -1) {
    error = "Не удалось запустить редактор: " + std::string(strerror(errno));
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    error = "Редактор \"" + command + "\" не найден или не запустился";
  else if (WIFEXITED(status))
    error = "Редактор завершился с кодом " + std::to_string(WEXITSTATUS(status));
  else
    error = "Редактор прерван сигналом " + std::to_string(WTERMSIG(status));
  return false;
}

std::string pager_command() {
  const char* value = getenv("PAGER");
  if (value != nullptr) return std::string_view(value) == "cat" ? "" : value;
  return on_path("less") ? "less -F -R -X" : "";
}

bool terminal_size(int fd, size_t& rows, size_t& columns) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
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
