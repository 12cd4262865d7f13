// Saves that fail for real while the binary runs: a file-size limit, a
// temporary file that cannot be created, a table file turned into a folder,
// the folder removed under the program. Each works when the tests run as
// root, where permission bits stop nothing.
//
// Each time the operator gets the failure message for every file that was not
// written, the reason goes to standard error, the old files stay as they were,
// the entry is undone ("Запись не добавлена."), the program goes on, and the
// next save that can succeed writes the table whole, without the undone
// record.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/records.h"
#include "storage/text/table_files.h"
#include "tests/binary_session.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool wait_for_start(BinarySession& session) {
  bool ok = session.wait_for(menu_prompt(), 0);
  EXPECT_TRUE(ok) << session.out() << session.err();
  EXPECT_EQ(session.err(), "");
  return ok;
}

const std::set<std::string> SIX(TABLE_FILES.begin(), TABLE_FILES.end());

// Sets the soft limit of a running binary (started with a limit, so that
// SIGXFSZ is ignored there).
void set_file_size_limit(pid_t pid, rlim_t limit) {
  struct rlimit r;
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, nullptr, &r), 0);
  r.rlim_cur = std::min(limit, r.rlim_max);
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &r, nullptr), 0);
}

void report_failures(const char* what, int count) {
  std::printf("[ save     ] %s: %d save failures tried\n", what, count);
  std::fflush(stdout);
}

// A small shop: aquarium 1 holds a guppy, aquarium 2 is empty and untyped.
const std::string AQUARIUM_FILE = "2\n1\n" + cp("Риф") + "\n2\n2\n" + cp("Карантин") + "\n0\n";
const std::string SPECIMENT_FILE = "1\n1\n1\n1\n10\n3\n0\n";
const std::string CLIENT_FILE = "1\n1\n" + cp("Иванов И. И.") + "\n";

void write_shop() {
  write_db(AQUARIUM_FILE, FEED_FILE, FISH_FILE, SPECIMENT_FILE, CLIENT_FILE, "0\n");
}

const std::string FIRST_FEED = "Корм для сомов, гранулы тонущие, упаковка 250 г";
const std::string SECOND_FEED = "Дафния";

// One way to make the save of db/feed fail, and to undo it.
struct FeedFailure {
  const char* name;
  bool size_limit;                 // run the binary under a small RLIMIT_FSIZE
  std::function<void()> break_it;  // while the binary waits at the main menu
  const char* reason;              // on standard error
  std::string old_feed_path;       // where the old db/feed is while broken ("" if gone)
  std::function<void()> mend_it;
  std::set<std::string> mended;  // what db/ holds once mended
};

