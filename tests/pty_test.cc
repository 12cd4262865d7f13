// The real fishshop binary on a pseudo-terminal: menu keys act without Enter
// and without echo, escape sequences and control keys do nothing, answers are
// read as echoed lines, and the terminal settings always come back, also when
// a signal ends or stops the program while it waits for a key.
//
// The program runs as a job in the terminal's session, the way a shell starts
// it: a small stand-in for the shell leads the session and starts fishshop in
// a process group of its own in the foreground. (A session leader's own group
// would be orphaned, and the kernel drops SIGTSTP for orphaned groups.) The
// stand-in reports every change of fishshop's state (stopped, continued,
// ended) through a pipe. The test keeps the slave side open, so it can read
// the terminal settings fishshop leaves at any moment.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/encoding.h"
#include "storage/server/pg_link.h"
#include "storage/text/history_text.h"
#include "testing/pg_cluster.h"
#include "testing/server_seed.h"
#include "tests/binary_session.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

// Deadlines are generous: a sanitizer build starts slowly on a busy machine.
constexpr int DEADLINE_MS = 15000;

// What key 4 shows with the one species the test shop holds: a marker that a
// later key was read as itself.
const std::string TOP10 = "\n1\tГуппи (0)\n";

using Clock = std::chrono::steady_clock;

std::string describe(const struct termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
    << " lflag " << t.c_lflag << " cc";
  for (int i = 0; i < NCCS; ++i) s << ' ' << static_cast<int>(t.c_cc[i]);
  return s.str();
}

bool same_settings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The terminal's output with its line ends ("\r\n" after output processing)
// turned back into "\n".
std::string plain(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out.push_back(raw[i]);
  }
  return out;
}

// fishshop running on a fresh pseudo-terminal in the current folder, with
// the signals in `ignored` ignored from its start, as nohup and some
// launchers hand them over. Once a step has failed fatally, the verbs do
// nothing more, so that a broken build fails at once instead of waiting out
// every later deadline.
class TerminalShop {
 public:
  // `rows`: the terminal's height (80 columns wide), 0 for a terminal that
  // does not say its size.
  // `args`: the program's arguments (none: the menus).
  explicit TerminalShop(std::vector<int> ignored = {},
                        std::vector<std::string> env = {"LC_ALL=C.UTF-8"}, unsigned short rows = 0,
                        std::vector<std::string> args = {})
      : ignored_(std::move(ignored)), env_(std::move(env)), args_(std::move(args)), rows_(rows) {
    start();
  }
  ~TerminalShop() { stop(); }
  TerminalShop(const TerminalShop&) = delete;
  TerminalShop& operator=(const TerminalShop&) = delete;

  pid_t pid() const { return shop_; }
  // The terminal's name, as /dev/pts/N.
  std::string terminal_name() const { return ptsname(master_); }

  struct termios settings_now() const {
    struct termios t {};
    EXPECT_EQ(tcgetattr(slave_, &t), 0) << std::strerror(errno);
    return t;
  }

  // Waits until the program has put the terminal in key mode (as it does
  // only while it waits for a key), or back in the line mode it found.
  bool wait_for_key_mode() {
    return wait_for_mode([](const struct termios& t, const struct termios&) {
      return (t.c_lflag & ICANON) == 0;
    });
  }
  bool wait_for_line_mode() {
    return wait_for_mode([](const struct termios& t, const struct termios& before) {
      return same_settings(t, before);
    });
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until as much output as `text` has come after what was already
  // checked, then checks that it is exactly `text`.
  void expect_output(const std::string& text) {
    pass_start_line();
    auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    while (plain(raw_).size() < checked_ + text.size() && ms_left(deadline) > 0) pump(ms_left(deadline));
    std::string now = plain(raw_);
    EXPECT_EQ(now.substr(std::min(checked_, now.size())), text);
    checked_ = now.size();
  }

  // Waits until `text` has come after what was already checked, and checks
  // everything up to its end. For the line editor's drawing, whose bytes
  // between the letters (cursor moves, erasing) are its own business.
  void expect_output_ending(const std::string& text) {
    if (testing::Test::HasFatalFailure()) return;
    pass_start_line();
    auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    size_t at = std::string::npos;
    for (;;) {
      std::string now = plain(raw_);
      at = now.find(text, std::min(checked_, now.size()));
      if (at != std::string::npos || ms_left(deadline) == 0) break;
      pump(ms_left(deadline));
    }
    ASSERT_NE(at, std::string::npos) << "never shown: " << text << "\nshown: "
                                     << plain(raw_).substr(std::min(checked_, plain(raw_).size()));
    checked_ = at + text.size();
  }

  // Output that came after the last check, waiting `quiet_ms` for more.
  std::string rest_of_output(int quiet_ms = 100) {
    while (pump(quiet_ms)) {
    }
    std::string now = plain(raw_);
    std::string rest = now.substr(std::min(checked_, now.size()));
    checked_ = now.size();
    return rest;
  }

  // The next change of the program's state as waitpid reports it, or none
  // before the deadline.
  std::optional<int> next_event() {
    struct pollfd p {events_, POLLIN, 0};
    if (poll(&p, 1, DEADLINE_MS) <= 0) return std::nullopt;
    int status = 0;
    if (read(events_, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) return std::nullopt;
    if (WIFEXITED(status) || WIFSIGNALED(status)) ended_ = true;
    return status;
  }

  // Waits for key mode, presses `key` and checks that `shown` comes.
  void press(const std::string& key, const std::string& shown) {
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_key_mode()) << "no key mode for the key " << key;
    type(key);
    expect_output(shown);
  }

  // From the main menu into the entry dialogue of the table `table_key`,
  // up to its first question, which the line editor draws; then waits until
  // the editor reads the keys.
  void open_entry(const std::string& table_key, const std::string& first_question) {
    press("2", TABLE_MENU);
    press(table_key, first_question);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_editor()) << "the line editor does not read the keys";
  }

