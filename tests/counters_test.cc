// Two counters, one shop: several copies of the real binary run the menus
// on one folder, each through pipes and driven answer by answer. Each sees
// what the others stored before every pick list and every answer checked;
// an entry is applied again, at its commit, to the tables as the files hold
// them then. Also: an edit and the menus keep apart, a copy waits for
// another's commit at most so long, and a copy killed in the middle of its
// save loses nothing for the others.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/shop/shop_start.h"
#include "tests/binary_session.h"
#include "tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A copy of the program at one counter.
class Counter {
 public:
  explicit Counter(const SessionOptions& options = {}) : session_(options) {
    EXPECT_TRUE(session_.wait_for_tail(MAIN_MENU)) << session_.err();
  }

  // Sends `input` and waits until the output ends with `shown`; gives what
  // came after the input.
  std::string type(const std::string& input, const std::string& shown) {
    const size_t from = session_.out().size();
    session_.send(input);
    EXPECT_TRUE(session_.wait_for(shown, from)) << "after " << input << " it wrote:\n"
                                                << session_.out().substr(from) << session_.err();
    session_.drain();
    return session_.out().substr(from);
  }

  // Ends the copy at its main menu; gives its exit status.
  int leave() {
    session_.send("0");
    return session_.finish();
  }

  BinarySession& session() { return session_; }
  const std::string& err() const { return session_.err(); }

 private:
  BinarySession session_;
};

// The shop of the interleavings: aquarium 1 without a type yet, aquarium 2
// of peaceful fish holding the one guppy (specimen 1, unsold); species 1 the
// peaceful guppy, 2 the predatory piranha; two clients; no order.
void write_counter_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n2\n", "1\n1\n" + cp("Мотыль") + "\n",
           "2\n1\n" + cp("Гуппи") + "\n1\n2\n2\n" + cp("Пиранья") + "\n1\n1\n",
           "1\n1\n1\n2\n5\n3\n0\n", "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n", "");
}

const std::string AQUARIUMS = AQUARIUM_HEADER + "1\tРиф\t0\n2\tОкно\t2\n";
const std::string FISHES = FISH_HEADER + "1\tГуппи\t1\t2\n2\tПиранья\t1\t1\n";
const std::string CLIENTS = CLIENT_HEADER + "1\tИванов\n2\tПетров\n";
const std::string FEEDS = FEED_HEADER + "1\tМотыль\n";

struct Step {
  int counter;        // 0 or 1
  std::string input;  // keys and answers, as typed
  std::string shown;  // what the counter shows after them, until it waits again
};

struct Interleaving {
  const char* name;
  std::vector<Step> steps;
  std::map<std::string, std::string> files;  // db/<name>: what it holds at the end
};

