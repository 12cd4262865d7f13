// The real fishshop binary over pipes: menus, listings, exit status, end of
// input, start-up with a missing or broken db/, one copy at a time, and the
// console encoding in an ASCII locale.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/binary_session.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

void expect_unchanged(const std::map<std::string, EntryStamp>& before) {
  std::map<std::string, EntryStamp> after = folder_stamps();
  EXPECT_EQ(after.size(), before.size()) << "files appeared in or vanished from db/";
  for (const auto& [name, entry] : before) {
    SCOPED_TRACE("db/" + name);
    auto it = after.find(name);
    ASSERT_NE(it, after.end());
    EXPECT_EQ(it->second.bytes, entry.bytes);
    EXPECT_EQ(it->second.inode, entry.inode) << "file replaced";
    EXPECT_EQ(it->second.mtime_ns, entry.mtime_ns) << "file rewritten";
  }
}

std::string menus(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += MAIN_MENU;
  return out;
}

bool has_cyrillic(const std::string& utf8) {
  // Cyrillic letters in UTF-8 start with 0xD0 or 0xD1.
  for (char ch : utf8)
    if (static_cast<unsigned char>(ch) == 0xd0 || static_cast<unsigned char>(ch) == 0xd1)
      return true;
  return false;
}

// A small shop: Russian names in code page 866, rows deliberately not in id
// order, an empty feed name, a sold specimen and an executed order.
void write_small_shop() {
  write_db("2\n3\n" + cp("Морской риф") + "\n2\n1\n" + cp("Пустой") + "\n0\n",
           "2\n1\n" + cp("Мотыль") + "\n2\n\n",
           "2\n1\n" + cp("Гуппи") + "\n1\n2\n4\n" + cp("Пиранья") + "\n2\n1\n",
           "2\n1\n1\n3\n5\n3\n0\n2\n1\n3\n7\n4\n1\n",
           "1\n1\n" + cp("Иванов Иван Иванович") + "\n",
           "1\n1\n1\n1\n2\n");
}

TEST(BinaryMenus, KeysThatDoNothingShowTheMainMenuAgainAndWriteNothing) {
  TempFolder folder;
  write_small_shop();
  auto before = folder_stamps();
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"0 at the first menu", "0", MAIN_MENU},
      {"end of input at the first menu", "", MAIN_MENU},
      {"7, a letter, Enter, then 0", "7a\n0", menus(4)},
      {"a Cyrillic letter is one key", "Ж0", menus(2)},
      {"table menu by 1, then 0", "100", MAIN_MENU + TABLE_MENU + MAIN_MENU},
      {"table menu by 1, then 7", "170", MAIN_MENU + TABLE_MENU + MAIN_MENU},
      {"table menu by 1, then Enter", "1\n0", MAIN_MENU + TABLE_MENU + MAIN_MENU},
      {"table menu by 2, then Enter", "2\n0", MAIN_MENU + TABLE_MENU + MAIN_MENU},
      {"table menu by 2, then 0", "200", MAIN_MENU + TABLE_MENU + MAIN_MENU},
      {"end of input at the table menu", "1", MAIN_MENU + TABLE_MENU},
      {"key 3 then a number that is no aquarium", "39\n0",
       MAIN_MENU + AQUARIUM_HEADER + "3\tМорской риф\t2\n1\tПустой\t0\n" + MAIN_MENU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_binary(c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_unchanged(before);
  }
}