  // The line editor draws its prompt a moment before it takes the terminal
  // over: keys typed in between would be echoed by the terminal itself. So
  // an answer is typed once the terminal is out of its line mode.
  bool wait_for_editor() { return wait_for_key_mode(); }
  void answer(const std::string& keys) {
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_editor()) << "the line editor does not read the keys";
    type(keys);
  }

  // Checks that the terminal has the settings it had before the program ran.
  void expect_settings_as_before(const char* when) {
    struct termios now = settings_now();
    EXPECT_TRUE(same_settings(now, before_))
        << when << ": " << describe(now) << "\nbefore: " << describe(before_);
  }

  // Checks that the program ends by `sig`, leaving the terminal as it was.
  void expect_ended_by(int sig) {
    if (testing::Test::HasFatalFailure()) return;
    std::optional<int> status = next_event();
    ASSERT_TRUE(status.has_value()) << "fishshop did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << std::hex << *status;
    expect_settings_as_before("after");
  }

  // Checks that the program stops by `sig` with the terminal as it was, and
  // continues it.
  void expect_stopped_by_and_continue(int sig) {
    if (testing::Test::HasFatalFailure()) return;
    std::optional<int> status = next_event();
    ASSERT_TRUE(status.has_value()) << "fishshop did not stop";
    ASSERT_TRUE(WIFSTOPPED(*status) && WSTOPSIG(*status) == sig) << std::hex << *status;
    expect_settings_as_before("while stopped");
    kill(shop_, SIGCONT);
    status = next_event();
    ASSERT_TRUE(status.has_value()) << "fishshop did not continue";
    EXPECT_TRUE(WIFCONTINUED(*status)) << std::hex << *status;
  }

  // The same at a menu, and then waits until it is back in key mode.
  void expect_stopped_by_then_continue(int sig) {
    expect_stopped_by_and_continue(sig);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_key_mode()) << "no key mode after SIGCONT";
  }

  // Checks that the program ends with `code`, leaving the terminal as it was.
  void expect_exit(int code) {
    if (testing::Test::HasFatalFailure()) return;
    std::optional<int> status = next_event();
    ASSERT_TRUE(status.has_value()) << "fishshop did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == code) << std::hex << *status;
    expect_settings_as_before("after");
  }

  // Presses `key` (0) at a menu and checks the program ends with status 0,
  // nothing more on the screen than the line end that leaves the cursor at
  // the start of a line, and the terminal as it was.
  void leave(const std::string& key = "0") {
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_key_mode());
    type(key);
    std::optional<int> status = next_event();
    ASSERT_TRUE(status.has_value()) << "fishshop did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << std::hex << *status;
    EXPECT_EQ(rest_of_output(), "\n");
    expect_settings_as_before("after");
  }

 private:
  // The line that names the shop at the start comes before the first main
  // menu; start_line_test.cc checks it, the checks here begin after it.
  void pass_start_line() {
    if (start_line_passed_) return;
    start_line_passed_ = true;
    auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    for (;;) {
      std::string now = plain(raw_);
      const std::string& opening =
          now.starts_with(SHOP_ON_SERVER_OPENING) ? SHOP_ON_SERVER_OPENING : SHOP_OPENED_OPENING;
      const size_t common = std::min(now.size(), opening.size());
      if (now.compare(0, common, opening, 0, common) != 0) return;
      const size_t end = now.find('\n');
      if (common == opening.size() && end != std::string::npos) {
        checked_ = std::max(checked_, end + 1);
        return;
      }
      if (ms_left(deadline) == 0 || !pump(ms_left(deadline))) return;
    }
  }

  void start() {
    struct winsize size {rows_, 80, 0, 0};
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, rows_ > 0 ? &size : nullptr), 0)
        << std::strerror(errno);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);

    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(fishshop_binary())};
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    shell_ = fork();
    ASSERT_GE(shell_, 0);
    if (shell_ == 0) run_shell(pipe_fds[1], argv.data(), envp.data());
    close(pipe_fds[1]);
    events_ = pipe_fds[0];
    struct pollfd p {events_, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, DEADLINE_MS), 0) << "no word from the shell stand-in";
    ASSERT_EQ(read(events_, &shop_, sizeof shop_), static_cast<ssize_t>(sizeof shop_));
    ASSERT_GT(shop_, 0);
  }

  // The shell stand-in, in the child: leads a new session on the terminal,
  // starts fishshop as the foreground job and reports on it. Never returns.
  [[noreturn]] void run_shell(int report_fd, char** argv, char** envp) {
    close(master_);
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(slave_, getpid());
      signal(SIGTTOU, SIG_DFL);
      // The job starts with the test's own dispositions but for those it
      // asks to be ignored (a test run in the background of a script has
      // SIGINT and SIGQUIT ignored, which the program would keep).
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
      for (int sig : ignored_) signal(sig, SIG_IGN);
      // Signals that dump core end the program in some tests: no core files.
      struct rlimit no_core {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      execve(argv[0], argv, envp);
      _exit(127);
    }
    signal(SIGHUP, SIG_IGN);
    close(slave_);
    if (write(report_fd, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) _exit(1);
    for (;;) {
      int status = 0;
      if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
        if (errno == EINTR) continue;
        _exit(1);
      }
      if (write(report_fd, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) _exit(1);
      if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
    }
  }

  // Reads what the terminal has for us, waiting at most `timeout_ms`.
  bool pump(int timeout_ms) {
    struct pollfd p {master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
    char buf[4096];
    ssize_t got = read(master_, buf, sizeof buf);
    if (got <= 0) return false;
    raw_.append(buf, static_cast<size_t>(got));
    return true;
  }

  template <typename Check>
  bool wait_for_mode(Check check) {
    auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    for (;;) {
      struct termios t {};
      if (tcgetattr(slave_, &t) == 0 && check(t, before_)) return true;
      if (ms_left(deadline) == 0) return false;
      pump(1);  // keep the output flowing meanwhile
    }
  }

  void stop() {
    if (shop_ > 0 && !ended_) kill(shop_, SIGKILL);
    if (shell_ > 0) {
      auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
      int status = 0;
      while (waitpid(shell_, &status, WNOHANG) == 0) {
        if (ms_left(deadline) == 0) {
          kill(shell_, SIGKILL);
          waitpid(shell_, &status, 0);
          break;
        }
        poll(nullptr, 0, 2);
      }
    }
    for (int fd : {events_, master_, slave_})
      if (fd >= 0) close(fd);
  }

  std::vector<int> ignored_;
  std::vector<std::string> env_;
  std::vector<std::string> args_;
  unsigned short rows_ = 0;
  int master_ = -1;
  int slave_ = -1;
  int events_ = -1;
  pid_t shell_ = -1;
  pid_t shop_ = -1;
  bool ended_ = false;
  struct termios before_ {};
  std::string raw_;
  size_t checked_ = 0;  // bytes of plain output already checked
  bool start_line_passed_ = false;
};

void write_test_shop() { write_db("", FEED_FILE, FISH_FILE, "", "", ""); }

// The test shop with two empty, untyped aquariums for a guppy to go to.
void write_two_tank_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n0\n", FEED_FILE, FISH_FILE, "", "", "");
}

TEST(Terminal, MenuKeyActsWithoutEnterOrEchoAndAnswerIsAnEchoedLine) {
  TempFolder folder;
  write_test_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("1", ADD_AQUARIUM);
  shop.type("Риф у окна");
  shop.expect_output("Риф у окна");  // the terminal's own echo
  shop.type("\r");
  shop.expect_output("\nДобавлен аквариум 1.\n" + MAIN_MENU);
  EXPECT_EQ(file("db/aquarium"), "1\n1\n" + cp("Риф у окна") + "\n0\n");
  shop.leave();
}

TEST(Terminal, EscapeSequencesAndControlKeysAtAMenuShowItOnceMore) {
  TempFolder folder;
  write_test_shop();
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // sent a few milliseconds apart
  } cases[] = {
      {"arrow up", {"\x1b[A"}},
      {"arrow left in application mode", {"\x1bOD"}},
      {"F5", {"\x1b[15~"}},
      {"F5 split after ESC [ 1", {"\x1b[1", "5~"}},
      {"a lone ESC", {"\x1b"}},
      {"Ctrl+C", {"\x03"}},
      {"Ctrl+Z", {"\x1a"}},
      {"Ctrl+\\", {"\x1c"}},
  };
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(shop.wait_for_key_mode());
    for (size_t i = 0; i < c.writes.size(); ++i) {
      if (i > 0) poll(nullptr, 0, 5);
      shop.type(c.writes[i]);
    }
    shop.expect_output(MAIN_MENU);
    // The next key is read as itself: nothing of the sequence was left over.
    shop.press("4", TOP10 + MAIN_MENU);
  }
  shop.leave();
}

// Each signal that a handler can catch and whose default action ends the
// program: the terminal gets its settings back, and the program still ends
// by that signal.
TEST(Terminal, EndingSignalWhileWaitingForAKeyRestoresTheTerminal) {
  std::vector<int> signals = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGABRT, SIGXCPU, SIGXFSZ, SIGPWR, SIGSYS,
                              SIGTRAP, SIGBUS,  SIGFPE,  SIGILL,    SIGSEGV, SIGSTKFLT, SIGPOLL,
                              SIGPIPE, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX};
  for (int sig : signals) {
    SCOPED_TRACE(std::to_string(sig) + " " + strsignal(sig));
    TempFolder folder;
    write_test_shop();
    TerminalShop shop;
    shop.expect_output(MAIN_MENU);
    ASSERT_TRUE(shop.wait_for_key_mode());
    kill(shop.pid(), sig);
    shop.expect_ended_by(sig);
  }
}

