// The program killed with SIGKILL in the middle of saving a large table.
//
// The database has a large specimen table (200,000 records; fewer under
// AddressSanitizer), and each round the real binary is fed a specimen entry
// (saves db/aquarium and db/speciment) or an order entry (db/order and
// db/speciment), then killed. The test keeps its own copy of the tables, so
// after each kill it knows the exact bytes the files held before the entry and
// the bytes the entry's save writes. Before recovery each file must hold one
// of the two; after recovery (start-up of the binary, or the storage calls in
// this process) every file loads, no temporary file or journal is left, and
// the three files of the entry are all old or all new.
#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/messages.h"
#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/records.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_text.h"
#include "tests/binary_session.h"
#include "tests/folder_snapshot.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum File { AQUARIUM = 0, FEED, FISH, SPECIMENT, CLIENT, ORDER, FILE_COUNT };
using Texts = std::array<std::string, FILE_COUNT>;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::max(1, std::atoi(value));
}

// Under the sanitizers the program runs several times slower, so the table
// is smaller there; a save still takes long enough to be hit at any step.
int bulk_specimens() { return env_int("FISHSHOP_CRASH_SPECIMENS", UNDER_ASAN ? 10000 : 200000); }

// The test's own copy of the shop: what the files hold when no save is under way.
struct Shop {
  Table<Aquarium> aquariums;
  Table<Feed> feeds;
  Table<Fish> fishes;
  Table<Specimen> specimens;
  Table<Client> clients;
  Table<Order> orders;
  int32_t next_empty_aquarium = 2;  // aquariums from here on have no type yet
  // The history's lines of the entries stored so far, as history_of() tells them.
  std::vector<std::string> history;

  Texts texts() const {
    return {format_table(aquariums), format_table(feeds),   format_table(fishes),
            format_table(specimens), format_table(clients), format_table(orders)};
  }
};

// Aquarium 1 (non-predatory) holds the bulk, a third of it sold by orders; the other
// aquariums are empty and untyped, one for each specimen entry to come.
Shop make_shop(int specimens, int empty_aquariums) {
  Shop shop;
  for (int i = 1; i <= empty_aquariums + 1; ++i) {
    Aquarium a;
    a.type = i == 1 ? FISH_TYPE_NON_PREDATORY : FISH_TYPE_NONE;
    set_text(a, cp("Аквариум " + std::to_string(i)));
    shop.aquariums.add(a);
  }
  Feed f;
  set_text(f, cp("Мотыль"));
  shop.feeds.add(f);
  Fish guppy;
  guppy.feed_id = 1;
  guppy.type = FISH_TYPE_NON_PREDATORY;
  set_text(guppy, cp("Гуппи"));
  shop.fishes.add(guppy);
  Fish pike = guppy;
  pike.type = FISH_TYPE_PREDATORY;
  set_text(pike, cp("Щука"));
  shop.fishes.add(pike);
  for (const char* fio : {"Иванов И. И.", "Петров П. П.", "Сидоров С. С."}) {
    Client c;
    set_text(c, cp(fio));
    shop.clients.add(c);
  }
  shop.specimens.items.reserve(static_cast<size_t>(specimens) + 1000);
  for (int i = 0; i < specimens; ++i) {
    Specimen s;
    s.fish_id = 1;
    s.aquarium_id = 1;
    s.weigth = 10 + i % 90;
    s.length = 3 + i % 17;
    s.is_sold = i % 3 == 0 ? 1 + i % 2 : 0;
    shop.specimens.add(s);
    if (s.is_sold == 0) continue;
    // A sold fish has its order, or the start-up check warns.
    Order o;
    o.fish_id = 1;
    o.client_id = s.is_sold;
    o.is_exicuted = shop.specimens.last_id;
    shop.orders.add(o);
  }
  return shop;
}

void write_shop(const Shop& shop) {
  fs::create_directories("db");
  Texts texts = shop.texts();
  for (int i = 0; i < FILE_COUNT; ++i) write_file("db/" + TABLE_FILES[i], texts[i]);
}

enum class Kind { SPECIMEN, ORDER };

// One entry: the input up to its last answer, the prompt for that answer,
// the answer, and the shop as the entry's save leaves it.
struct Entry {
  Kind kind;
  std::string input;
  std::string last_prompt;
  std::string last_answer;
  Shop after;
  File first;  // the pair is `first`, then SPECIMENT
  Texts after_texts;
};