TEST(BinaryListings, SixListingsByteForByte) {
  TempFolder folder;
  write_small_shop();
  auto before = folder_stamps();
  struct Case {
    const char* key;
    std::string listing;
  } cases[] = {
      {"1", AQUARIUM_HEADER + "3\tМорской риф\t2\n1\tПустой\t0\n"},
      {"2", FEED_HEADER + "1\tМотыль\n2\t\n"},
      {"3",
       FISH_HEADER + "1\tГуппи\t1\t2\n4\tПиранья\t2\t1\n"},
      {"4",
       SPECIMEN_HEADER +
       "1\t1\t3\t5\t3\t0\n2\t1\t3\t7\t4\t1\n"},
      {"5", CLIENT_HEADER + "1\tИванов Иван Иванович\n"},
      {"6", ORDER_HEADER + "1\t1\t1\t2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("table ") + c.key);
    RunResult r = run_binary(std::string("1") + c.key + "0");
    EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + c.listing + MAIN_MENU);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  expect_unchanged(before);
}

TEST(BinaryListings, EmptyTablesListTheirHeadersOnly) {
  TempFolder folder;
  write_db("", "", "", "", "", "");
  RunResult r = run_binary("111213141516" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + AQUARIUM_HEADER +
                       MAIN_MENU + TABLE_MENU + FEED_HEADER + MAIN_MENU +
                       TABLE_MENU + FISH_HEADER +
                       MAIN_MENU + TABLE_MENU +
                       "\n===Таблица Рыба-экземпляр ===\n"
                       "id\tfish_id\taquarium_id\tweigth\tlength\tis_sold\n" +
                       MAIN_MENU + TABLE_MENU + CLIENT_HEADER + MAIN_MENU +
                       TABLE_MENU + ORDER_HEADER +
                       MAIN_MENU);
  EXPECT_EQ(r.status, 0);
}

TEST(BinaryInput, RestOfANumberLineIsDroppedBeforeTheNextKey) {
  TempFolder folder;
  write_db("", FEED_FILE, "", "", "", "");
  auto before = folder_stamps();
  // Keys 2 and 3, the name, feed 1, type 2: the line end after the type is
  // dropped with the rest of its line, so 0 exits at once.
  RunResult r = run_binary("23Guppy\n1\n2\n0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + ADD_FISH + FEED_HEADER + "1\tМотыль\n" + ASK_FEED +
                       ASK_TYPE + MAIN_MENU);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("db/fish"), "1\n1\nGuppy\n1\n2\n");
  auto after = folder_stamps();
  for (const std::string& name : TABLE_FILES) {
    if (name == "fish") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(after[name], before[name]);
  }
  // The history is new beside the six; nothing else is.
  EXPECT_EQ(after.size(), before.size() + 1) << "a temporary file was left behind";
  EXPECT_EQ(history_of(), std::vector<std::string>{"entered fish 1"});
}

TEST(BinaryInput, EndOfInputWhileAnAnswerIsAwaitedEndsWithStatusOne) {
  TempFolder folder;
  write_small_shop();
  auto before = folder_stamps();
  const std::string fish_start = MAIN_MENU + TABLE_MENU + ADD_FISH;
  const std::string feed_pick = FEED_HEADER + "1\tМотыль\n2\t\n" + ASK_FEED;
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"at a text answer", "21",
       MAIN_MENU + TABLE_MENU + ADD_AQUARIUM + "\n"},
      {"at a number after a text", "23Guppy\n", fish_start + feed_pick + "\n"},
      {"at a number after blank lines", "23Guppy\n\n  \n", fish_start + feed_pick + "\n"},
      {"at the second number of a dialogue", "23Guppy\n1\n",
       fish_start + feed_pick + ASK_TYPE + "\n"},
      {"at the number of menu key 3", "3",
       MAIN_MENU + AQUARIUM_HEADER + "3\tМорской риф\t2\n1\tПустой\t0\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_binary(c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    expect_unchanged(before);
  }
}

TEST(BinaryStartUp, MissingFolderAndFilesAreCreatedEmptyWithNotices) {
  TempFolder folder;
  RunResult r = run_binary("0");
  EXPECT_EQ(r.out, MAIN_MENU);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has_cyrillic(r.err)) << r.err;
  for (const std::string& name : TABLE_FILES) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file("db/" + name), "0\n");
    EXPECT_NE(r.err.find("db/" + name), std::string::npos) << r.err;
  }
  EXPECT_EQ(folder_stamps().size(), 6u);

  // Now only two files are missing: only they are created and named.
  fs::remove("db/fish");
  fs::remove("db/order");
  write_file("db/feed", FEED_FILE);
  auto kept = folder_stamps();
  r = run_binary("12" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + FEED_HEADER + "1\tМотыль\n" +
                       MAIN_MENU);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("db/fish"), "0\n");
  EXPECT_EQ(file("db/order"), "0\n");
  EXPECT_NE(r.err.find("db/fish"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("db/order"), std::string::npos) << r.err;
  auto after = folder_stamps();
  for (const auto& [name, entry] : kept) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.err.find("db/" + name), std::string::npos) << r.err;
    EXPECT_EQ(after[name], entry);
  }
}