// An editor of --edit that sets the terminal raw and does not end when the
// signal that ends the program is passed to it: it is killed after a short
// while, the terminal gets back the settings it had, the program ends by
// the signal, and the form is gone with the table as it was.
TEST(Terminal, AnEditEndedByASignalLeavesTheTerminalAsItWasAndNoForm) {
  TempFolder folder;
  write_test_shop();
  const std::string here = std::filesystem::current_path().string();
  write_file("editor.sh", "stty raw -echo; trap '' TERM HUP; exec sleep 30\n");
  std::filesystem::create_directory("forms");
  TerminalShop shop({},
                    {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "EDITOR=sh " + here + "/editor.sh",
                     "TMPDIR=" + here + "/forms"},
                    0, {"--edit", "feed"});
  ASSERT_TRUE(shop.wait_for_key_mode()) << "the editor did not set the terminal raw";
  kill(shop.pid(), SIGTERM);
  shop.expect_ended_by(SIGTERM);
  EXPECT_TRUE(std::filesystem::is_empty("forms")) << "the form was left";
  EXPECT_EQ(file("db/feed"), FEED_FILE);
}

TEST(Terminal, SignalsIgnoredAtStartStayIgnored) {
  TempFolder folder;
  write_test_shop();
  const std::vector<int> ignored = {SIGHUP, SIGPIPE, SIGXFSZ, SIGUSR1, SIGTTIN};
  TerminalShop shop(ignored);
  shop.expect_output(MAIN_MENU);
  for (int sig : ignored) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(shop.wait_for_key_mode());
    kill(shop.pid(), sig);
    // Still there, and still reading keys as keys.
    shop.press("4", TOP10 + MAIN_MENU);
  }
  shop.leave();
}

TEST(Terminal, StopAtAMenuRestoresLineModeAndContinueBringsKeyModeBack) {
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(sig));
    TempFolder folder;
    write_test_shop();
    TerminalShop shop;
    shop.expect_output(MAIN_MENU);
    ASSERT_TRUE(shop.wait_for_key_mode());
    kill(shop.pid(), sig);
    shop.expect_stopped_by_then_continue(sig);
    shop.press("1", TABLE_MENU);
    shop.press("3", FISH_HEADER + "1\tГуппи\t1\t2\n" + MAIN_MENU);
    shop.leave();
  }
}