Entry make_entry(const Shop& shop, Kind kind, std::mt19937& rng) {
  Entry e{kind, "", "", "", shop, kind == Kind::SPECIMEN ? AQUARIUM : ORDER, {}};
  if (kind == Kind::SPECIMEN) {
    int32_t aquarium = shop.next_empty_aquarium;
    int32_t weigth = std::uniform_int_distribution<int32_t>(1, 5000)(rng);
    int32_t length = std::uniform_int_distribution<int32_t>(1, 300)(rng);
    e.input = "241\n" + std::to_string(aquarium) + "\n" + std::to_string(weigth) + "\n";
    e.last_prompt = msg::ASK_LENGTH;
    e.last_answer = std::to_string(length) + "\n";
    Aquarium* a = e.after.aquariums.find(aquarium);
    EXPECT_NE(a, nullptr) << "the test ran out of empty aquariums";
    if (a != nullptr) a->type = FISH_TYPE_NON_PREDATORY;
    Specimen s;
    s.fish_id = 1;
    s.aquarium_id = aquarium;
    s.weigth = weigth;
    s.length = length;
    e.after.specimens.add(s);
    e.after.next_empty_aquarium = aquarium + 1;
  } else {
    int32_t client = std::uniform_int_distribution<int32_t>(1, 3)(rng);
    e.input = "26" + std::to_string(client) + "\n";
    e.last_prompt = msg::ASK_FISH_ID;
    e.last_answer = "1\n";
    Order o;
    o.fish_id = 1;
    o.client_id = client;
    for (Specimen& s : e.after.specimens.items) {
      if (s.fish_id == 1 && s.is_sold == 0) {
        o.is_exicuted = s.id;
        s.is_sold = client;
        break;
      }
    }
    EXPECT_NE(o.is_exicuted, 0) << "the test ran out of unsold fish";
    e.after.orders.add(o);
  }
  e.after_texts = e.after.texts();
  return e;
}

// Where a kill landed, as the files before recovery tell it.
struct Landing {
  bool journal = false;          // db/journal was there
  bool between_renames = false;  // the pair's first file new, the second still old
  bool any_temp = false;         // some db/*.new was there
};

struct Tally {
  int kills = 0;
  int old_outcome = 0;
  int new_outcome = 0;
  int journal = 0;
  int between_renames = 0;
  int temps_left = 0;
  int by_binary = 0;
  void print(const char* what) const {
    std::printf(
        "[ crash    ] %s: %d kills survived; %d left the old tables, %d the new ones; %d hit with "
        "a journal present, %d between the two renames, %d left temporary files; %d recoveries "
        "by the binary's start-up, %d in-process\n",
        what, kills, old_outcome, new_outcome, journal, between_renames, temps_left, by_binary,
        kills - by_binary);
    std::fflush(stdout);
  }
};

// The history's line of the entry, as history_of() tells it.
std::string history_line_of(const Entry& entry) {
  if (entry.kind == Kind::SPECIMEN)
    return "entered speciment " + std::to_string(entry.after.specimens.items.back().id);
  const Order& placed = entry.after.orders.items.back();
  return std::string(placed.is_exicuted != 0 ? "ordered-served" : "ordered-waiting") + " order " +
         std::to_string(placed.id);
}