TEST(BinaryStartUp, MalformedFileIsRefusedWithFileAndLineAndNothingChanges) {
  const std::string long_text(100, 'x');
  struct Case {
    const char* name;
    const char* table;
    std::string content;
    int line;
  } cases[] = {
      {"zero-length file", "feed", "", 1},
      {"count is no number", "order", "x\n", 1},
      {"negative count", "client", "-1\n", 1},
      {"fewer records than the count", "feed", "2\n1\n" + cp("Мотыль") + "\n", 4},
      {"a letter in an integer field", "speciment", "1\n1\n1\n1\n5x\n3\n0\n", 5},
      {"an integer beyond 32 bits", "order", "1\n1\n2147483648\n1\n0\n", 3},
      {"a text of 100 bytes", "aquarium", "1\n1\n" + long_text + "\n0\n", 3},
      {"something after the last record", "client", "1\n1\nA\n2\n", 4},
      {"a text line missing at the end", "fish", "1\n1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_small_shop();
    write_file(std::string("db/") + c.table, c.content);
    // A missing file must not be created either when another one is refused.
    const char* missing = std::string(c.table) == "speciment" ? "fish" : "speciment";
    fs::remove(std::string("db/") + missing);
    auto before = folder_stamps();
    RunResult r = run_binary("0");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("db/") + c.table), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("строка " + std::to_string(c.line)), std::string::npos) << r.err;
    EXPECT_TRUE(has_cyrillic(r.err)) << r.err;
    expect_unchanged(before);
    EXPECT_EQ(file(std::string("db/") + missing), "<missing>");
  }
}

// A fishshop started in the background with an open pipe as its input, so it
// waits at its first menu until killed.
struct WaitingCopy {
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;

  WaitingCopy() {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    char env0[] = "LC_ALL=C.UTF-8";
    char* envp[] = {env0, nullptr};
    char* argv[] = {const_cast<char*>(fishshop_binary()), nullptr};
    pid = fork();
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd = in_pipe[1];
    out_fd = out_pipe[0];
  }

  // Reads standard output until `text` has come, or the deadline passes.
  bool wait_for_output(const std::string& text, int timeout_ms = 20000) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen.find(text) == std::string::npos) {
      int left = ms_left(deadline);
      if (left <= 0) return false;
      struct pollfd p {out_fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t got = read(out_fd, buf, sizeof buf);
      if (got <= 0) return false;
      seen.append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  // Kills it and reaps it, within a deadline. Returns the wait status.
  int kill_and_reap(int sig) {
    kill(pid, sig);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the first copy did not end";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      poll(nullptr, 0, 5);
    }
    pid = -1;
    return status;
  }

  ~WaitingCopy() {
    if (pid > 0) kill_and_reap(SIGKILL);
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
  }
};

// Copies running the menus share the folder: a second one works beside the
// first, and a first one killed blocks nothing.
TEST(BinaryStartUp, SecondCopyOnTheSameFolderRunsBesideTheFirstAndAKilledOneBlocksNothing) {
  TempFolder folder;
  write_small_shop();
  WaitingCopy first;
  ASSERT_TRUE(first.wait_for_output("(0 - выход): ")) << "the first copy did not reach its menu";

  RunResult second = run_binary("21Reef\n0");
  EXPECT_EQ(second.out, MAIN_MENU + TABLE_MENU + ADD_AQUARIUM + MAIN_MENU);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(file("db/aquarium"),
            "3\n3\n" + cp("Морской риф") + "\n2\n1\n" + cp("Пустой") + "\n0\n4\nReef\n0\n");
  auto before = folder_stamps();

  int status = first.kill_and_reap(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  RunResult third = run_binary("0");
  EXPECT_EQ(third.out, MAIN_MENU);
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(third.status, 0);
  expect_unchanged(before);
}

TEST(BinaryEncoding, AsciiLocaleSpeaksUtf8AndStoresCodePage866) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"LC_ALL=C", {"LC_ALL=C"}},
      {"LC_ALL=POSIX", {"LC_ALL=POSIX"}},
      {"no locale variables", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_db("", "", "", "", "", "");
    RunResult r = run_binary("22Мотыль живой\n12" "0", 20000, c.env);
    EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU +
                         ADD_FEED +
                         MAIN_MENU + TABLE_MENU +
                         FEED_HEADER + "1\tМотыль живой\n" + MAIN_MENU);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("db/feed"), "1\n1\n" + cp("Мотыль живой") + "\n");
    // The stored bytes, spelled out: code page 866, one byte a letter.
    EXPECT_EQ(file("db/feed"),
              "1\n1\n\x8c\xae\xe2\xeb\xab\xec \xa6\xa8\xa2\xae\xa9\n");
  }
}