const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", HOME = "\x1b[H",
                  END = "\x1b[F", DELETE = "\x1b[3~", BACKSPACE = "\x7f";
const std::string SPECIMEN_ASKED = ADD_SPECIMEN + FISH_HEADER + "1\tГуппи\t1\t2\n" + ASK_FISH;
const std::string AQUARIUMS = AQUARIUM_HEADER + "1\tРиф\t0\n2\tОкно\t0\n" + ASK_AQUARIUM;

// A Russian locale in a non-UTF-8 codeset, made with localedef into
// `folder` (the machine need not have it installed). Empty if it cannot be made.
std::vector<std::string> koi8_locale(const std::string& folder) {
  std::string command = "localedef -i ru_RU -f KOI8-R " + folder + "/ru_RU.KOI8-R >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return {"LOCPATH=" + folder, "LC_ALL=ru_RU.KOI8-R"};
}

std::string koi8(const std::string& utf8) {
  Encoding e;
  EXPECT_TRUE(open_encoding("KOI8-R", e));
  return to_console(e, cp(utf8));
}

// Left, Backspace and a letter in a Cyrillic name, as a person would mend a
// typo: the name is stored as it stands corrected, in a UTF-8 and in a
// one-byte Russian codeset (one cursor step and one erase per letter).
TEST(LineEditing, ACorrectedCyrillicNameIsStoredAsCorrected) {
  TempFolder folder;
  std::vector<std::string> koi8_env = koi8_locale(folder.path());
  struct Case {
    const char* locale;
    std::vector<std::string> env;
    std::string (*typed)(const std::string&);
  };
  const Case cases[] = {
      {"UTF-8", {"LC_ALL=C.UTF-8"}, [](const std::string& s) { return s; }},
      {"KOI8-R", koi8_env, koi8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    if (c.env.empty()) {
      std::cout << "[  SKIPPED ] no KOI8-R locale: localedef or the ru_RU sources are missing\n";
      continue;
    }
    write_test_shop();
    TerminalShop shop({}, c.env);
    shop.expect_output_ending(c.typed(MAIN_MENU));
    shop.press("2", c.typed(TABLE_MENU));
    shop.press("5", c.typed(ADD_CLIENT));
    // "Орлов", two steps left, a wrong letter and its erase, then Home, End
    // and Delete to mend the start: "Орлов" becomes "Орлова" then "рлова".
    shop.answer(c.typed("Орлов"));
    shop.answer(LEFT + LEFT + c.typed("Ж") + BACKSPACE + END + c.typed("а") + HOME + DELETE);
    shop.answer(c.typed("О") + "\x05" + c.typed("й") + "\x01" + RIGHT + "\r");
    shop.expect_output_ending(c.typed(MAIN_MENU));
    // Ctrl+U drops what is typed, Ctrl+W the word before the cursor, Ctrl+K
    // the rest of the line after it.
    shop.press("2", c.typed(TABLE_MENU));
    shop.press("5", c.typed(ADD_CLIENT));
    shop.answer(c.typed("мусор") + "\x15" + c.typed("Сидоров Пётр") + "\x17" + c.typed("Иван"));
    shop.answer(std::string("\x01") + RIGHT + RIGHT + "\x0b" + c.typed("ёмин И.") + "\r");
    shop.expect_output_ending(c.typed(MAIN_MENU));
    EXPECT_EQ(file("db/client"), "2\n1\n" + cp("Орловай") + "\n2\n" + cp("Сиёмин И.") + "\n");
    shop.leave();
  }
}

TEST(LineEditing, UpRecallsTheAnswersGivenAtTheSamePromptBefore) {
  TempFolder folder;
  write_two_tank_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("4", SPECIMEN_ASKED);
  shop.answer("1\r");
  shop.expect_output_ending(ASK_AQUARIUM);
  shop.answer("2\r");
  shop.expect_output_ending(ASK_WEIGHT);
  shop.answer("5\r");
  shop.expect_output_ending(ASK_LENGTH);
  shop.answer("7\r");
  shop.expect_output_ending(MAIN_MENU);
  // A name in between: a history of its own, not the numbers'.
  shop.open_entry("5", ADD_CLIENT);
  shop.answer("Иванов\r");
  shop.expect_output_ending(MAIN_MENU);
  shop.open_entry("4", SPECIMEN_ASKED);
  for (const std::string& next : {ASK_AQUARIUM, ASK_WEIGHT, ASK_LENGTH}) {
    shop.answer(UP + "\r");
    shop.expect_output_ending(next);
  }
  shop.answer(UP + "\r");
  shop.expect_output_ending(MAIN_MENU);
  EXPECT_EQ(file("db/speciment"), "2\n1\n1\n2\n5\n7\n0\n2\n1\n2\n5\n7\n0\n");
  shop.leave();
}

// From the start up to the specimen entry's question of the weight, in
// the two-tank shop: species 1 into aquarium 2.
void reach_the_weight_question(TerminalShop& shop) {
  shop.expect_output(MAIN_MENU);
  shop.open_entry("4", SPECIMEN_ASKED);
  shop.answer("1\r");
  shop.expect_output_ending(AQUARIUMS);
  shop.answer("2\r");
  shop.expect_output_ending(ASK_WEIGHT);
}

TEST(LineEditing, CtrlCInTheMiddleOfAnEntryStoresNothingAndShowsTheMainMenu) {
  TempFolder folder;
  write_two_tank_shop();
  const std::string before = file("db/aquarium") + file("db/speciment");
  TerminalShop shop;
  reach_the_weight_question(shop);
  shop.answer("12");
  shop.expect_output_ending("12");
  shop.answer("\x03");
  shop.expect_output("\nВвод отменён (Ctrl+C): запись не добавлена.\n" + MAIN_MENU);
  EXPECT_EQ(file("db/aquarium") + file("db/speciment"), before);
  // At a menu Ctrl+C still does nothing, and the shop goes on as usual.
  shop.press("\x03", MAIN_MENU);
  shop.press("1", TABLE_MENU);
  shop.press("4", SPECIMEN_HEADER +
                      MAIN_MENU);
  shop.leave();
}

// True once `pid` is blocked in the system call `number`, as
// /proc/PID/syscall shows it; false if it never is before the deadline.
bool wait_for_system_call(pid_t pid, long number) {
  auto deadline = Clock::now() + std::chrono::milliseconds(DEADLINE_MS);
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const std::string wanted = std::to_string(number) + " ";
  while (ms_left(deadline) > 0) {
    std::string now = file(path);
    if (now.compare(0, wanted.size(), wanted) == 0) return true;
    poll(nullptr, 0, 2);
  }
  return false;
}

// Ctrl+C while the program is not waiting for a key: here it is held in the
// write of the echo, because the operator paused the output with Ctrl+S.
// The key interrupts the write, not a read; the answer is cancelled all
// the same, at once, not at the next key.
TEST(LineEditing, CtrlCWhileTheEchoIsHeldByCtrlSCancelsAtOnce) {
  TempFolder folder;
  write_two_tank_shop();
  const std::string before = file("db/aquarium") + file("db/speciment");
  TerminalShop shop;
  reach_the_weight_question(shop);
  shop.answer("\x13");
  shop.type("1");
  if (!wait_for_system_call(shop.pid(), SYS_write))
    GTEST_SKIP() << "/proc/PID/syscall does not show the program held in its write";
  shop.type("\x03");
  shop.expect_output_ending("\n" + MAIN_MENU);
  EXPECT_EQ(file("db/aquarium") + file("db/speciment"), before);
  shop.press("1", TABLE_MENU);
  shop.press("4", SPECIMEN_HEADER + MAIN_MENU);
  shop.leave();
}

TEST(LineEditing, CtrlZThenContinueRedrawsThePromptAndTheTypedText) {
  TempFolder folder;
  write_test_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("5", ADD_CLIENT);
  shop.answer("Петров");
  shop.expect_output_ending("Петров");
  shop.answer("\x1a");
  shop.expect_stopped_by_and_continue(SIGTSTP);
  shop.expect_output_ending("Введите ФИО клиента: Петров");
  shop.answer(" П.\r");
  shop.expect_output_ending(MAIN_MENU);
  EXPECT_EQ(file("db/client"), "1\n1\n" + cp("Петров П.") + "\n");
  shop.leave();
}

// The shop the lines below are told about: aquarium 2 "Морской" for the
// guppies, no clients yet.
void write_sea_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Морской") + "\n0\n", FEED_FILE, FISH_FILE, "", "", "");
}

const std::string GUPPIES = FISH_HEADER + "1\tГуппи\t1\t2\n";
const std::string SEA_AQUARIUMS = AQUARIUM_HEADER + "1\tРиф\t0\n2\tМорской\t0\n";

// On the terminal an entry says what it stored, an order which fish to
// hand over and from where (or that it waits), and key 3 asks for its number.
TEST(Terminal, EntriesAndOrdersSayWhatTheyDid) {
  TempFolder folder;
  write_sea_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("5", ADD_CLIENT);
  shop.answer("Иванов И. И.\r");
  shop.expect_output_ending("\nДобавлен клиент 1.\n" + MAIN_MENU);

  const std::string order_asked = ADD_ORDER + CLIENT_HEADER + "1\tИванов И. И.\n" + ASK_CLIENT;
  shop.open_entry("6", order_asked);
  shop.answer("1\r");
  shop.expect_output_ending(GUPPIES + ASK_FISH);
  shop.answer("1\r");
  shop.expect_output_ending(
      "\nЗаказ 1 ждёт: свободных рыбок вида Гуппи нет; о новой рыбке этого вида будет сообщено.\n" +
      MAIN_MENU);

  // The arrival notice keeps its place before the entry's line.
  shop.open_entry("4", ADD_SPECIMEN + GUPPIES + ASK_FISH);
  shop.answer("1\r");
  shop.expect_output_ending(SEA_AQUARIUMS + ASK_AQUARIUM);
  shop.answer("2\r");
  shop.expect_output_ending(ASK_WEIGHT);
  shop.answer("5\r");
  shop.expect_output_ending(ASK_LENGTH);
  shop.answer("3\r");
  // The waiting order is offered the fish; declined, the fish stays unsold.
  shop.expect_output_ending("\n" + notice("Иванов И. И.") + "Добавлена рыбка 1.\n" +
                            "Отдать рыбку 1 по заказу 1 (клиент Иванов И. И.)? [д/Н] ");
  shop.answer("н\r");
  shop.expect_output_ending(MAIN_MENU);
  EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n0\n");

  // A new order for the species is told of the one waiting, and takes the
  // fish at the operator's yes.
  shop.open_entry("6", order_asked);
  shop.answer("1\r");
  shop.expect_output_ending(GUPPIES + ASK_FISH);
  shop.answer("1\r");
  shop.expect_output_ending(
      "На этот вид ждут заказы: 1 (Иванов И. И.). Всё равно отдать рыбку 1 новому заказу? [д/Н] ");
  shop.answer("д\r");
  shop.expect_output_ending(
      "\nЗаказ 2: клиенту Иванов И. И. выдайте рыбку 1 (Гуппи, вес 5, длина 3) из аквариума 2 "
      "«Морской».\n" +
      MAIN_MENU);
  EXPECT_EQ(file("db/order"), "2\n1\n1\n1\n0\n2\n1\n1\n1\n");

  shop.press("3", AQUARIUM_HEADER + "1\tРиф\t0\n2\tМорской\t2\n" + ASK_AQUARIUM);
  shop.answer("2\r");
  shop.expect_output_ending("\n" + SPECIMEN_HEADER + MAIN_MENU);
  shop.leave();
}

// A fish that comes in for two waiting orders goes, at the operator's yes,
// to the older one, as a unit of its own; an order warned of a waiting one
// and answered no stores nothing; and a fish another counter sold while the
// offer was on the screen is said to be gone, with nothing stored.
TEST(Terminal, AWaitingOrderIsServedFirstAtTheOperatorsWord) {
  TempFolder folder;
  write_db("1\n1\n" + cp("Риф") + "\n2\n", FEED_FILE, FISH_FILE, "",
           "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров Иван") + "\n",
           "2\n4\n1\n2\n0\n5\n1\n1\n0\n");
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  const std::string aquariums = AQUARIUM_HEADER + "1\tРиф\t2\n";
  auto enter_guppy = [&] {
    shop.open_entry("4", ADD_SPECIMEN + GUPPIES + ASK_FISH);
    shop.answer("1\r");
    shop.expect_output_ending(aquariums + ASK_AQUARIUM);
    shop.answer("1\r");
    shop.expect_output_ending(ASK_WEIGHT);
    shop.answer("5\r");
    shop.expect_output_ending(ASK_LENGTH);
    shop.answer("3\r");
  };
  enter_guppy();
  shop.expect_output_ending("\n" + notice("Петров Иван") + notice("Иванов") +
                            "Добавлена рыбка 1.\n" +
                            "Отдать рыбку 1 по заказу 4 (клиент Петров Иван)? [д/Н] ");
  shop.answer("д\r");
  shop.expect_output_ending(
      "\nЗаказ 4: клиенту Петров Иван выдайте рыбку 1 (Гуппи, вес 5, длина 3) из аквариума 1 "
      "«Риф».\n" +
      MAIN_MENU);
  EXPECT_EQ(file("db/order"), "2\n4\n1\n2\n1\n5\n1\n1\n0\n");
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n1\n5\n3\n2\n");

  // Another fish: a new order for it is told that order 5 waits, and
  // answered no, stores nothing.
  enter_guppy();
  shop.expect_output_ending("Отдать рыбку 2 по заказу 5 (клиент Иванов)? [д/Н] ");
  shop.answer("\r");
  shop.expect_output_ending(MAIN_MENU);
  const std::string order_asked =
      ADD_ORDER + CLIENT_HEADER + "1\tИванов\n2\tПетров Иван\n" + ASK_CLIENT;
  shop.open_entry("6", order_asked);
  shop.answer("2\r");
  shop.expect_output_ending(GUPPIES + ASK_FISH);
  shop.answer("1\r");
  shop.expect_output_ending(
      "На этот вид ждут заказы: 5 (Иванов). Всё равно отдать рыбку 2 новому заказу? [д/Н] ");
  shop.answer("н\r");
  shop.expect_output_ending(NOTHING_STORED + MAIN_MENU);
  EXPECT_EQ(file("db/order"), "2\n4\n1\n2\n1\n5\n1\n1\n0\n");
  EXPECT_EQ(file("db/speciment"), "2\n1\n1\n1\n5\n3\n2\n2\n1\n1\n5\n3\n0\n");

  // A third fish, offered to order 5; meanwhile a fill elsewhere gives
  // order 5 fish 2, so the offer finds the order served.
  enter_guppy();
  shop.expect_output_ending("Отдать рыбку 3 по заказу 5 (клиент Иванов)? [д/Н] ");
  RunResult fill = run_binary_with({"--fill", "5"});
  EXPECT_EQ(fill.status, 0) << fill.err;
  shop.answer("д\r");
  shop.expect_output_ending(
      "Рыбку 3 или заказ 5 только что занял другой экземпляр программы; ничего не сохранено.\n" +
      MAIN_MENU);
  EXPECT_EQ(file("db/order"), "2\n4\n1\n2\n1\n5\n1\n1\n2\n");
  EXPECT_EQ(file("db/speciment"),
            "3\n1\n1\n1\n5\n3\n2\n2\n1\n1\n5\n3\n1\n3\n1\n1\n5\n3\n0\n");
  shop.leave();
  // A line for each fish and each serving, at the terminal or by the fill
  // through a pipe; none for what stored nothing.
  EXPECT_EQ(history_of(), (std::vector<std::string>{"entered speciment 1", "served order 4",
                                                    "entered speciment 2", "entered speciment 3",
                                                    "served order 5"}));
  const std::string history = file("db/history");
  EXPECT_NE(history.find("\tserved\torder\t4\t/dev/"), std::string::npos) << history;
  EXPECT_NE(history.find("\tserved\torder\t5\tpipe\t"), std::string::npos) << history;
}

