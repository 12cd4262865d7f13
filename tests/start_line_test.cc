// The line that names the open shop at the start: on a terminal, the folder
// as a full path (links and "..", resolved, so that a backup started
// elsewhere reads apart from the shop) and the records of each table in
// words; through a pipe, not a byte of it. The real binary on a
// pseudo-terminal of its own, up to its first main menu and out with 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Generous: a sanitizer build starts slowly on a busy machine.
constexpr int DEADLINE_MS = 15000;

struct TerminalStart {
  std::string screen;  // up to the first main menu, line ends as "\n"
  int status = -1;     // exit status after 0, -1 if it had to be killed
};

std::string without_carriage_returns(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out.push_back(raw[i]);
  return out;
}

// Reads what the terminal has, waiting until `deadline`; false once the
// program's side is closed or the deadline passed.
bool read_some(int master, std::string& raw, std::chrono::steady_clock::time_point deadline) {
  struct pollfd p {master, POLLIN, 0};
  if (poll(&p, 1, ms_left(deadline)) <= 0) return false;
  char buf[4096];
  ssize_t got = read(master, buf, sizeof buf);
  if (got <= 0) return false;
  raw.append(buf, static_cast<size_t>(got));
  return true;
}

// fishshop started with `args` on a fresh 30-line terminal in the current
// folder: what it shows up to its first main menu, then 0 pressed.
TerminalStart start_on_terminal(const std::vector<std::string>& args) {
  TerminalStart result;
  std::vector<std::string> words = {fishshop_binary()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C.UTF-8";
  char* envp[] = {locale.data(), nullptr};

  struct winsize size {30, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  if (pid == 0) {
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
  std::string raw;
  auto screen = [&raw] { return without_carriage_returns(raw); };
  while (!screen().ends_with(MAIN_MENU) && read_some(master, raw, deadline)) {
  }
  result.screen = screen();
  if (result.screen.ends_with(MAIN_MENU)) {
    // The key is typed once the program reads keys, out of line mode.
    struct termios t {};
    while (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0 && ms_left(deadline) > 0)
      poll(nullptr, 0, 1);
    if (write(master, "0", 1) != 1) ADD_FAILURE() << "the key 0 could not be typed";
  } else {
    ADD_FAILURE() << "no main menu; shown:\n" << result.screen;
  }
  while (read_some(master, raw, deadline)) {
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && ms_left(deadline) > 0) poll(nullptr, 0, 2);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  close(master);
  return result;
}

// Two aquariums, one feed, one species, five fish, two clients, no order:
// the three forms of the words, and a table that is empty.
void write_counted_shop() {
  std::string specimens = "5\n";
  for (int id = 1; id <= 5; ++id)
    specimens += std::to_string(id) + "\n1\n" + std::to_string(id % 2 + 1) + "\n10\n3\n0\n";
  write_db("2\n1\n" + cp("Риф") + "\n2\n2\n" + cp("Окно") + "\n2\n", FEED_FILE, FISH_FILE, specimens,
           "2\n1\n" + cp("Петров Иван") + "\n2\n" + cp("Сидорова Анна") + "\n", "");
}

const std::string COUNTS =
    "2 аквариума, 1 корм, 1 вид рыбки, 5 рыбок, 2 клиента, 0 заказов";

TEST(StartLine, AShopAndItsBackupAreToldApartByTheirFullPaths) {
  TempFolder folder;
  write_counted_shop();
  RunResult backup = run_binary_with({"--backup", "copy"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string here = fs::canonical(folder.path()).string();

  TerminalStart shop = start_on_terminal({});
  EXPECT_EQ(shop.screen, shop_opened(here + "/db", COUNTS) + MAIN_MENU);
  EXPECT_EQ(shop.status, 0);

  // Started through a roundabout path, and through a link to it, the copy
  // is still named by where it lies.
  fs::create_directory("elsewhere");
  fs::create_directory_symlink(here + "/copy", "link");
  for (const std::string given : {"copy", "./elsewhere/../copy", "link"}) {
    SCOPED_TRACE(given);
    TerminalStart copy = start_on_terminal({"--db", given});
    EXPECT_EQ(copy.screen, shop_opened(here + "/copy", COUNTS) + MAIN_MENU);
    EXPECT_EQ(copy.status, 0);
  }
}

TEST(StartLine, ANewShopSaysItsCreatedFilesThenNamesItselfEmpty) {
  TempFolder folder;
  TerminalStart fresh = start_on_terminal({"--db", "new"});
  const std::string opened =
      shop_opened(fs::canonical(folder.path()).string() + "/new",
                  "0 аквариумов, 0 кормов, 0 видов рыбок, 0 рыбок, 0 клиентов, 0 заказов") +
      MAIN_MENU;
  // The notices of the created folder and files come first, on standard
  // error, which is the same terminal here.
  ASSERT_TRUE(fresh.screen.ends_with(opened)) << fresh.screen;
  EXPECT_NE(fresh.screen.size(), opened.size()) << "no notice of the created shop";
  EXPECT_EQ(fresh.screen.find(SHOP_OPENED_OPENING), fresh.screen.size() - opened.size());
}

TEST(StartLine, ThroughAPipeTheStartIsTheMainMenuAlone) {
  TempFolder folder;
  write_counted_shop();
  RunResult r = run_binary("0");
  EXPECT_EQ(r.out, MAIN_MENU);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