// A launcher may hand the program a non-blocking standard input: an empty
// pipe then means "nothing yet", not the end of the input.
TEST(BinaryInput, NonBlockingInputIsWaitedForNotTakenAsItsEnd) {
  TempFolder folder;
  write_db("1\n1\n" + cp("Риф") + "\n0\n", "", "", "", "", "");
  SessionOptions options;
  options.nonblocking_input = true;
  BinarySession shop(options);
  ASSERT_TRUE(shop.started());
  ASSERT_TRUE(shop.wait_for_tail(MAIN_MENU));
  shop.send("1");
  ASSERT_TRUE(shop.wait_for_tail(TABLE_MENU));
  shop.send("1");
  ASSERT_TRUE(shop.wait_for_tail(AQUARIUM_HEADER + "1\tРиф\t0\n" + MAIN_MENU));
  shop.send("25");
  ASSERT_TRUE(shop.wait_for_tail("Введите ФИО клиента: "));
  shop.send("Иванов\n");
  ASSERT_TRUE(shop.wait_for_tail(MAIN_MENU));
  shop.send("0");
  EXPECT_EQ(shop.finish(), 0);
  EXPECT_EQ(file("db/client"), "1\n1\n" + cp("Иванов") + "\n");
}

}  // namespace

// An answer of any length is read in one pass and held in little memory: a
// hundred megabytes at a prompt are answered as a short answer of its kind
// would be, and the program's peak memory stays far below their size.
TEST(BinaryInput, HugeAnswersAreAnsweredAsUsualInLittleMemory) {
  constexpr size_t HUGE = 100 << 20;
  const std::string listing =
      AQUARIUM_HEADER + "3\tМорской риф\t2\n1\tПустой\t0\n";
  const std::string in_aquarium_3 =
      SPECIMEN_HEADER +
      "1\t1\t3\t5\t3\t0\n";
  const std::string add_aquarium =
      TABLE_MENU + ADD_AQUARIUM;
  const std::string too_long = "Слишком длинный текст, допустимо не более 99 символов!!!\n";
  const std::string unstorable = "Текст содержит символы, которые нельзя сохранить!!!\n";
  struct Case {
    const char* name;
    std::string before;  // typed before the huge run
    char fill;           // the huge run, in one-byte characters
    std::string after;   // typed after it
    std::string out;     // after the first main menu
  } cases[] = {
      {"letters for a text", "21", 'a', "\n", add_aquarium + too_long + MAIN_MENU},
      // The part kept ends inside a letter: not a character to refuse.
      {"two-byte letters for a text", "21a", '\0', "\n", add_aquarium + too_long + MAIN_MENU},
      {"a character that cannot be stored, then letters", "21€", 'a', "\n",
       add_aquarium + unstorable + MAIN_MENU},
      {"digits for a number", "3", '9', "\n", listing + MAIN_MENU},
      {"zeros before a number", "3", '0', "3\n", listing + in_aquarium_3 + MAIN_MENU},
      {"words after a number", "33 ", 'x', "\n", listing + in_aquarium_3 + MAIN_MENU},
  };
  TempFolder folder;
  write_small_shop();
  auto before = folder_stamps();
  // What the program takes at its menu: its own code and, under
  // AddressSanitizer, the sanitizer's (some 64 MB there, growing with the
  // program). The huge answer may add a window, never itself.
  long idle = 0;
  {
    BinarySession shop;
    ASSERT_TRUE(shop.started());
    ASSERT_TRUE(shop.wait_for_tail(MAIN_MENU)) << shop.out();
    idle = shop.peak_memory_kib();
    ASSERT_GT(idle, 0);
    shop.send("0");
    EXPECT_EQ(shop.finish(), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string run;
    if (c.fill == '\0') {
      for (run.reserve(HUGE); run.size() < HUGE;) run += "Ж";
    } else {
      run.assign(HUGE, c.fill);
    }
    BinarySession shop;
    ASSERT_TRUE(shop.started());
    shop.send(c.before);
    shop.send(run);
    shop.send(c.after);
    run = std::string();
    // Measured at the menu after the answer, while the program still runs.
    ASSERT_TRUE(shop.wait_for_tail(c.out)) << shop.out();
    long peak = shop.peak_memory_kib();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak - idle, 32 * 1024) << "KiB at the peak beyond the " << idle << " at the menu";
    shop.send("0");
    EXPECT_EQ(shop.finish(), 0);
    EXPECT_EQ(shop.out(), MAIN_MENU + c.out);
    EXPECT_EQ(shop.err(), "");
    expect_unchanged(before);
  }
}

// A program that no longer reads its input fails the test that feeds it,
// instead of hanging it in a full pipe.
TEST(BinaryInput, SendingToAProgramThatDoesNotReadFailsAtTheDeadline) {
  TempFolder folder;
  write_small_shop();
  BinarySession shop;
  ASSERT_TRUE(shop.started());
  ASSERT_TRUE(shop.wait_for_tail(MAIN_MENU));
  ASSERT_EQ(kill(shop.pid(), SIGSTOP), 0);
  EXPECT_NONFATAL_FAILURE(shop.send(std::string(1 << 20, 'x'), 100), "bytes of input within 100 ms");
  shop.kill_now();
}