// Ctrl+D on an empty answer cancels the entry, saying so, and stores
// nothing; at key 3's question it cancels the question. At a menu it ends
// the program as 0 does: with status 0 and the cursor on a new line.
TEST(Terminal, CtrlDCancelsAnAnswerAndLeavesAtAMenu) {
  for (const char* menu : {"main", "table"}) {
    SCOPED_TRACE(menu);
    TempFolder folder;
    write_sea_shop();
    const std::map<std::string, std::string> before = on_disk();
    TerminalShop shop;
    shop.expect_output(MAIN_MENU);
    shop.open_entry("4", ADD_SPECIMEN + GUPPIES + ASK_FISH);
    shop.answer("1\r");
    shop.expect_output_ending(SEA_AQUARIUMS + ASK_AQUARIUM);
    shop.answer("2\r");
    shop.expect_output_ending(ASK_WEIGHT);
    // The editor may show the key ("^D"); the line comes on a line of its own.
    shop.answer("\x04");
    shop.expect_output_ending("\n" + ENTRY_CANCELLED + MAIN_MENU);
    EXPECT_EQ(on_disk(), before);

    shop.press("3", SEA_AQUARIUMS + ASK_AQUARIUM);
    shop.answer("\x04");
    shop.expect_output_ending("\n" + ANSWER_CANCELLED + MAIN_MENU);
    // Nothing typed is left over: the next key is read as itself.
    shop.press("4", TOP10 + MAIN_MENU);
    if (std::string(menu) == "table") shop.press("1", TABLE_MENU);
    shop.leave("\x04");
  }
}

// A client table of `count` clients, "Клиент 1" to "Клиент <count>", and
// its listing as the view menu prints it through a pipe.
std::string clients_file(int count, const std::string& name = "Клиент ") {
  std::string text = std::to_string(count) + "\n";
  for (int id = 1; id <= count; ++id)
    text += std::to_string(id) + "\n" + cp(name + std::to_string(id)) + "\n";
  return text;
}

std::string listing_through_a_pipe() {
  RunResult r = run_binary("15" "0");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string before = MAIN_MENU + TABLE_MENU;
  if (r.out.size() < before.size() + MAIN_MENU.size()) return "";
  return r.out.substr(before.size(), r.out.size() - before.size() - MAIN_MENU.size());
}

// Clients to be found by a part of their name, beside the sea shop's
// aquariums and its one species.
void write_client_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Морской") + "\n0\n", FEED_FILE, FISH_FILE, "",
           "3\n1\n" + cp("Петров Иван") + "\n2\n" + cp("Петрова Анна") + "\n3\n" +
               cp("Сидоров Пётр") + "\n",
           "");
}

const std::string CLIENTS_ASKED = ADD_ORDER + CLIENT_HEADER +
                                  "1\tПетров Иван\n2\tПетрова Анна\n3\tСидоров Пётр\n" + ASK_CLIENT;

// An answer that is not a number is looked for among the names, case aside
// and Е for Ё; a single match is put into the next answer's line, where
// Enter takes it.
TEST(Questions, APartOfANameListsTheRecordsThatHoldIt) {
  TempFolder folder;
  write_client_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("6", CLIENTS_ASKED);
  shop.answer("Кузнецов\r");
  shop.expect_output_ending("\nНет записей, в названии которых есть «Кузнецов».\n" + ASK_CLIENT);
  shop.answer("петров\r");
  shop.expect_output_ending("\nНайдено по «петров»:\n1\tПетров Иван\n2\tПетрова Анна\n" +
                            ASK_CLIENT);
  shop.answer("сИДОРОВ ПЕТР\r");
  shop.expect_output_ending("\nНайдено по «сИДОРОВ ПЕТР»:\n3\tСидоров Пётр\n" + ASK_CLIENT);
  shop.expect_output_ending("3");
  shop.answer("\r");
  shop.expect_output_ending(GUPPIES + ASK_FISH);
  shop.answer("гуп\r");
  shop.expect_output_ending("\nНайдено по «гуп»:\n1\tГуппи\n" + ASK_FISH);
  shop.expect_output_ending("1");
  shop.answer("\r");
  shop.expect_output_ending("Заказ 1 ждёт");
  shop.expect_output_ending(MAIN_MENU);
  EXPECT_EQ(file("db/order"), "1\n1\n1\n3\n0\n");
  shop.leave();
}