TEST(SaveFailure, FailedSaveOfOneTableKeepsTheOldFileAndUndoesTheEntry) {
  const std::vector<FeedFailure> cases = {
      {"file-size limit", true, [] {}, "превышен допустимый размер файла", "db/feed", [] {}, SIX},
      {"temporary path is a folder", false, [] { fs::create_directory("db/feed.new"); },
       "на месте файла находится папка", "db/feed", [] { fs::remove("db/feed.new"); }, SIX},
  };
  for (const FeedFailure& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    write_shop();
    SessionOptions options;
    // Room for the files as they are, not for a feed file with one more feed.
    if (c.size_limit) options.file_size_limit = FEED_FILE.size() + 8;
    BinarySession session(options);
    ASSERT_TRUE(wait_for_start(session));

    c.break_it();
    Reply failed = act(session, "22" + FIRST_FEED + "\n");
    EXPECT_EQ(count_of(failed.out, not_written("db/feed")), 1) << failed.out;
    EXPECT_EQ(count_of(failed.out, "Не удалось"), 1) << failed.out;
    EXPECT_EQ(count_of(failed.out, not_written("db/feed") + NOT_ADDED), 1) << failed.out;
    EXPECT_NE(failed.err.find("db/feed.new"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(c.reason), std::string::npos) << failed.err;
    if (!c.old_feed_path.empty()) {
      EXPECT_EQ(file(c.old_feed_path), FEED_FILE);
    }
    EXPECT_FALSE(fs::exists("db/feed.new") && !fs::is_directory("db/feed.new"));

    // The program goes on without the feed: the listing shows what the file holds.
    Reply listing = act(session, "12");
    EXPECT_EQ(listing.out.find(FIRST_FEED), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("1\t" + std::string("Мотыль") + "\n"), std::string::npos) << listing.out;
    c.mend_it();
    if (c.size_limit) set_file_size_limit(session.pid(), RLIM_INFINITY);
    EXPECT_EQ(folder_names("db"), c.mended);
    if (!c.old_feed_path.empty()) {
      EXPECT_EQ(file("db/feed"), FEED_FILE);
    }

    Reply saved = act(session, "22" + SECOND_FEED + "\n");
    EXPECT_EQ(count_of(saved.out, "Не удалось"), 0) << saved.out;
    EXPECT_EQ(saved.err, "");
    session.send("0");
    EXPECT_EQ(session.finish(), 0) << session.err();
    // The undone feed gave its id back.
    EXPECT_EQ(file("db/feed"), "2\n1\n" + cp("Мотыль") + "\n2\n" + cp(SECOND_FEED) + "\n");
    std::set<std::string> expected = c.mended;
    expected.insert("feed");
    expected.insert("history");
    EXPECT_EQ(folder_names("db"), expected);
    // One line, of the feed that was stored; none of the one undone.
    EXPECT_EQ(history_of(), std::vector<std::string>{"entered feed 2"});
    if (!c.mended.empty()) {
      EXPECT_EQ(file("db/aquarium"), AQUARIUM_FILE);
    }
  }
  report_failures("one table", static_cast<int>(cases.size()));
}

// A running copy works in the folder it locked, wherever that folder goes:
// moved away and a backup put in its place, the copy saves into the moved
// folder, and a second copy runs on the backup without either touching the
// other's files.
TEST(SaveFailure, RunningCopySavesIntoTheFolderItLockedAfterItIsMoved) {
  TempFolder tmp;
  write_shop();
  fs::copy("db", "backup", fs::copy_options::recursive);
  BinarySession first;
  ASSERT_TRUE(wait_for_start(first));

  fs::rename("db", "db.old");
  fs::copy("backup", "db", fs::copy_options::recursive);
  BinarySession second;
  ASSERT_TRUE(wait_for_start(second));
  Reply by_second = act(second, "22" + SECOND_FEED + "\n");
  EXPECT_EQ(count_of(by_second.out, "Не удалось"), 0) << by_second.out;
  const std::string second_feed = "2\n1\n" + cp("Мотыль") + "\n2\n" + cp(SECOND_FEED) + "\n";
  EXPECT_EQ(file("db/feed"), second_feed);

  Reply by_first = act(first, "22" + FIRST_FEED + "\n");
  EXPECT_EQ(count_of(by_first.out, "Не удалось"), 0) << by_first.out;
  EXPECT_EQ(by_first.err, "");
  EXPECT_EQ(file("db.old/feed"), "2\n1\n" + cp("Мотыль") + "\n2\n" + cp(FIRST_FEED) + "\n");
  EXPECT_EQ(file("db/feed"), second_feed);
  std::set<std::string> with_history = SIX;
  with_history.insert("history");
  EXPECT_EQ(folder_names("db"), with_history);
  EXPECT_EQ(folder_names("db.old"), with_history);
  // Each copy's line went to the folder it saved into.
  EXPECT_EQ(history_of("db/history"), std::vector<std::string>{"entered feed 2"});
  EXPECT_EQ(history_of("db.old/history"), std::vector<std::string>{"entered feed 2"});
  first.send("0");
  second.send("0");
  EXPECT_EQ(first.finish(), 0) << first.err();
  EXPECT_EQ(second.finish(), 0) << second.err();
}

// A folder removed under a running copy stays its folder: the saves fail,
// and a new folder made under the old name is not written into, since this
// copy holds no lock on it.
TEST(SaveFailure, RunningCopyNeverWritesIntoAFolderItDidNotLock) {
  TempFolder tmp;
  write_shop();
  BinarySession session;
  ASSERT_TRUE(wait_for_start(session));
  fs::remove_all("db");
  Reply gone = act(session, "22" + FIRST_FEED + "\n");
  EXPECT_EQ(count_of(gone.out, not_written("db/feed")), 1) << gone.out;
  EXPECT_NE(gone.err.find("нет такого файла или папки"), std::string::npos) << gone.err;

  fs::create_directory("db");
  Reply made_again = act(session, "22" + SECOND_FEED + "\n");
  EXPECT_EQ(count_of(made_again.out, not_written("db/feed")), 1) << made_again.out;
  EXPECT_EQ(folder_names("db"), std::set<std::string>{});
  session.send("0");
  EXPECT_EQ(session.finish(), 0) << session.err();
}

// A pair save (specimen or order entry) whose second temporary file cannot
// be written: neither file changes, both are reported, and the entry is undone.
struct PairFailure {
  const char* name;
  bool order_entry;
  rlim_t size_limit;       // RLIM_INFINITY: none
  bool folder_in_the_way;  // db/speciment.new made a folder
};

TEST(SaveFailure, PairSaveFailingOnItsSecondFileChangesNeitherFile) {
  // A specimen file large enough that a limit can let the first file of the
  // pair through and stop the second.
  std::string big_speciment = "200\n";
  for (int i = 1; i <= 200; ++i) big_speciment += std::to_string(i) + "\n1\n1\n1000\n30\n0\n";
  ASSERT_GT(big_speciment.size(), AQUARIUM_FILE.size() + 1000);
  const rlim_t between = AQUARIUM_FILE.size() + 200;

  const std::vector<PairFailure> cases = {
      {"specimen entry, db/speciment.new a folder", false, RLIM_INFINITY, true},
      {"order entry, db/speciment.new a folder", true, RLIM_INFINITY, true},
      {"specimen entry, file-size limit stops db/speciment", false, between, false},
      {"order entry, file-size limit stops db/speciment", true, between, false},
  };
  for (const PairFailure& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    write_db(AQUARIUM_FILE, FEED_FILE, FISH_FILE, big_speciment, CLIENT_FILE, "0\n");
    SessionOptions options;
    options.file_size_limit = c.size_limit;
    BinarySession session(options);
    ASSERT_TRUE(wait_for_start(session));
    const std::string first = c.order_entry ? "db/order" : "db/aquarium";
    const std::string first_old = c.order_entry ? "0\n" : AQUARIUM_FILE;
    const std::string entry = c.order_entry ? "261\n1\n" : "241\n2\n55\n7\n";

    if (c.folder_in_the_way) fs::create_directory("db/speciment.new");
    Reply failed = act(session, entry);
    EXPECT_EQ(count_of(failed.out, not_written(first)), 1) << failed.out;
    EXPECT_EQ(count_of(failed.out, not_written("db/speciment")), 1) << failed.out;
    EXPECT_LT(failed.out.find(not_written(first)), failed.out.find(not_written("db/speciment")));
    EXPECT_NE(failed.out.find(not_written("db/speciment") + NOT_ADDED), std::string::npos)
        << failed.out;
    EXPECT_NE(failed.err.find("db/speciment.new"), std::string::npos) << failed.err;
    EXPECT_EQ(file(first), first_old);
    EXPECT_EQ(file("db/speciment"), big_speciment);
    if (c.folder_in_the_way) fs::remove("db/speciment.new");
    EXPECT_EQ(folder_names("db"), SIX);

    // The next entry of the same kind saves its own changes only: the first
    // entry's fish is unsold again, its aquarium untyped again.
    set_file_size_limit(session.pid(), RLIM_INFINITY);
    const std::string again = c.order_entry ? "261\n1\n" : "241\n2\n66\n8\n";
    Reply saved = act(session, again);
    EXPECT_EQ(count_of(saved.out, "Не удалось"), 0) << saved.out;
    session.send("0");
    EXPECT_EQ(session.finish(), 0) << session.err();
    std::set<std::string> with_history = SIX;
    with_history.insert("history");
    EXPECT_EQ(folder_names("db"), with_history);
    // The failed entry has no line; the stored one has its own.
    EXPECT_EQ(history_of(), std::vector<std::string>{c.order_entry ? "ordered-served order 1"
                                                                   : "entered speciment 201"});
    clear_all_tables();
    load_db();
    if (c.order_entry) {
      ASSERT_EQ(orders.count(), 1);
      EXPECT_EQ(orders.items[0].id, 1);
      EXPECT_EQ(orders.items[0].is_exicuted, 1);
      EXPECT_EQ(specimens.items[0].is_sold, 1);
      EXPECT_EQ(specimens.items[1].is_sold, 0);
    } else {
      ASSERT_EQ(specimens.count(), 201);
      EXPECT_EQ(specimens.items[200].id, 201);
      EXPECT_EQ(specimens.items[200].weigth, 66);
      EXPECT_EQ(specimens.items[200].aquarium_id, 2);
      EXPECT_EQ(aquariums.items[1].type, FISH_TYPE_NON_PREDATORY);
    }
  }
  report_failures("pair, second file", static_cast<int>(cases.size()));
}

// The first rename of a pair fails (db/aquarium is a folder): nothing was
// replaced, so both files are reported, and no journal is left to replace
// them behind the operator's back at the next start.
TEST(SaveFailure, PairSaveFailingOnItsFirstRenameStaysUndoneAfterACrash) {
  TempFolder tmp;
  write_shop();
  BinarySession session;
  ASSERT_TRUE(wait_for_start(session));
  fs::rename("db/aquarium", "aquarium.aside");
  fs::create_directory("db/aquarium");
  Reply failed = act(session, "241\n2\n55\n7\n");
  EXPECT_EQ(count_of(failed.out, not_written("db/aquarium")), 1) << failed.out;
  EXPECT_EQ(count_of(failed.out, not_written("db/speciment")), 1) << failed.out;
  EXPECT_NE(failed.err.find("на месте файла находится папка"), std::string::npos) << failed.err;
  EXPECT_EQ(file("db/speciment"), SPECIMENT_FILE);
  fs::remove("db/aquarium");
  fs::rename("aquarium.aside", "db/aquarium");
  EXPECT_EQ(folder_names("db"), SIX);

  session.kill_now();
  RunResult restart = run_binary("0");
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(file("db/aquarium"), AQUARIUM_FILE);
  EXPECT_EQ(file("db/speciment"), SPECIMENT_FILE);
  report_failures("pair, first rename", 1);
}

// A folder in place of db/speciment when a specimen entry is saved: the
// entry is refused at its commit, where the tables are read again, so both
// files stay old (a pair half replaced by a failed rename, which the copy
// can no longer be led into from outside, is finished before the next save:
// SeamSave and SharedShop show it in-process). A later save that fails too
// (an order entry under a file-size limit) leaves the pair agreeing after a
// crash and a restart.
TEST(SaveFailure, PairHalfReplacedByAFailedRenameIsFinishedBeforeTheNextSave) {
  TempFolder tmp;
  write_shop();
  SessionOptions options;
  options.file_size_limit = rlim_t{1} << 30;  // lowered below, once it matters
  BinarySession session(options);
  ASSERT_TRUE(wait_for_start(session));
  fs::rename("db/speciment", "speciment.aside");
  fs::create_directory("db/speciment");
  // Refused at its commit: the tables cannot be read again, nothing is written.
  Reply failed = act(session, "241\n2\n55\n7\n");
  EXPECT_EQ(count_of(failed.out, not_written("db/aquarium")), 1) << failed.out;
  EXPECT_EQ(count_of(failed.out, not_written("db/speciment")), 1) << failed.out;
  EXPECT_EQ(count_of(failed.out, "Не удалось"), 2) << failed.out;
  EXPECT_NE(failed.err.find("на месте файла находится папка"), std::string::npos) << failed.err;
  fs::remove("db/speciment");
  fs::rename("speciment.aside", "db/speciment");

  set_file_size_limit(session.pid(), 16);  // db/order fits, db/speciment does not
  Reply order = act(session, "261\n1\n");
  EXPECT_EQ(count_of(order.out, not_written("db/speciment")), 1) << order.out;
  EXPECT_NE(order.err.find("превышен допустимый размер файла"), std::string::npos) << order.err;
  session.kill_now();

  RunResult restart = run_binary("0");
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(folder_names("db"), SIX);
  clear_all_tables();
  load_db();
  // The specimen typed aquarium 2; the aquarium file and the specimen file
  // must agree on whether it is there.
  bool typed = aquariums.find(2)->type != FISH_TYPE_NONE;
  bool specimen_there = specimens.count() == 2;
  EXPECT_EQ(typed, specimen_there)
      << "aquarium 2 typed " << typed << ", " << specimens.count() << " specimens";
  EXPECT_EQ(orders.count(), 0);
  report_failures("pair, second rename then a failed save", 2);
}

}  // namespace