// Checks the files after a kill, recovers, checks again, and moves `shop`
// and its file texts `current` on to the state the files are in. False once
// a check failed.
bool check_after_kill(Shop& shop, Texts& current, const Entry& entry, bool by_binary, Tally& tally,
                      Landing* landing_out = nullptr) {
  const Texts& before = current;
  const Texts& after = entry.after_texts;
  Landing landing;
  landing.journal = fs::exists("db/journal");
  for (const std::string& name : folder_names())
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) landing.any_temp = true;

  // Before recovery: every file is whole, old or new, and the pair's second
  // file is never new while its first is old.
  Texts disk;
  std::array<bool, FILE_COUNT> is_new{};
  for (int i = 0; i < FILE_COUNT; ++i) {
    disk[i] = file("db/" + TABLE_FILES[i]);
    is_new[i] = disk[i] == after[i] && disk[i] != before[i];
    bool whole = disk[i] == before[i] || disk[i] == after[i];
    EXPECT_TRUE(whole) << "db/" << TABLE_FILES[i] << " before recovery is neither old nor new ("
                       << disk[i].size() << " bytes)";
    if (!whole) return false;
  }
  bool first_changes = before[entry.first] != after[entry.first];
  bool first_new = first_changes && is_new[entry.first];
  if (!first_new && is_new[SPECIMENT]) {
    ADD_FAILURE() << "db/speciment was replaced before db/" << TABLE_FILES[entry.first];
    return false;
  }
  landing.between_renames = first_new && !is_new[SPECIMENT];
  if (landing.between_renames && !landing.journal) {
    ADD_FAILURE() << "the pair is half replaced and no journal says so";
    return false;
  }

  if (by_binary) {
    RunResult r = run_binary("0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (r.status != 0) return false;
  } else {
    std::string error;
    std::vector<std::string> notices;
    bool recovered = recover_shop_folder("db", notices, error);
    EXPECT_TRUE(recovered) << error;
    EXPECT_TRUE(notices.empty()) << notices.front();
    if (!recovered) return false;
  }

  std::set<std::string> expected_names(TABLE_FILES.begin(), TABLE_FILES.end());
  if (fs::exists("db/history")) expected_names.insert("history");
  EXPECT_EQ(folder_names(), expected_names) << "files left in db/ after recovery";
  std::string error;
  clear_all_tables();
  bool loaded = load_all_tables("db", ::shop, error);
  EXPECT_TRUE(loaded) << error;
  if (!loaded) return false;

  for (int i = 0; i < FILE_COUNT; ++i) disk[i] = file("db/" + TABLE_FILES[i]);
  bool all_old = disk == before;
  bool all_new = disk == after;
  EXPECT_TRUE(all_old || all_new) << "after recovery the files are a mix: aquarium "
                                  << (disk[AQUARIUM] == after[AQUARIUM]) << ", order "
                                  << (disk[ORDER] == after[ORDER]) << ", speciment "
                                  << (disk[SPECIMENT] == after[SPECIMENT]) << " (1 = new)";
  if (!all_old && !all_new) return false;
  // The same, in the shop's terms: the loaded tables agree with each other.
  if (entry.kind == Kind::ORDER) {
    const Order& placed = entry.after.orders.items.back();
    bool order_there = orders.count() == entry.after.orders.count();
    EXPECT_EQ(order_there, all_new);
    const Specimen* sold = specimens.find(placed.is_exicuted);
    EXPECT_TRUE(sold != nullptr && (sold->is_sold != 0) == order_there);
    if (order_there) {
      EXPECT_EQ(orders.items.back().is_exicuted, placed.is_exicuted);
    }
  } else {
    bool specimen_there = specimens.count() == entry.after.specimens.count();
    EXPECT_EQ(specimen_there, all_new);
    const Aquarium* a = aquariums.find(entry.after.specimens.items.back().aquarium_id);
    EXPECT_TRUE(a != nullptr && (a->type != FISH_TYPE_NONE) == specimen_there);
  }

  // One line for each stored entry, in order, and none for one not stored.
  std::vector<std::string> history = shop.history;
  if (all_new) history.push_back(history_line_of(entry));
  EXPECT_EQ(history_of(), history) << "the history after recovery";
  if (history_of() != history) return false;

  ++tally.kills;
  tally.by_binary += by_binary ? 1 : 0;
  (all_new ? tally.new_outcome : tally.old_outcome)++;
  tally.journal += landing.journal ? 1 : 0;
  tally.between_renames += landing.between_renames ? 1 : 0;
  tally.temps_left += landing.any_temp ? 1 : 0;
  if (landing_out != nullptr) *landing_out = landing;
  if (all_new) {
    shop = entry.after;
    shop.history = history;
    current = entry.after_texts;
  }
  return true;
}

// Starts the binary and gives it the entry up to its last answer.
bool start_entry(BinarySession& session, const Entry& entry) {
  if (!session.started()) return false;
  session.send(entry.input);
  bool asked = session.wait_for_tail(entry.last_prompt, 60000);
  EXPECT_TRUE(asked) << "the binary did not ask for the last answer; it wrote:\n"
                     << session.out().substr(
                            session.out().size() > 2000 ? session.out().size() - 2000 : 0)
                     << session.err();
  return asked;
}