// Tab puts the whole name of the one record whose name holds what is typed;
// where several do, it leaves the line as it is.
TEST(Questions, TabCompletesANameWhereItIsUnique) {
  TempFolder folder;
  write_client_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("6", CLIENTS_ASKED);
  shop.answer("Петр\t\r");
  shop.expect_output_ending("\nНайдено по «Петр»:\n1\tПетров Иван\n2\tПетрова Анна\n3\tСидоров Пётр\n" +
                            ASK_CLIENT);
  shop.answer("сидо\t");
  shop.expect_output_ending("Сидоров Пётр");
  shop.answer("\r");
  shop.expect_output_ending("\nНайдено по «Сидоров Пётр»:\n3\tСидоров Пётр\n" + ASK_CLIENT);
  shop.answer("\r");
  shop.expect_output_ending(GUPPIES + ASK_FISH);
  shop.answer("1\r");
  shop.expect_output_ending(MAIN_MENU);
  EXPECT_EQ(file("db/order"), "1\n1\n1\n3\n0\n");
  shop.leave();
}

// Each kind of refused answer says why and asks the same question again;
// the answers before it stay, and keys typed after a refused answer are
// dropped, not taken as the next one.
TEST(Questions, ARefusedAnswerIsAskedAgain) {
  TempFolder folder;
  write_sea_shop();
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("3", ADD_FISH);
  shop.answer("☃\r");
  shop.expect_output_ending("Символ «☃» (позиция 1) нельзя сохранить.\n\nВведите название рыбы: ");
  shop.answer("Неон\r");
  shop.expect_output_ending(ASK_FEED);
  shop.answer("5\r");
  shop.expect_output_ending("Некорректный номер корма!!!\n" + ASK_FEED);
  shop.answer("\r");
  shop.expect_output_ending(
      "Введите номер записи из списка или часть названия, чтобы найти её.\n" + ASK_FEED);
  shop.answer("1\r");
  shop.expect_output_ending(ASK_TYPE);
  shop.answer("7\r300");  // "300" typed ahead of the refusal
  shop.expect_output_ending(BAD_TYPE + "\n" + ASK_TYPE);
  shop.answer("2\r");
  shop.expect_output_ending("Добавлен вид рыбки 2.\n" + MAIN_MENU);
  EXPECT_EQ(file("db/fish"), "2\n1\n" + cp("Гуппи") + "\n1\n2\n2\n" +
                                 cp("Неон") + "\n1\n2\n");

  shop.open_entry("4", ADD_SPECIMEN + FISH_HEADER + "1\tГуппи\t1\t2\n2\tНеон\t1\t2\n" + ASK_FISH);
  shop.answer("9\r");
  shop.expect_output_ending("Некорректный номер вида рыбки!!!\n" + ASK_FISH);
  shop.answer("1\r");
  shop.expect_output_ending(ASK_AQUARIUM);
  shop.answer("7\r");
  shop.expect_output_ending("Некорректный номер аквариума!!!\n" + ASK_AQUARIUM);
  shop.answer("2\r");
  shop.expect_output_ending(ASK_WEIGHT);
  shop.answer("-5\r");
  shop.expect_output_ending("Вес не может быть отрицательным!!!\n" + ASK_WEIGHT);
  shop.answer("пять\r");
  shop.expect_output_ending("Это не число: введите целое число.\n" + ASK_WEIGHT);
  shop.answer("\r");
  shop.expect_output_ending("Введите целое число.\n" + ASK_WEIGHT);
  shop.answer("5\r");
  shop.expect_output_ending(ASK_LENGTH);
  shop.answer("0\r");
  shop.expect_output_ending("Длина не может быть отрицательной!!!\n" + ASK_LENGTH);
  shop.answer("3\r");
  shop.expect_output_ending("Добавлена рыбка 1.\n" + MAIN_MENU);
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n2\n5\n3\n0\n");

  // Key 3 finds an aquarium by name too, and says when the shop does not
  // have the one asked for.
  shop.press("3", AQUARIUM_HEADER + "1\tРиф\t0\n2\tМорской\t2\n" + ASK_AQUARIUM);
  shop.answer("мор\r");
  shop.expect_output_ending("\nНайдено по «мор»:\n2\tМорской\n" + ASK_AQUARIUM);
  shop.answer("\x15" "9\r");
  shop.expect_output_ending("\nАквариума 9 нет.\n" + MAIN_MENU);
  shop.leave();
}

// 300 clients on a 30-line screen: the list shows its last rows, those
// that leave room for the question (and for the blank line above some
// questions), and says how many are left out; a
// part of a name still finds any of them.
TEST(Questions, APickListLongerThanTheScreenShowsItsLastRows) {
  TempFolder folder;
  std::string clients = "300\n";
  std::string last_rows;
  for (int id = 1; id <= 300; ++id) {
    const std::string name = "Клиент " + std::to_string(id);
    clients += std::to_string(id) + "\n" + cp(name) + "\n";
    if (id > 276) last_rows += std::to_string(id) + "\t" + name + "\n";
  }
  write_db("", FEED_FILE, FISH_FILE, "", clients, "");
  TerminalShop shop({}, {"LC_ALL=C.UTF-8"}, 30);
  shop.expect_output(MAIN_MENU);
  shop.open_entry("6", ADD_ORDER + CLIENT_HEADER +
                           "... ещё записей выше: 276 (часть названия в ответе найдёт любую)\n" +
                           last_rows + ASK_CLIENT);
  shop.answer("т 7\r");
  shop.expect_output_ending("7\tКлиент 7\n70\tКлиент 70\n");
  shop.answer("7\r");
  shop.expect_output_ending(GUPPIES + ASK_FISH);
  shop.answer("\x03");
  shop.expect_output_ending("Ввод отменён (Ctrl+C): запись не добавлена.\n" + MAIN_MENU);
  shop.leave();
}