TEST(Counters, InterleavedEntriesSeeEachOtherAndAreAppliedToTheFreshTables) {
  const Interleaving cases[] = {
      {"A enters a species: B's pick list shows it, and B's answer is checked against it",
       {{1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "23Неон\n", TABLE_MENU + ADD_FISH + FEEDS + ASK_FEED},
        {0, "1\n", ASK_TYPE},
        {0, "2\n", MAIN_MENU},
        // Not in the list B showed, but in the table when B's answer is checked.
        {1, "3\n", AQUARIUMS + ASK_AQUARIUM},
        {1, "2\n5\n", ASK_WEIGHT + ASK_LENGTH},
        {1, "4\n", MAIN_MENU},
        {1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + "3\tНеон\t1\t2\n" + ASK_FISH},
        {1, "0\n", "Некорректный номер вида рыбки!!!\n" + MAIN_MENU}},
       {{"fish", "3\n1\n" + cp("Гуппи") + "\n1\n2\n2\n" + cp("Пиранья") + "\n1\n1\n3\n" +
                     cp("Неон") + "\n1\n2\n"},
        {"speciment", "2\n1\n1\n2\n5\n3\n0\n2\n3\n2\n5\n4\n0\n"}}},
      {"the last guppy ordered at two counters: one order takes it, the other waits",
       {{0, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {0, "1\n", FISHES + ASK_FISH},
        {1, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {1, "2\n", FISHES + ASK_FISH},
        {0, "1\n", MAIN_MENU},
        {1, "1\n", MAIN_MENU}},
       {{"order", "2\n1\n1\n1\n1\n2\n1\n2\n0\n"}, {"speciment", "1\n1\n1\n2\n5\n3\n1\n"}}},
      {"A makes aquarium 1 peaceful while B's piranha for it is between its answers",
       {{1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "2\n", AQUARIUMS + ASK_AQUARIUM},
        {1, "1\n", ASK_WEIGHT},
        {0, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "1\n1\n7\n4\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH + MAIN_MENU},
        {1, "9\n", ASK_LENGTH},
        {1, "6\n", TYPES_DIFFER + MAIN_MENU}},
       {{"aquarium", "2\n1\n" + cp("Риф") + "\n2\n2\n" + cp("Окно") + "\n2\n"},
        {"speciment", "2\n1\n1\n2\n5\n3\n0\n2\n1\n1\n7\n4\n0\n"}}},
      {"entries committed in turns at two counters take ids one after another",
       {{0, "25", TABLE_MENU + ADD_CLIENT},
        {1, "25", TABLE_MENU + ADD_CLIENT},
        {1, "Козлов\n", MAIN_MENU},
        {0, "Сидоров\n", MAIN_MENU},
        {0, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "1\n2\n5\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH},
        {1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "1\n2\n6\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH},
        {1, "4\n", MAIN_MENU},
        {0, "3\n", MAIN_MENU},
        {0, "15", TABLE_MENU + CLIENTS + "3\tКозлов\n4\tСидоров\n" + MAIN_MENU}},
       {{"client", "4\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n3\n" + cp("Козлов") +
                       "\n4\n" + cp("Сидоров") + "\n"},
        {"speciment", "3\n1\n1\n2\n5\n3\n0\n2\n1\n2\n6\n4\n0\n3\n1\n2\n5\n3\n0\n"}}},
      {"a piranha comes in at B for the order A just made: B tells the client",
       {{1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "2\n1\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT},
        {0, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {0, "1\n2\n", FISHES + ASK_FISH + MAIN_MENU},
        {1, "8\n5\n", ASK_LENGTH + notice("Иванов") + MAIN_MENU}},
       {{"order", "1\n1\n2\n1\n0\n"},
        {"aquarium", "2\n1\n" + cp("Риф") + "\n1\n2\n" + cp("Окно") + "\n2\n"}}},
  };
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    write_counter_shop();
    {
      Counter counters[2];
      for (const Step& step : c.steps) {
        SCOPED_TRACE(step.input);
        EXPECT_EQ(counters[step.counter].type(step.input, step.shown), step.shown);
        if (HasFailure()) break;
      }
      for (Counter& counter : counters) {
        EXPECT_EQ(counter.leave(), 0);
        EXPECT_EQ(counter.err(), "");
      }
    }
    for (const auto& [name, content] : c.files) EXPECT_EQ(file("db/" + name), content) << name;
    RunResult check = run_binary_with({"--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    if (HasFailure()) break;
  }
}

// An edit takes the shop alone: refused while copies run the menus, and
// while it is open no copy starts them.
TEST(Counters, AnEditIsRefusedWhileCopiesRunAndTheyWhileItRuns) {
  TempFolder tmp;
  write_counter_shop();
  const std::string here = std::filesystem::current_path().string();
  write_file("editor.sh", "exec 3<>release; echo editing; read go <&3\n");
  std::filesystem::create_directory("forms");
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin",
                                        "EDITOR=sh " + here + "/editor.sh",
                                        "TMPDIR=" + here + "/forms"};
  {
    Counter a, b;
    RunResult edit = run_binary_with({"--edit", "client"}, "", 20000, env);
    EXPECT_EQ(edit.status, 1);
    EXPECT_EQ(edit.out, "");
    EXPECT_EQ(edit.err,
              "Папка db уже используется: в ней работают меню других копий программы, а "
              "править таблицы можно, только когда ни одна копия не запущена\n");
    EXPECT_EQ(a.leave(), 0);
    RunResult still = run_binary_with({"--edit", "client"}, "", 20000, env);
    EXPECT_EQ(still.status, 1);
    EXPECT_EQ(b.leave(), 0);
  }
  ASSERT_EQ(mkfifo("release", 0600), 0);
  SessionOptions options;
  options.env = env;
  options.args = {"--edit", "client"};
  BinarySession editing(options);
  ASSERT_TRUE(editing.wait_for("editing", 0)) << editing.err();
  RunResult menus = run_binary("25Козлов\n0");
  EXPECT_EQ(menus.status, 1);
  EXPECT_EQ(menus.out, "");
  EXPECT_EQ(menus.err,
            "Папка db уже используется: в ней правят таблицы (--edit), меню откроются, когда "
            "правка закончится\n");
  int fd = open("release", O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "go\n", 3), 3);
  close(fd);
  EXPECT_EQ(editing.finish(), 0) << editing.err();
  EXPECT_EQ(file("db/client"), "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n");
  RunResult after = run_binary("25Козлов\n0");
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, MAIN_MENU + TABLE_MENU + ADD_CLIENT + MAIN_MENU);
}

// A copy that waits longer than SAVE_LOCK_WAIT_MS for another copy's commit
// refuses its entry as a save that wrote nothing, and loses nothing: the
// same entry goes in once the lock is free.
TEST(Counters, AnEntryThatWaitsTooLongForTheCommitLockIsRefusedAndLosesNothing) {
  TempFolder tmp;
  write_counter_shop();
  const std::string clients = file("db/client");
  Counter a;
  Folder other;
  std::string error;
  ASSERT_TRUE(open_folder("db", other, error)) << error;
  ASSERT_TRUE(lock_commits(other, error)) << error;
  const std::string refused = TABLE_MENU + ADD_CLIENT + not_written("db/client") + NOT_ADDED + MAIN_MENU;
  EXPECT_EQ(a.type("25Козлов\n", refused), refused);
  EXPECT_EQ(a.err(), "Папка db: другая копия программы сохраняет в ней записи дольше 10 секунд\n");
  EXPECT_EQ(file("db/client"), clients);
  unlock_commits(other);
  const std::string stored = TABLE_MENU + ADD_CLIENT + MAIN_MENU;
  EXPECT_EQ(a.type("25Козлов\n", stored), stored);
  EXPECT_EQ(a.leave(), 0);
  EXPECT_EQ(file("db/client"), clients.substr(0, 0) + "3\n1\n" + cp("Иванов") + "\n2\n" +
                                   cp("Петров") + "\n3\n" + cp("Козлов") + "\n");
}

// ---- a copy killed at each moment of its save while another works ----

// Lets the seized copy, which waits for an answer, read `answer`, then counts
// the system calls it makes after that read. With `kill_at` it is killed on
// entry to that call (from 1) and -1 is given; otherwise it is killed once
// it waits for input again, and the calls before that wait are counted.
// -2 if it ended or could not be followed.
int follow_calls(BinarySession& session, const std::string& answer, int kill_at) {
  const pid_t pid = session.pid();
  if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) return -2;
  enum { BEFORE, READING, AFTER } phase = BEFORE;
  bool resumed = false;
  bool in_read = false;
  int calls = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
    if (got == 0) {
      session.drain();
      struct timespec pause = {0, 50000};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (got < 0 || !WIFSTOPPED(status)) return -2;
    int inject = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return -2;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const bool reads_input = info.entry.nr == SYS_read && info.entry.args[0] == 0;
        if (phase == AFTER) {
          if (reads_input) {
            session.kill_now();
            return calls;
          }
          if (++calls == kill_at) {
            session.kill_now();
            return -1;
          }
        }
        in_read = reads_input;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_read && phase != AFTER) {
        // The read that took the answer (an interrupted one gives nothing).
        if (info.exit.rval > 0) phase = AFTER;
        in_read = false;
      }
    } else if ((status >> 16) == PTRACE_EVENT_STOP) {
      if (!resumed) {
        resumed = true;
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) return -2;
        session.send(answer);
        continue;
      }
    } else {
      inject = WSTOPSIG(status);
    }
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, inject) != 0) return -2;
  }
  return -2;
}