// How long the save of an entry takes, from the last answer to the next
// menu, over a few complete entries (which the shop then holds).
std::chrono::microseconds measure_save(Shop& shop, Kind kind, std::mt19937& rng) {
  std::vector<Clock::duration> times;
  for (int i = 0; i < 3; ++i) {
    Entry entry = make_entry(shop, kind, rng);
    BinarySession session;
    if (!start_entry(session, entry)) return {};
    size_t from = session.out().size();
    auto start = Clock::now();
    session.send(entry.last_answer);
    EXPECT_TRUE(session.wait_for(menu_prompt(), from, 60000));
    times.push_back(Clock::now() - start);
    session.send("0");
    EXPECT_EQ(session.finish(), 0) << session.err();
    shop = entry.after;
    shop.history.push_back(history_line_of(entry));
  }
  std::sort(times.begin(), times.end());
  return std::chrono::duration_cast<std::chrono::microseconds>(times[1]);
}

TEST(CrashSafety, KillsAtRandomMomentsOfLargeSavesLoseNothing) {
  TempFolder tmp;
  const int kills = env_int("FISHSHOP_CRASH_KILLS", 200);
  const unsigned seed = static_cast<unsigned>(env_int("FISHSHOP_CRASH_SEED", 20261222));
  std::mt19937 rng(seed);
  Shop shop = make_shop(bulk_specimens(), kills + 10);
  write_shop(shop);

  std::array<std::chrono::microseconds, 2> save_time = {measure_save(shop, Kind::SPECIMEN, rng),
                                                        measure_save(shop, Kind::ORDER, rng)};
  std::printf(
      "[ crash    ] %d specimens, seed %u; a save takes %.1f ms (specimen entry), %.1f ms "
      "(order entry)\n",
      shop.specimens.count(), seed, save_time[0].count() / 1000.0, save_time[1].count() / 1000.0);
  ASSERT_GT(save_time[0].count(), 0);
  ASSERT_GT(save_time[1].count(), 0);

  Texts current = shop.texts();
  Tally tally;
  std::array<int, 5> by_fifth{};  // kills that left the new tables, per fifth of the spread
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    Kind kind = round % 2 == 0 ? Kind::SPECIMEN : Kind::ORDER;
    Entry entry = make_entry(shop, kind, rng);
    // Spread over the whole save and a little past it, so that some kills
    // come after the last rename too.
    auto spread = save_time[kind == Kind::ORDER] * 5 / 4;
    auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, spread.count())(rng));
    {
      BinarySession session;
      ASSERT_TRUE(start_entry(session, entry));
      auto start = Clock::now();
      session.send(entry.last_answer);
      std::this_thread::sleep_until(start + delay);
      session.kill_now();
    }
    int fifth = static_cast<int>(std::min<int64_t>(4, delay.count() * 5 / (spread.count() + 1)));
    int new_before = tally.new_outcome;
    ASSERT_TRUE(check_after_kill(shop, current, entry, round / 2 % 2 == 1, tally));
    by_fifth[fifth] += tally.new_outcome - new_before;
  }
  tally.print("random kills");
  std::printf(
      "[ crash    ] kills that left the new tables, by fifth of the delay spread: %d %d %d "
      "%d %d\n",
      by_fifth[0], by_fifth[1], by_fifth[2], by_fifth[3], by_fifth[4]);
  EXPECT_EQ(tally.kills, kills);
}

// ---- Kills at exact steps of a pair save, by stopping the binary at its
// system calls (ptrace) and killing it there.

bool is_rename(uint64_t nr) {
#ifdef SYS_rename
  if (nr == SYS_rename) return true;
#endif
#ifdef SYS_renameat
  if (nr == SYS_renameat) return true;
#endif
#ifdef SYS_renameat2
  if (nr == SYS_renameat2) return true;
#endif
  return false;
}

bool is_unlink(uint64_t nr) {
#ifdef SYS_unlink
  if (nr == SYS_unlink) return true;
#endif
#ifdef SYS_unlinkat
  if (nr == SYS_unlinkat) return true;
#endif
  return false;
}

// The steps of a pair save, in the order the save makes them.
enum class Step { JOURNAL_RENAME, FIRST_RENAME, SECOND_RENAME, JOURNAL_REMOVAL };
const char* step_name(Step s) {
  switch (s) {
    case Step::JOURNAL_RENAME:
      return "before the journal is put in place";
    case Step::FIRST_RENAME:
      return "before the first rename";
    case Step::SECOND_RENAME:
      return "between the two renames";
    case Step::JOURNAL_REMOVAL:
      return "before the journal is removed";
  }
  return "";
}