// A listing longer than the terminal goes through $PAGER (here a command
// that records what it is given, or one that quits early), which gets the
// same bytes a pipe gets; a listing that fits, PAGER= or PAGER=cat, and no
// less on the PATH print it as always. Whatever the pager did, the program
// goes on and the terminal keeps its settings.
TEST(Terminal, LongListingsGoThroughThePager) {
  const std::string long_name(90, 'x');  // with its id, one row takes two lines of 80 columns
  struct Case {
    const char* name;
    std::string clients;  // the client file
    std::vector<std::string> env;
    bool paged;
    size_t recorded;  // bytes the pager keeps; 0: all of them
  };
  const Case cases[] = {
      {"300 clients, PAGER records", clients_file(300), {"PAGER=cat > paged"}, true, 0},
      // More than a pipe holds, so that the writes after it fail.
      {"the pager quits early", clients_file(20000), {"PAGER=head -c 100 > paged"}, true, 100},
      {"12 rows that wrap", clients_file(12, long_name), {"PAGER=cat > paged"}, true, 0},
      {"21 rows fit in 24 lines", clients_file(21), {"PAGER=cat > paged"}, false, 0},
      {"PAGER=cat", clients_file(300), {"PAGER=cat"}, false, 0},
      {"PAGER= empty", clients_file(300), {"PAGER="}, false, 0},
      {"no PAGER, no less on the PATH", clients_file(300), {"PATH=/nonexistent"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_db("", "", "", "", c.clients, "");
    const std::string listing = listing_through_a_pipe();
    ASSERT_GT(listing.size(), CLIENT_HEADER.size());
    std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    TerminalShop shop({}, env, 24);
    shop.expect_output(MAIN_MENU);
    shop.press("1", TABLE_MENU);
    shop.press("5", (c.paged ? "" : listing) + MAIN_MENU);
    if (c.paged)
      EXPECT_EQ(file("paged"), c.recorded == 0 ? listing : listing.substr(0, c.recorded));
    else
      EXPECT_EQ(file("paged"), "<missing>");
    shop.press("4", "\n" + MAIN_MENU);  // still reading keys as keys
    shop.leave();
  }
}

// A pager the shell cannot find: a line says so and the listing follows.
TEST(Terminal, APagerThatCannotStartLeavesTheListingOnTheScreen) {
  TempFolder folder;
  write_db("", "", "", "", clients_file(300), "");
  const std::string listing = listing_through_a_pipe();
  TerminalShop shop({}, {"LC_ALL=C.UTF-8", "PAGER=no-such-pager-here"}, 24);
  shop.expect_output(MAIN_MENU);
  shop.press("1", TABLE_MENU);
  ASSERT_TRUE(shop.wait_for_key_mode());
  shop.type("5");
  shop.expect_output_ending(
      "Не удалось запустить программу просмотра \"no-such-pager-here\": она не найдена или не "
      "запускается\n" +
      listing + MAIN_MENU);
  shop.leave();
}

// --history on a terminal: a history longer than the screen goes through
// the pager, which gets what a pipe gets; one that fits is printed.
TEST(Terminal, ALongHistoryGoesThroughThePager) {
  for (int lines : {100, 5}) {
    SCOPED_TRACE(lines);
    TempFolder folder;
    write_db(CONSISTENT_DB);
    std::string history = "fishshop history 1\n";
    for (int i = 1; i <= lines; ++i)
      history += "2027-01-03T10:15:00+03:00\tentered\tclient\t" + std::to_string(i) +
                 "\tpipe\troot\tC\n";
    write_file("db/history", history);
    const std::string shown = run_binary_with({"--history"}).out;
    ASSERT_NE(shown.find("Клиент 5: запись добавлена"), std::string::npos) << shown;
    TerminalShop shop({}, {"LC_ALL=C.UTF-8", "PAGER=cat > paged"}, 24, {"--history"});
    std::optional<int> status = shop.next_event();
    ASSERT_TRUE(status.has_value()) << "fishshop did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << std::hex << *status;
    if (lines > 24) {
      EXPECT_EQ(file("paged"), shown);
      EXPECT_EQ(shop.rest_of_output(), "");
    } else {
      EXPECT_EQ(file("paged"), "<missing>");
      EXPECT_EQ(shop.rest_of_output(), shown);
    }
  }
}

// While the pager shows the history, however long the operator reads, the
// counters save their entries: no lock on the shop is held while the lines
// go to the pager. (The pager here takes nothing until it is let go, and
// the history is more than a pipe holds.)
TEST(Terminal, ThePagerOfTheHistoryKeepsNoCounterWaiting) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  std::string history = "fishshop history 1\n";
  for (int i = 1; i <= 3000; ++i)
    history += "2027-01-03T10:15:00+03:00\tentered\tclient\t" + std::to_string(i) +
               "\tpipe\troot\tC\n";
  write_file("db/history", history);
  ASSERT_EQ(mkfifo("started", 0600), 0);
  ASSERT_EQ(mkfifo("release", 0600), 0);
  const int started = open("started", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(started, 0);
  TerminalShop shop({}, {"LC_ALL=C.UTF-8", "PAGER=echo > started; read x < release; cat > paged"},
                    24, {"--history"});
  struct pollfd p {started, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1) << "the pager never started";
  close(started);
  RunResult other = run_binary("25" + std::string("Петров") + "\n0", 10000);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(file("db/client"), "2\n1\nC\n2\n" + cp("Петров") + "\n");
  const int release = open("release", O_WRONLY | O_NONBLOCK);
  ASSERT_GE(release, 0);
  ASSERT_EQ(write(release, "go\n", 3), 3);
  close(release);
  std::optional<int> status = shop.next_event();
  ASSERT_TRUE(status.has_value()) << "fishshop did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << std::hex << *status;
  EXPECT_NE(file("paged").find("Клиент 3000: запись добавлена"), std::string::npos);
}

// Copies running the menus share the folder, on a terminal or not. A copy
// started on a terminal while an edit holds the folder names the editing
// copy: its process id (it runs on pipes here, so it has no terminal to
// name). Through a pipe the message names no one.
TEST(Terminal, ACopyTurnedAwayByAnEditIsToldWhichCopyEdits) {
  TempFolder folder;
  write_test_shop();
  {
    TerminalShop first;
    first.expect_output(MAIN_MENU);
    BinarySession on_pipes;
    ASSERT_TRUE(on_pipes.wait_for_tail(MAIN_MENU)) << on_pipes.err();
    on_pipes.send("0");
    EXPECT_EQ(on_pipes.finish(), 0);
    first.leave();
  }
  // The editor says it is open, then waits on a FIFO until the test lets it go.
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(mkfifo("release", 0600), 0);
  write_file("editor.sh", "exec 3<>release; echo editing; read go <&3\n");
  std::filesystem::create_directory("forms");
  SessionOptions options;
  options.env = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "EDITOR=sh " + here + "/editor.sh",
                 "TMPDIR=" + here + "/forms"};
  options.args = {"--edit", "client"};
  BinarySession editing(options);
  ASSERT_TRUE(editing.wait_for("editing", 0)) << editing.err();
  {
    TerminalShop second;
    second.expect_output("Папка db уже используется: в ней правит таблицы программа " +
                         std::to_string(editing.pid()) + "\n");
    second.expect_exit(1);
  }
  RunResult through_a_pipe = run_binary("0");
  EXPECT_EQ(through_a_pipe.status, 1);
  EXPECT_EQ(through_a_pipe.err,
            "Папка db уже используется: в ней правят таблицы (--edit), меню откроются, когда "
            "правка закончится\n");
  int fd = open("release", O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "go\n", 3), 3);
  close(fd);
  EXPECT_EQ(editing.finish(), 0) << editing.err();
}

// Beside a copy on pipes: an entry that another copy's record broke between
// its answers is refused with the rule's words and a line that another copy
// changed the tables; an order whose last fish another counter just took
// waits, and says so.
TEST(Terminal, AnEntryOvertakenByAnotherCopySaysSo) {
  TempFolder folder;
  write_db("1\n1\n" + cp("Риф") + "\n0\n", FEED_FILE,
           "2\n1\n" + cp("Гуппи") + "\n1\n2\n2\n" + cp("Пиранья") + "\n1\n1\n", "",
           "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n", "");
  const std::string fishes = FISH_HEADER + "1\tГуппи\t1\t2\n2\tПиранья\t1\t1\n";
  TerminalShop shop;
  shop.expect_output(MAIN_MENU);
  shop.open_entry("4", ADD_SPECIMEN + fishes + ASK_FISH);
  shop.answer("2\r");
  shop.expect_output_ending(AQUARIUM_HEADER + "1\tРиф\t0\n" + ASK_AQUARIUM);
  shop.answer("1\r");
  shop.expect_output_ending(ASK_WEIGHT);
  // The other counter puts a guppy into the aquarium: it is peaceful now.
  RunResult other = run_binary("241\n1\n5\n3\n0");
  EXPECT_EQ(other.status, 0) << other.err;
  shop.answer("9\r");
  shop.expect_output_ending(ASK_LENGTH);
  shop.answer("4\r");
  shop.expect_output_ending(TYPES_DIFFER +
                            "Другая копия программы только что изменила таблицы, и запись с ними "
                            "не сходится.\n" +
                            NOTHING_STORED + MAIN_MENU);

  shop.open_entry("6", ADD_ORDER + CLIENT_HEADER + "1\tИванов\n2\tПетров\n" + ASK_CLIENT);
  shop.answer("2\r");
  shop.expect_output_ending(fishes + ASK_FISH);
  // The other counter sells that guppy, the only one.
  other = run_binary("261\n1\n0");
  EXPECT_EQ(other.status, 0) << other.err;
  shop.answer("1\r");
  shop.expect_output_ending(
      "\nЗаказ 2 ждёт: свободных рыбок вида Гуппи нет; о новой рыбке этого вида будет сообщено.\n" +
      MAIN_MENU);
  EXPECT_EQ(file("db/order"), "2\n1\n1\n1\n1\n2\n1\n2\n0\n");
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n1\n5\n3\n1\n");
  shop.leave();
}