// Copy A is killed at each system call of its entry's commit in turn (a
// specimen, then an order: each saves a pair), while copy B runs all along
// and stores a client after each kill. B never fails and loses nothing, its
// commit settles what A left (a journal, temporary files), A's entry is in
// both files of its pair or in neither, and the next start finds nothing to
// mend.
TEST(Counters, ACopyKilledAtAnyMomentOfItsSaveLosesNothingForTheOther) {
  TempFolder tmp;
  write_counter_shop();
  // A history already begun: the first save that makes one takes more calls
  // than those that append, and every run here must take as many.
  write_file("db/history", "fishshop history 1\n");
  struct Entry {
    const char* name;
    std::string opening;  // up to the last question
    std::string last;     // the last answer
  };
  const Entry entries[] = {
      {"specimen", "241\n2\n5\n", "3\n"},
      {"order", "262\n", "1\n"},
  };
  Counter b;
  int stored_by_b = 0;
  // The history's lines of every change stored so far, in commit order.
  std::vector<std::string> history;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    int calls = 0;
    {
      SessionOptions options;
      options.seized = true;
      Counter dry(options);
      if (dry.session().seize_error() != 0)
        GTEST_SKIP() << "cannot trace the binary here (ptrace: "
                     << std::strerror(dry.session().seize_error()) << ")";
      dry.session().send(entry.opening);
      ASSERT_TRUE(dry.session().wait_for_any_tail({ASK_LENGTH, ASK_FISH}) >= 0);
      calls = follow_calls(dry.session(), entry.last, 0);
    }
    ASSERT_GT(calls, 10) << "the commit was not followed";
    // Kills before the commit point leave the entry out, those after it in.
    int landed = 0;
    size_t before = 0;
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE("killed at system call " + std::to_string(k) + " of " + std::to_string(calls));
      {
        SessionOptions options;
        options.seized = true;
        Counter a(options);
        a.session().send(entry.opening);
        ASSERT_TRUE(a.session().wait_for_any_tail({ASK_LENGTH, ASK_FISH}) >= 0);
        ASSERT_EQ(follow_calls(a.session(), entry.last, k), -1);
      }
      const std::string name = "B" + std::to_string(++stored_by_b);
      const std::string shown = TABLE_MENU + ADD_CLIENT + MAIN_MENU;
      ASSERT_EQ(b.type("25" + name + "\n", shown), shown);
      ASSERT_EQ(b.err(), "");
      ShopTables tables;
      std::string error;
      ASSERT_TRUE(load_all_tables("db", tables, error)) << error;
      EXPECT_TRUE(check_shop(tables).empty()) << "the rule book does not hold";
      ASSERT_EQ(tables.clients.count(), 2 + stored_by_b);
      EXPECT_STREQ(tables.clients.items.back().fio, name.c_str());
      EXPECT_EQ(file("db/journal"), "<missing>");
      // B's commit cleared what A left, as a start would.
      for (const std::string& base : TABLE_FILES)
        EXPECT_EQ(file("db/" + base + ".new"), "<missing>") << base;
      const size_t now = tables.specimens.items.size() + tables.orders.items.size();
      landed += now > before && k > 1 ? 1 : 0;
      // A's line exactly when its entry is stored, before B's (whose commit
      // finished A's unit first).
      if (now > before && std::string(entry.name) == "specimen") {
        history.push_back("entered speciment " + std::to_string(tables.specimens.items.back().id));
      } else if (now > before) {
        const Order& o = tables.orders.items.back();
        history.push_back(std::string(o.is_exicuted != 0 ? "ordered-served" : "ordered-waiting") +
                          " order " + std::to_string(o.id));
      }
      history.push_back("entered client " + std::to_string(tables.clients.items.back().id));
      EXPECT_EQ(history_of(), history);
      EXPECT_EQ(file("db/history.new"), "<missing>");
      before = now;
      if (HasFailure()) return;
    }
    std::printf("[ counters ] %s: %d system calls in its commit, %d kills left the entry in\n",
                entry.name, calls, landed);
    EXPECT_GT(landed, 0);
    EXPECT_LT(landed, calls - 1);
  }
  EXPECT_EQ(b.leave(), 0);
  RunResult next = run_binary("0");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.err, "");
  RunResult check = run_binary_with({"--check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  for (const std::string& base : TABLE_FILES) EXPECT_EQ(file("db/" + base + ".new"), "<missing>");
}

// ---- three counters at random ----

enum class Kind { AQUARIUM, FEED, FISH, SPECIMEN, CLIENT, ORDER };

// How an answer is chosen: a new text, a number from the pick list just
// shown (now and then one that is in no list), a fish type, a weight (each
// its own, so that a specimen can be found again), a length.
enum class Pick { TEXT, ID, TYPE, WEIGHT, LENGTH };

struct Question {
  std::string prompt;  // the output ends with it while the answer is awaited
  Pick pick;
  std::string listing = "";  // the header of the pick list shown before it
};

struct EntryForm {
  Kind kind;
  char key;  // in the table menu
  std::vector<Question> questions;
};

const std::vector<EntryForm>& entry_forms() {
  static const std::vector<EntryForm> forms = {
      {Kind::AQUARIUM, '1', {{"\nВведите описание аквариума: ", Pick::TEXT}}},
      {Kind::FEED, '2', {{"\nВведите описание корма: ", Pick::TEXT}}},
      {Kind::FISH, '3',
       {{"\nВведите название рыбы: ", Pick::TEXT}, {ASK_FEED, Pick::ID, FEED_HEADER},
        {ASK_TYPE, Pick::TYPE}}},
      {Kind::SPECIMEN, '4',
       {{ASK_FISH, Pick::ID, FISH_HEADER}, {ASK_AQUARIUM, Pick::ID, AQUARIUM_HEADER},
        {ASK_WEIGHT, Pick::WEIGHT}, {ASK_LENGTH, Pick::LENGTH}}},
      {Kind::CLIENT, '5', {{"\nВведите ФИО клиента: ", Pick::TEXT}}},
      {Kind::ORDER, '6', {{ASK_CLIENT, Pick::ID, CLIENT_HEADER}, {ASK_FISH, Pick::ID, FISH_HEADER}}},
  };
  return forms;
}

// One entry made at a counter.
struct Made {
  const EntryForm* form;
  std::vector<std::string> answers;  // each with its line end
  bool stored = false;
  int step = 0;    // when it was committed: entries of one step went in together
  int32_t id = 0;  // its record's id in the files, once found there
  int32_t took = 0;  // an order's specimen, from the files
};

// The ids of the last pick list with `header` in `shown`.
std::vector<std::string> listed_ids(const std::string& shown, const std::string& header) {
  std::vector<std::string> ids;
  size_t at = shown.rfind(header);
  if (at == std::string::npos) return ids;
  at += header.size();
  for (;;) {
    size_t end = shown.find('\n', at);
    if (end == std::string::npos) break;
    const std::string row = shown.substr(at, end - at);
    size_t tab = row.find('\t');
    if (tab == std::string::npos || tab == 0) break;
    ids.push_back(row.substr(0, tab));
    at = end + 1;
  }
  return ids;
}

class RandomCounters {
 public:
  RandomCounters(unsigned seed, int counters) : rng_(seed) {
    for (int i = 0; i < counters; ++i) counters_.push_back(std::make_unique<Counter>());
    open_.resize(static_cast<size_t>(counters), -1);
  }

  // Runs until `entries` entries have ended, stored or refused, then lets
  // the entries still open end too.
  void run(int entries) {
    while (ended_ < entries && !testing::Test::HasFailure()) advance(pick_counter());
    for (size_t c = 0; c < counters_.size(); ++c)
      while (open_[c] >= 0 && !testing::Test::HasFailure()) answer(c);
    for (auto& counter : counters_) {
      EXPECT_EQ(counter->leave(), 0);
      EXPECT_EQ(counter->err(), "");
    }
  }

  std::vector<Made>& made() { return made_; }

 private:
  size_t pick_counter() {
    return std::uniform_int_distribution<size_t>(0, counters_.size() - 1)(rng_);
  }
  bool chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(rng_) == 1; }

  void advance(size_t c) {
    if (open_[c] < 0) return start(c);
    // Now and then every counter at its last answer gives it at once, so
    // that their commits meet.
    if (at_last(c) && chance(3)) {
      std::vector<size_t> together;
      for (size_t o = 0; o < counters_.size(); ++o)
        if (open_[o] >= 0 && at_last(o)) together.push_back(o);
      ++step_;
      std::vector<size_t> from;
      for (size_t o : together) from.push_back(send_answer(o));
      for (size_t i = 0; i < together.size(); ++i) finish_last(together[i], from[i]);
      return;
    }
    answer(c);
  }

  bool at_last(size_t c) const {
    const Made& m = made_[static_cast<size_t>(open_[c])];
    return m.answers.size() + 1 == m.form->questions.size();
  }

  void start(size_t c) {
    static const int weights[] = {10, 10, 15, 30, 10, 25};  // in Kind order
    int roll = std::uniform_int_distribution<int>(1, 100)(rng_);
    size_t k = 0;
    while (roll > weights[k]) roll -= weights[k++];
    const EntryForm& form = entry_forms()[k];
    Made m;
    m.form = &form;
    made_.push_back(m);
    open_[c] = static_cast<int>(made_.size() - 1);
    BinarySession& s = counters_[c]->session();
    shown_from_[c] = s.out().size();
    s.send(std::string("2") + form.key);
    EXPECT_GE(s.wait_for_any_tail({form.questions[0].prompt}), 0) << s.out().substr(shown_from_[c]);
  }

  std::string choose(size_t c, const Question& q) {
    const std::string shown = counters_[c]->session().out().substr(shown_from_[c]);
    ++serial_;
    switch (q.pick) {
      case Pick::TEXT: return "Запись " + std::to_string(serial_) + "\n";
      case Pick::ID: {
        std::vector<std::string> ids = listed_ids(shown, q.listing);
        if (ids.empty() || chance(12)) return "999\n";
        return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng_)] + "\n";
      }
      case Pick::TYPE: return chance(20) ? "7\n" : std::to_string(1 + serial_ % 2) + "\n";
      case Pick::WEIGHT: return chance(25) ? "0\n" : std::to_string(100 + serial_) + "\n";
      case Pick::LENGTH: return std::to_string(1 + serial_ % 30) + "\n";
    }
    return "\n";
  }

  // Sends the counter's next answer; gives where its reply starts.
  size_t send_answer(size_t c) {
    Made& m = made_[static_cast<size_t>(open_[c])];
    const std::string a = choose(c, m.form->questions[m.answers.size()]);
    m.answers.push_back(a);
    BinarySession& s = counters_[c]->session();
    shown_from_[c] = s.out().size();
    s.send(a);
    return shown_from_[c];
  }

  // After the last answer: the main menu comes back; the entry stands iff
  // no refusal came before it.
  void finish_last(size_t c, size_t from) {
    BinarySession& s = counters_[c]->session();
    EXPECT_TRUE(s.wait_for(MAIN_MENU, from)) << s.out().substr(from);
    s.drain();
    Made& m = made_[static_cast<size_t>(open_[c])];
    m.stored = s.out().find("!!!", from) == std::string::npos;
    m.step = step_;
    open_[c] = -1;
    ++ended_;
  }

  void answer(size_t c) {
    const bool last = at_last(c);
    if (last) ++step_;
    const size_t from = send_answer(c);
    if (last) return finish_last(c, from);
    Made& m = made_[static_cast<size_t>(open_[c])];
    BinarySession& s = counters_[c]->session();
    const std::string& next = m.form->questions[m.answers.size()].prompt;
    int got = s.wait_for_any_tail({next, MAIN_MENU});
    EXPECT_GE(got, 0) << s.out().substr(from);
    if (got == 1) {  // refused at this answer
      m.step = ++step_;
      open_[c] = -1;
      ++ended_;
    }
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<Counter>> counters_;
  std::vector<int> open_;  // the entry open at each counter, or -1
  std::map<size_t, size_t> shown_from_;
  std::vector<Made> made_;
  int ended_ = 0;
  int step_ = 0;
  int serial_ = 0;
};