// Lets the stopped-at-read binary go on with its last answer and kills it on
// entry to the system call of `step`: the nth rename (journal, first file,
// second file), or the first unlink after them. False if it never got there.
bool kill_at_step(BinarySession& session, const std::string& answer, Step step) {
  pid_t pid = session.pid();
  if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "PTRACE_INTERRUPT failed: " << errno;
    return false;
  }
  int renames_to_pass = step == Step::JOURNAL_REMOVAL ? 3 : static_cast<int>(step);
  int renames = 0;
  bool resumed = false;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
    if (got == 0) {
      session.drain();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    if (got < 0 || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "the binary ended before the step " << step_name(step);
      return false;
    }
    int inject = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info;
      std::memset(&info, 0, sizeof info);
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        uint64_t nr = info.entry.nr;
        bool at_step = false;
        if (is_rename(nr)) {
          at_step = renames == renames_to_pass && step != Step::JOURNAL_REMOVAL;
          ++renames;
        } else if (is_unlink(nr)) {
          at_step = step == Step::JOURNAL_REMOVAL && renames == renames_to_pass;
        }
        if (at_step) {
          session.kill_now();
          return true;
        }
      }
    } else if ((status >> 16) == PTRACE_EVENT_STOP) {
      if (!resumed) {
        resumed = true;
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) return false;
        session.send(answer);
        continue;
      }
    } else {
      inject = WSTOPSIG(status);
    }
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, inject) != 0) {
      ADD_FAILURE() << "PTRACE_SYSCALL failed: " << errno;
      return false;
    }
  }
  ADD_FAILURE() << "the binary did not reach the step " << step_name(step) << " in time";
  return false;
}

TEST(CrashSafety, KillsAtEachStepOfAPairSaveLeaveBothFilesOldOrBothNew) {
  TempFolder tmp;
  std::mt19937 rng(7);
  const int rounds_per_step = 5;
  Shop shop = make_shop(bulk_specimens() / 4, 4 * 2 * rounds_per_step + 5);
  write_shop(shop);

  Texts current = shop.texts();
  Tally tally;
  const Step steps[] = {Step::JOURNAL_RENAME, Step::FIRST_RENAME, Step::SECOND_RENAME,
                        Step::JOURNAL_REMOVAL};
  int round = 0;
  for (Step step : steps) {
    Tally step_tally;
    for (int i = 0; i < 2 * rounds_per_step; ++i, ++round) {
      SCOPED_TRACE(std::string("kill ") + step_name(step) + ", round " + std::to_string(round));
      Kind kind = i % 2 == 0 ? Kind::SPECIMEN : Kind::ORDER;
      Entry entry = make_entry(shop, kind, rng);
      {
        SessionOptions options;
        options.seized = true;
        BinarySession session(options);
        if (session.seize_error() != 0)
          GTEST_SKIP() << "cannot trace the binary here (ptrace: "
                       << std::strerror(session.seize_error()) << "); the random kills still run";
        ASSERT_TRUE(start_entry(session, entry));
        ASSERT_TRUE(kill_at_step(session, entry.last_answer, step));
      }
      Landing landing;
      ASSERT_TRUE(check_after_kill(shop, current, entry, i % 4 >= 2, step_tally, &landing));
      // Where the kill landed is known exactly here; the files must say so.
      EXPECT_EQ(landing.journal, step != Step::JOURNAL_RENAME);
      EXPECT_EQ(landing.between_renames, step == Step::SECOND_RENAME);
    }
    // Before the journal the save has not happened; from the journal on it has.
    if (step == Step::JOURNAL_RENAME)
      EXPECT_EQ(step_tally.old_outcome, step_tally.kills);
    else
      EXPECT_EQ(step_tally.new_outcome, step_tally.kills);
    step_tally.print(step_name(step));
    tally.kills += step_tally.kills;
    tally.old_outcome += step_tally.old_outcome;
    tally.new_outcome += step_tally.new_outcome;
    tally.journal += step_tally.journal;
    tally.between_renames += step_tally.between_renames;
    tally.temps_left += step_tally.temps_left;
    tally.by_binary += step_tally.by_binary;
  }
  tally.print("kills at exact steps");
}

}  // namespace