// The menus on a shop on a server, at a terminal: the start's line names
// the database and the server (never a password); entries say the ids the
// server's tables gave them; a part of a name finds a client; a refused
// answer is asked again; a fish for a waiting order is given to it at the
// operator's word; an entry another counter overtook says so, and an order
// whose fish another counter took waits and says so; and Ctrl+D leaves
// with the terminal as it was.
TEST(ServerTerminal, TheMenusOnAServerShopSayWhatTheyDidAndLeaveTheTerminalSane) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("server_terminal");
  ASSERT_TRUE(db.made()) << db.error();
  ShopTables tables;
  tables.aquariums.add(aquarium(7, cp("Риф"), 1));
  tables.aquariums.add(aquarium(3, cp("Морской"), 0));
  tables.feeds.add(feed(2, cp("Мотыль")));
  tables.fishes.add(fish(4, cp("Гуппи"), 2, 2));
  tables.fishes.add(fish(9, cp("Пиранья"), 2, 1));
  tables.specimens.add(specimen(6, 9, 7, 300, 20, 0));
  tables.clients.add(client(5, cp("Иванов")));
  tables.orders.kept_id = 40;
  tables.orders.last_id = 40;
  std::string error;
  ASSERT_TRUE(seed_server(db.uri(), tables, {}, error)) << error;
  PgLink link;
  ASSERT_TRUE(pg_connect(db.uri(), link, error)) << error;
  const std::string password = "Пароль-не-для-экрана";
  TempFolder folder;
  TerminalShop shop({}, {"LC_ALL=C.UTF-8", "PGPASSWORD=" + password}, 0, {"--db", db.uri()});
  ASSERT_TRUE(shop.wait_for_key_mode());
  const std::string start = shop.rest_of_output();
  EXPECT_EQ(start, shop_opened_on_server(
                       db.name(), link.where,
                       "2 аквариума, 1 корм, 2 вида рыбок, 1 рыбка, 1 клиент, 0 заказов") +
                       MAIN_MENU);
  EXPECT_EQ(start.find(password), std::string::npos);

  shop.open_entry("1", ADD_AQUARIUM);
  shop.answer("Карантин\r");
  shop.expect_output_ending("\nДобавлен аквариум 8.\n" + MAIN_MENU);
  const std::string aquariums =
      AQUARIUM_HEADER + "7\tРиф\t1\n3\tМорской\t0\n8\tКарантин\t0\n" + ASK_AQUARIUM;
  const std::string fishes = FISH_HEADER + "4\tГуппи\t2\t2\n9\tПиранья\t2\t1\n" + ASK_FISH;

  shop.open_entry("6", ADD_ORDER + CLIENT_HEADER + "5\tИванов\n" + ASK_CLIENT);
  shop.answer("иван\r");
  shop.expect_output_ending("\nНайдено по «иван»:\n5\tИванов\n" + ASK_CLIENT);
  shop.expect_output_ending("5");
  shop.answer("\r");
  shop.expect_output_ending(fishes);
  shop.answer("4\r");
  shop.expect_output_ending(
      "\nЗаказ 41 ждёт: свободных рыбок вида Гуппи нет; о новой рыбке этого вида будет сообщено.\n" +
      MAIN_MENU);

  shop.open_entry("4", ADD_SPECIMEN + fishes);
  shop.answer("5\r");
  shop.expect_output_ending("Некорректный номер вида рыбки!!!\n" + ASK_FISH);
  shop.answer("4\r");
  shop.expect_output_ending(aquariums);
  shop.answer("7\r");
  shop.expect_output_ending(TYPES_DIFFER + ASK_AQUARIUM);
  shop.answer("3\r");
  shop.expect_output_ending(ASK_WEIGHT);
  shop.answer("5\r");
  shop.expect_output_ending(ASK_LENGTH);
  shop.answer("2\r");
  shop.expect_output_ending("\n" + notice("Иванов") + "Добавлена рыбка 7.\n" +
                            "Отдать рыбку 7 по заказу 41 (клиент Иванов)? [д/Н] ");
  shop.answer("д\r");
  shop.expect_output_ending(
      "\nЗаказ 41: клиенту Иванов выдайте рыбку 7 (Гуппи, вес 5, длина 2) из аквариума 3 "
      "«Морской».\n" +
      MAIN_MENU);

  // A piranha for the quarantine tank; meanwhile another counter puts a
  // guppy there.
  shop.open_entry("4", ADD_SPECIMEN + fishes);
  shop.answer("9\r");
  shop.expect_output_ending(AQUARIUM_HEADER + "7\tРиф\t1\n3\tМорской\t2\n8\tКарантин\t0\n" +
                            ASK_AQUARIUM);
  shop.answer("8\r");
  shop.expect_output_ending(ASK_WEIGHT);
  RunResult other = run_binary_with({"--db", db.uri()}, "244\n8\n5\n3\n0");
  EXPECT_EQ(other.status, 0) << other.err;
  shop.answer("9\r");
  shop.expect_output_ending(ASK_LENGTH);
  shop.answer("4\r");
  shop.expect_output_ending(TYPES_DIFFER +
                            "Другая копия программы только что изменила таблицы, и запись с ними "
                            "не сходится.\n" +
                            NOTHING_STORED + MAIN_MENU);

  // The last guppy, the other counter's, ordered there while the operator
  // here picks the species: this order waits, and says so.
  shop.open_entry("6", ADD_ORDER + CLIENT_HEADER + "5\tИванов\n" + ASK_CLIENT);
  shop.answer("5\r");
  shop.expect_output_ending(fishes);
  other = run_binary_with({"--db", db.uri()}, "265\n4\n0");
  EXPECT_EQ(other.status, 0) << other.err;
  shop.answer("4\r");
  shop.expect_output_ending(
      "\nЗаказ 43 ждёт: свободных рыбок вида Гуппи нет; о новой рыбке этого вида будет сообщено.\n" +
      MAIN_MENU);
  shop.leave("\x04");

  ShopTables end;
  ASSERT_TRUE(read_server_tables(db.uri(), end, error)) << error;
  ASSERT_EQ(end.aquariums.count(), 3);
  EXPECT_EQ(end.aquariums.items[1].type, 2) << "the guppy typed its aquarium";
  EXPECT_EQ(end.aquariums.items[2].type, 2);
  ASSERT_EQ(end.specimens.count(), 3);
  EXPECT_EQ(end.specimens.items[1].id, 7);
  EXPECT_EQ(end.specimens.items[1].is_sold, 5);
  ASSERT_EQ(end.orders.count(), 3);
  EXPECT_EQ(end.orders.items[0].id, 41);
  EXPECT_EQ(end.orders.items[0].is_exicuted, 7);
  EXPECT_EQ(end.orders.items[1].is_exicuted, 8);
  EXPECT_EQ(end.orders.items[2].is_exicuted, 0);
  std::vector<std::string> history;
  ASSERT_TRUE(read_server_history(db.uri(), history, error)) << error;
  std::vector<std::string> told;
  for (const std::string& line : history) {
    HistoryLine parsed;
    std::string why;
    ASSERT_TRUE(parse_history_line(line, parsed, why)) << line << ": " << why;
    told.push_back(std::string(action_word(parsed.what)) + " " + table_base(parsed.table) + " " +
                   std::to_string(parsed.id) + " " + (parsed.counter == "pipe" ? "pipe" : "terminal"));
  }
  EXPECT_EQ(told, (std::vector<std::string>{
                      "entered aquarium 8 terminal", "ordered-waiting order 41 terminal",
                      "entered speciment 7 terminal", "served order 41 terminal",
                      "entered speciment 8 pipe", "ordered-served order 42 pipe",
                      "ordered-waiting order 43 terminal"}));
  EXPECT_FALSE(std::filesystem::exists("db"));
}

}  // namespace