// Finds each stored entry's record in the tables: exactly one for each, and
// no record that no stored entry made.
void find_stored(std::vector<Made>& made, const ShopTables& start, const ShopTables& end) {
  // The records with a text, by their kind and text (code page 866).
  std::map<std::pair<Kind, std::string>, std::vector<int32_t>> by_text;
  auto note_text = [&](Kind kind, const auto& table) {
    for (const auto& r : table.items) {
      if constexpr (requires { r.fio; }) by_text[{kind, r.fio}].push_back(r.id);
      else by_text[{kind, r.name}].push_back(r.id);
    }
  };
  note_text(Kind::AQUARIUM, end.aquariums);
  note_text(Kind::FEED, end.feeds);
  note_text(Kind::FISH, end.fishes);
  note_text(Kind::CLIENT, end.clients);
  std::map<int32_t, std::vector<const Specimen*>> by_weight;
  for (const Specimen& sp : end.specimens.items) by_weight[sp.weigth].push_back(&sp);
  std::multimap<std::pair<int32_t, int32_t>, const Order*> orders;
  for (const Order& o : end.orders.items) orders.emplace(std::make_pair(o.client_id, o.fish_id), &o);

  std::vector<Made*> stored;
  for (Made& m : made)
    if (m.stored) stored.push_back(&m);
  std::stable_sort(stored.begin(), stored.end(),
                   [](const Made* a, const Made* b) { return a->step < b->step; });
  int counts[6] = {};
  for (Made* m : stored) {
    ++counts[static_cast<int>(m->form->kind)];
    switch (m->form->kind) {
      case Kind::AQUARIUM:
      case Kind::FEED:
      case Kind::FISH:
      case Kind::CLIENT: {
        const std::string text = m->answers[0].substr(0, m->answers[0].size() - 1);
        const std::vector<int32_t>& ids = by_text[{m->form->kind, cp(text)}];
        ASSERT_EQ(ids.size(), 1u) << "stored once: " << text;
        m->id = ids[0];
        break;
      }
      case Kind::SPECIMEN: {
        int32_t weight = std::stoi(m->answers[2]);
        ASSERT_EQ(by_weight[weight].size(), 1u) << "the specimen of weight " << weight;
        m->id = by_weight[weight][0]->id;
        break;
      }
      case Kind::ORDER: {
        auto key = std::make_pair(std::stoi(m->answers[0]), std::stoi(m->answers[1]));
        auto it = orders.find(key);
        ASSERT_NE(it, orders.end()) << "an order of client " << key.first << " for " << key.second;
        const Order* lowest = it->second;
        auto chosen = it;
        for (auto j = it; j != orders.end() && j->first == key; ++j)
          if (j->second->id < lowest->id) lowest = j->second, chosen = j;
        m->id = lowest->id;
        m->took = lowest->is_exicuted;
        orders.erase(chosen);
        break;
      }
    }
  }
  EXPECT_TRUE(orders.empty()) << orders.size() << " orders that no counter stored";
  EXPECT_EQ(end.aquariums.count() - start.aquariums.count(), counts[0]);
  EXPECT_EQ(end.feeds.count() - start.feeds.count(), counts[1]);
  EXPECT_EQ(end.fishes.count() - start.fishes.count(), counts[2]);
  EXPECT_EQ(end.specimens.count() - start.specimens.count(), counts[3]);
  EXPECT_EQ(end.clients.count() - start.clients.count(), counts[4]);
  EXPECT_EQ(end.orders.count() - start.orders.count(), counts[5]);
}

// The stored entries in the order they were committed: by step, and within
// a step (commits that met) by id within a table; an order before the
// specimens of its step unless it took one of them, then right after it.
// Entries of other tables in one step do not touch each other.
std::vector<const Made*> commit_order(const std::vector<Made>& made) {
  std::vector<const Made*> stored;
  for (const Made& m : made)
    if (m.stored) stored.push_back(&m);
  auto place = [&](const Made* m) -> double {
    const double id = m->id;
    switch (m->form->kind) {
      case Kind::SPECIMEN: return 2 * id;
      case Kind::ORDER:
        for (const Made* other : stored)
          if (other->step == m->step && other->form->kind == Kind::SPECIMEN && other->id == m->took)
            return 2 * m->took + 1 + id * 1e-9;
        return -1 + id * 1e-9;
      default: return 1e10 + static_cast<int>(m->form->kind) * 1e9 + id;
    }
  };
  std::sort(stored.begin(), stored.end(), [&](const Made* a, const Made* b) {
    if (a->step != b->step) return a->step < b->step;
    return place(a) < place(b);
  });
  return stored;
}

std::map<std::string, std::string> table_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& base : TABLE_FILES) files[base] = file(folder + "/" + base);
  return files;
}

// Three counters, hundreds of random entries interleaved answer by answer,
// some commits meeting. Every entry a counter stored is in the files once
// and nothing else is; the rule book holds, --check finds nothing, no
// specimen went to two orders; and one copy given the stored entries in the
// order they were committed makes the same files.
TEST(Counters, ThreeCountersAtRandomStoreEveryEntryOnceAsOneCopyWould) {
  TempFolder tmp;
  const char* seed_text = std::getenv("FISHSHOP_COUNTERS_SEED");
  const char* entries_text = std::getenv("FISHSHOP_COUNTERS_ENTRIES");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::atoi(seed_text)) : 22;
  const int entries = entries_text != nullptr ? std::atoi(entries_text) : 300;
  SCOPED_TRACE("seed " + std::to_string(seed));
  write_db("3\n1\n" + cp("Левый") + "\n0\n2\n" + cp("Средний") + "\n0\n3\n" + cp("Правый") + "\n0\n",
           "2\n1\n" + cp("Мотыль") + "\n2\n" + cp("Дафния") + "\n",
           "2\n1\n" + cp("Пиранья") + "\n1\n1\n2\n" + cp("Гуппи") + "\n2\n2\n", "",
           "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n", "");
  std::filesystem::copy("db", "replay");
  ShopTables start;
  std::string error;
  ASSERT_TRUE(load_all_tables("db", start, error)) << error;

  RandomCounters counters(seed, 3);
  counters.run(entries);
  ASSERT_FALSE(HasFailure());

  ShopTables end;
  ASSERT_TRUE(load_all_tables("db", end, error)) << error;
  find_stored(counters.made(), start, end);
  EXPECT_TRUE(check_shop(end).empty()) << "the rule book does not hold";
  std::set<int32_t> sold;
  for (const Order& o : end.orders.items)
    if (o.is_exicuted != 0) {
      EXPECT_TRUE(sold.insert(o.is_exicuted).second) << "sold twice: " << o.is_exicuted;
    }
  RunResult check = run_binary_with({"--check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  int stored = 0, refused = 0, at_commit = 0, met = 0;
  std::map<int, int> by_step;
  for (const Made& m : counters.made()) {
    (m.stored ? stored : refused) += 1;
    if (!m.stored && m.answers.size() == m.form->questions.size()) ++at_commit;
    ++by_step[m.step];
  }
  for (const auto& [step, n] : by_step) met += n > 1 ? n : 0;
  std::printf("[ counters ] %d entries stored, %d refused (%d after their last answer), %d "
              "in commits that met, %zu orders took a fish\n",
              stored, refused, at_commit, met, sold.size());

  // One copy, the stored entries one after another in their commit order.
  std::string input;
  for (const Made* m : commit_order(counters.made())) {
    input += std::string("2") + m->form->key;
    for (const std::string& a : m->answers) input += a;
  }
  RunResult replay = run_binary_with({"--db", "replay"}, input + "0", 60000);
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(replay.err, "");
  EXPECT_EQ(replay.out.find("!!!"), std::string::npos) << "an entry refused in the replay";
  EXPECT_EQ(table_files("replay"), table_files("db"));
  // The history holds one line each stored entry, the lines the one copy
  // wrote (but for their times), in an order the commits can have had:
  // step by step, each table's ids rising, an order after the fish of its
  // step it took. (Within a step, entries of other tables commute: the
  // replay's order among them is one of several.)
  std::vector<std::string> history = history_of("db/history");
  std::vector<std::string> replayed = history_of("replay/history");
  EXPECT_EQ(history.size(), static_cast<size_t>(stored));
  std::map<std::string, const Made*> by_record;  // "<table> <id>"
  for (const Made& m : counters.made())
    if (m.stored)
      by_record[std::string(table_base(static_cast<TableId>(m.form->kind))) + " " +
                std::to_string(m.id)] = &m;
  int last_step = -1;
  std::map<std::string, int32_t> last_id;
  std::set<int32_t> fish_told;  // specimens whose line came
  for (const std::string& told : history) {
    SCOPED_TRACE(told);
    const std::string record = told.substr(told.find(' ') + 1);
    auto found = by_record.find(record);
    ASSERT_NE(found, by_record.end()) << "a line of no stored entry";
    const Made& m = *found->second;
    EXPECT_GE(m.step, last_step);
    last_step = m.step;
    const std::string table = record.substr(0, record.find(' '));
    EXPECT_GT(m.id, last_id[table]);
    last_id[table] = m.id;
    if (m.form->kind == Kind::SPECIMEN) fish_told.insert(m.id);
    if (m.form->kind == Kind::ORDER && m.took != 0)
      for (const auto& [key, other] : by_record) {
        if (other->form->kind == Kind::SPECIMEN && other->id == m.took && other->step == m.step) {
          EXPECT_EQ(fish_told.count(m.took), 1u) << "an order before the fish it took";
        }
      }
  }
  std::sort(history.begin(), history.end());
  std::sort(replayed.begin(), replayed.end());
  EXPECT_EQ(history, replayed);
}

}  // namespace
