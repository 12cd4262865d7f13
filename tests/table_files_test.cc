// The table files on disk: load and save of one file, the start-up over db/
// (creating what is missing, refusing a malformed file without touching
// anything) and the recovery of a save cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/disk/file_seam.h"
#include "testing/faulty_seam.h"
#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "tests/folder_snapshot.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// One record in each global table, so that a start-up that changes them shows.
void fill_globals_with_markers() {
  // The tables are global to the whole test program, so records left by an earlier test must go
  // before the markers are added.
  clear_all_tables();
  Aquarium a;
  a.id = 91;
  aquariums.add(a);
  feeds.add(feed(92, "marker"));
  Fish f;
  f.id = 93;
  fishes.add(f);
  specimens.add(Specimen{94, 1, 1, 1, 1, 0});
  Client c;
  c.id = 95;
  clients.add(c);
  orders.add(Order{96, 1, 1, 0});
}

// The texts stand in the order of TABLE_FILES, since the tests compare them by position. They show
// the count and the records but not last_id, so a test that cares about numbering checks last_id
// by itself.
std::vector<std::string> globals_text() {
  return {format_table(aquariums), format_table(feeds),   format_table(fishes),
          format_table(specimens), format_table(clients), format_table(orders)};
}

// For tests of one file at a time: db/ is there but empty, and each test writes the files it
// needs. The fixtures below do not make db/, because making it is part of what a start does.
class TableFiles : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory("db"); }
  TempFolder folder_;
};

TEST_F(TableFiles, LoadTableReadsAFileAsTheReaderTakesIt) {
  // Two records under CRLF. The first has id 0, a name with outer blanks, feed 3 with a space
  // after it, and type 2; the second has id -4, an empty name, and a last number with no line end.
  write_file("db/fish", "2\r\n0\r\n  Guppy\t\r\n3 \r\n2\r\n-4\r\n\r\n1\r\n1");
  Table<Fish> t;
  std::string error;
  ASSERT_TRUE(load_table(t, "db/fish", error)) << error;
  ASSERT_EQ(t.count(), 2);
  EXPECT_EQ(t.items[0].id, 1);
  // Of a text line only the line end is dropped: the two leading spaces and the tab belong to the
  // name, while the space after the number 3 is ignored.
  EXPECT_STREQ(t.items[0].name, "  Guppy\t");
  EXPECT_EQ(t.items[0].feed_id, 3);
  EXPECT_EQ(t.items[0].type, 2);
  // A negative id is kept as it is and does not count towards last_id, which is 1 through the
  // fresh id of the first record.
  EXPECT_EQ(t.items[1].id, -4);
  EXPECT_STREQ(t.items[1].name, "");
  EXPECT_EQ(t.last_id, 1);
  // Loading gives id 0 a fresh id in memory only; the file keeps its 0.
  EXPECT_EQ(file("db/fish"), "2\r\n0\r\n  Guppy\t\r\n3 \r\n2\r\n-4\r\n\r\n1\r\n1");
}

TEST_F(TableFiles, SaveTableWritesTheWritersLayoutWithLf) {
  // The old file is longer than the new one and uses CRLF, so a save that wrote over it in place
  // would leave a tail of old records behind.
  write_file("db/aquarium", "3\r\n1\r\nOld long content\r\n1\r\n2\r\nB\r\n1\r\n3\r\nC\r\n1\r\n");
  Table<Aquarium> t;
  Aquarium a;
  a.id = 1;
  std::strcpy(a.name, " Reef\t");
  a.type = 2;
  t.add(a);
  // The name of b is not set, so its record must still take three lines, the middle one empty;
  // without that line the reader would take the type for the name.
  Aquarium b;
  b.id = -7;
  b.type = 0;
  t.add(b);
  std::string error;
  ASSERT_TRUE(save_table(t, "db/aquarium", error)) << error;
  // By lines: the count 2, then 1, the name with its blanks and type 2, then -7, the empty name
  // and type 0.
  EXPECT_EQ(file("db/aquarium"), "2\n1\n Reef\t\n2\n-7\n\n0\n");
  EXPECT_EQ(folder_files().size(), 1u) << "a temporary file was left behind";

  Table<Aquarium> back;
  ASSERT_TRUE(load_table(back, "db/aquarium", error)) << error;
  EXPECT_EQ(format_table(back), format_table(t));

  ASSERT_TRUE(save_table(Table<Order>(), "db/order", error)) << error;
  EXPECT_EQ(file("db/order"), "0\n");
  ASSERT_TRUE(save_table(Table<Specimen>(), "db/speciment", error)) << error;
  Table<Specimen> s;
  s.add(Specimen{0, 2, 3, 4, 5, 0});
  // This save replaces the file the save above created. The record was added with id 0 and got id
  // 1, hence the second 1 in the expected text.
  ASSERT_TRUE(save_table(s, "db/speciment", error)) << error;
  EXPECT_EQ(file("db/speciment"), "1\n1\n2\n3\n4\n5\n0\n");
}

TEST_F(TableFiles, LoadTableRefusesAMalformedOrMissingFileAndKeepsTheTable) {
  const std::string bad = "2\n1\nA\n";
  write_file("db/feed", bad);
  Table<Feed> t;
  t.add(feed(5, "kept"));
  std::string error;
  EXPECT_FALSE(load_table(t, "db/feed", error));
  EXPECT_EQ(error,
            "Ошибка в файле db/feed, строка 4: файл обрывается: записей меньше, чем указано в "
            "первой строке");
  // The record that was there before must survive, so a load may replace the table only once the
  // whole file has been read without error.
  ASSERT_EQ(t.count(), 1);
  EXPECT_EQ(t.items[0].id, 5);
  EXPECT_STREQ(t.items[0].name, "kept");
  EXPECT_EQ(file("db/feed"), bad);

  error.clear();
  EXPECT_FALSE(load_table(t, "db/client", error));
  EXPECT_NE(error.find("db/client"), std::string::npos) << error;
  EXPECT_EQ(t.count(), 1);

  // A folder opens, but reading it fails: the reader's error, not a parse error.
  ASSERT_TRUE(std::filesystem::create_directory("db/order"));
  Table<Order> orders_kept;
  orders_kept.add(Order{3, 1, 1, 0});
  error.clear();
  EXPECT_FALSE(load_table(orders_kept, "db/order", error));
  EXPECT_EQ(error, "Не удалось прочитать файл db/order: на месте файла находится папка");
  EXPECT_EQ(orders_kept.count(), 1);
}

TEST_F(TableFiles, FailedSaveLeavesTheOldFileWhole) {
  const std::string old = "1\n1\nDaphnia\n";
  write_file("db/feed", old);
  // A folder where the temporary file must go: no write can succeed, not even as root.
  fs::create_directory("db/feed.new");
  Table<Feed> t;
  // Two records against the one in the old file, so a write that got through would change the file
  // from its first line on.
  t.add(feed(1, "Daphnia"));
  t.add(feed(0, "Tubifex"));
  std::string error;
  EXPECT_FALSE(save_table(t, "db/feed", error));
  EXPECT_NE(error.find("db/feed"), std::string::npos) << error;
  EXPECT_EQ(file("db/feed"), old);
}

class ShopFiles : public ::testing::Test {
 protected:
  // The markers make both outcomes visible: a start that succeeds must replace them, and a load
  // that fails must leave them.
  void SetUp() override { fill_globals_with_markers(); }
  void TearDown() override { clear_all_tables(); }
  // Starts the shop in db/ into the global tables, as the program does.
  bool open_shop(std::vector<std::string>& notices, std::string& error) {
    return open_shop_files("db", shop_, shop, notices, error);
  }
  TempFolder folder_;
  // An open Folder keeps others from opening the same path, so it lives as long as the test. Being
  // declared after folder_, it is destroyed first and lets go of db/ before the temporary folder
  // goes.
  Folder shop_;
};

TEST_F(ShopFiles, FirstStartCreatesTheFolderAndSixEmptyTables) {
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_shop(notices, error)) << error;
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Создана папка db",
                         "Файл db/aquarium не найден, создана пустая таблица",
                         "Файл db/feed не найден, создана пустая таблица",
                         "Файл db/fish не найден, создана пустая таблица",
                         "Файл db/speciment не найден, создана пустая таблица",
                         "Файл db/client не найден, создана пустая таблица",
                         "Файл db/order не найден, создана пустая таблица",
                     }));
  // The whole content of the folder is compared, so a journal or temporary file left by the
  // creation would fail the test as well.
  std::map<std::string, std::string> expected;
  for (const std::string& base : TABLE_FILES) expected[base] = "0\n";
  EXPECT_EQ(folder_files(), expected);
  EXPECT_EQ(globals_text(), std::vector<std::string>(6, "0\n"));
  // The feed marker had id 92. The numbering must start again from the loaded table, which the
  // texts above cannot show.
  EXPECT_EQ(feeds.last_id, 0);
}

TEST_F(ShopFiles, StartLoadsExistingFilesAndCreatesOnlyTheMissingOnes) {
  fs::create_directory("db");
  // The first feed has id 0 and the second 4. The fresh id is 1 and not 5, so it is not taken from
  // above the highest id in the file; last_id still ends at 4.
  write_file("db/feed", "2\r\n0\r\nDaphnia\r\n4\r\nTubifex\r\n");
  // Numbers may share a line when read. The table's text puts each on its own line, which is why
  // the expected text below differs from the file.
  write_file("db/speciment", "1\n1 1 1 10 20 0\n");
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_shop(notices, error)) << error;
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Файл db/aquarium не найден, создана пустая таблица",
                         "Файл db/fish не найден, создана пустая таблица",
                         "Файл db/client не найден, создана пустая таблица",
                         "Файл db/order не найден, создана пустая таблица",
                     }));
  EXPECT_EQ(globals_text(),
            (std::vector<std::string>{"0\n", "2\n1\nDaphnia\n4\nTubifex\n", "0\n",
                                      "1\n1\n1\n1\n10\n20\n0\n", "0\n", "0\n"}));
  EXPECT_EQ(feeds.last_id, 4);
  // Existing files are read, never rewritten at start.
  EXPECT_EQ(file("db/feed"), "2\r\n0\r\nDaphnia\r\n4\r\nTubifex\r\n");
  EXPECT_EQ(file("db/speciment"), "1\n1 1 1 10 20 0\n");
  EXPECT_EQ(file("db/order"), "0\n");
}

// No fixture here, since each case needs a temporary folder and markers of its own; the global
// tables are therefore cleared by hand at the end.
TEST(ShopFilesRefusal, MalformedFileStopsTheStartAndChangesNothing) {
  struct Case {
    const char* base;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"aquarium", "", "Ошибка в файле db/aquarium, строка 1: файл пуст"},
      {"feed", "2\n1\nA\n",
       "Ошибка в файле db/feed, строка 4: файл обрывается: записей меньше, чем указано в первой "
       "строке"},
      {"fish", "1\n1\n" + std::string(100, 'G') + "\n1\n2\n",
       "Ошибка в файле db/fish, строка 3: текст длиннее 99 символов"},
      {"speciment", "1\n1 2 3\n4 5 99999999999\n",
       "Ошибка в файле db/speciment, строка 3: число выходит за пределы 32-битного целого"},
      {"client", std::string("1\n1\nIva\0nov\n", 12),
       "Ошибка в файле db/client, строка 3: текст содержит нулевой байт"},
      {"order", "1\n1 2 3 0\n\nx\n",
       "Ошибка в файле db/order, строка 4: лишние данные после последней записи"},
  };
  // The contents of the files that are not at fault. Their ids differ from the markers, so a good
  // file loaded before the bad one was found would show in the global tables.
  const std::map<std::string, std::string> valid = {
      {"aquarium", "1\n1\nReef\n2\n"}, {"feed", "1\n1\nDaphnia\n"},
      {"fish", "1\n1\nGuppy\n1\n2\n"}, {"speciment", "1\n1\n1\n1\n10\n20\n0\n"},
      {"client", "1\n1\nIvanov\n"},    {"order", "1\n1\n1\n1\n0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    TempFolder folder;
    fill_globals_with_markers();
    fs::create_directory("db");
    // One other file missing, to show that a refused start creates nothing either.
    const std::string missing = std::string(c.base) == "order" ? "client" : "order";
    for (const auto& [base, text] : valid)
      if (base != missing) write_file("db/" + base, base == c.base ? c.text : text);
    const std::map<std::string, std::string> before = folder_files();
    const std::vector<std::string> globals_before = globals_text();

    std::vector<std::string> notices;
    std::string error;
    Folder opened;
    EXPECT_FALSE(open_shop_files("db", opened, shop, notices, error));
    EXPECT_EQ(error, c.error);
    // Nothing may be announced either, although one file is missing and a start that went through
    // would report creating it.
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(folder_files(), before);
    EXPECT_EQ(globals_text(), globals_before);
  }
  clear_all_tables();
}

// The journal a save of these files (name, new content) writes.
std::string journal_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<JournalEntry> entries;
  for (const auto& [name, bytes] : files) {
    // A sum gathers all that is added to it, so each file needs a new one. The size and sum are
    // those of the new content, which a save first puts in the file's .new name.
    Checksum sum;
    sum.add(bytes.data(), bytes.size());
    entries.push_back({name, bytes.size(), sum.value()});
  }
  return journal_text(entries);
}

TEST(ShopFilesRecovery, InterruptedSavesAreFinishedOrUndone) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Files before;
    Files after;
  };
  const std::string old_order = "0\n";
  const std::string new_order = "1\n1\n2\n3\n0\n";
  const std::string old_specimen = "0\n";
  const std::string new_specimen = "1\n1\n2\n3\n4\n5\n0\n";
  // One journal serves three of the cases, so they differ only in how far the save had come when
  // it was cut short.
  const std::string both = journal_of({{"order", new_order}, {"speciment", new_specimen}});
  // With the journal in place the save is finished: each .new file takes its table's name, and
  // feed, which is not named, stays. In the second case order has no .new file but already holds
  // the new bytes, and that counts as done. With only journal.new the save had not been decided,
  // so the old tables stay and the temporary files go. In the last case notes is no table:
  // notes.new is neither renamed nor removed, yet order is still finished.
  const Case cases[] = {
      {"journal naming both, both temporary files there",
       {{"order", old_order}, {"order.new", new_order}, {"speciment", old_specimen},
        {"speciment.new", new_specimen}, {"journal", both}, {"feed", "0\n"}},
       {{"order", new_order}, {"speciment", new_specimen}, {"feed", "0\n"}}},
      {"journal naming both, one rename already done",
       {{"order", new_order}, {"speciment", old_specimen}, {"speciment.new", new_specimen},
        {"journal", both}},
       {{"order", new_order}, {"speciment", new_specimen}}},
      {"temporary files without a journal",
       {{"order", old_order}, {"order.new", new_order}, {"speciment", old_specimen},
        {"speciment.new", new_specimen}, {"journal.new", both}},
       {{"order", old_order}, {"speciment", old_specimen}}},
      {"journal naming a file that is no table",
       {{"order", old_order}, {"notes.new", "mine"},
        {"journal", journal_of({{"notes", "mine"}, {"order", new_order}})},
        {"order.new", new_order}},
       {{"order", new_order}, {"notes.new", "mine"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    fs::create_directory("db");
    for (const auto& [name, text] : c.before) write_file("db/" + name, text);
    std::string error;
    std::vector<std::string> notices;
    EXPECT_TRUE(recover_shop_folder("db", notices, error)) << error;
    // Finishing a save and clearing away one that was never decided both pass without a word; the
    // next test shows that dropping a journal does give a notice.
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(folder_files(), c.after);
  }
}

// A journal that could not be carried out whole (a file named twice, a
// folder where a file should be) is judged before its first rename: --check
// says the start will drop it, the start drops it, and a second start finds
// nothing left to do.
TEST(ShopFilesRecovery, AJournalThatCannotBeCarriedOutWholeIsDroppedByOneStart) {
  const std::string new_order = "1\n1\n2\n3\n0\n";
  struct Case {
    const char* what;
    std::string journal;
    bool folder_in_place;
  };
  // The journal's first line, with its line end, is 19 characters long. Cutting it from both texts
  // leaves one entry line each, so the result has a single header and the same entry twice. If the
  // header changes its length, the 19 must change too.
  const std::string twice = "fishshop journal 2\n" + journal_of({{"order", new_order}}).substr(19) +
                            journal_of({{"order", new_order}}).substr(19);
  const Case cases[] = {
      {"a file named twice", twice, false},
      {"a folder in a file's place",
       journal_of({{"order", new_order}, {"speciment", new_order}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_db("", "", "", "", "", "");
    write_file("db/order.new", new_order);
    // The temporary file for speciment is there and matches its entry, so only the folder stands
    // in the way: a file cannot be renamed onto a folder. Found out after order had been renamed,
    // that would leave half a save.
    if (c.folder_in_place) {
      write_file("db/speciment.new", new_order);
      fs::remove("db/speciment");
      fs::create_directory("db/speciment");
    }
    write_file("db/journal", c.journal);
    // The check has to run before the recovery, which removes the journal. It may only foretell:
    // the journal must still be there for the call below to drop.
    RunResult check = run_binary_with({"--check"});
    EXPECT_NE(check.out.find("следующий запуск отбросит его"), std::string::npos) << check.out;
    std::vector<std::string> notices;
    std::string error;
    ASSERT_TRUE(recover_shop_folder("db", notices, error)) << error;
    EXPECT_EQ(notices.size(), 1u);
    // The old order stays although order.new was sound, because a journal is carried out whole or
    // not at all.
    EXPECT_EQ(file("db/order"), "0\n");
    EXPECT_EQ(file("db/journal"), "<missing>");
    EXPECT_EQ(file("db/order.new"), "<missing>");
    // Cleared so that the empty list below speaks for the second recovery alone.
    notices.clear();
    ASSERT_TRUE(recover_shop_folder("db", notices, error)) << error;
    EXPECT_TRUE(notices.empty());
  }
}

TEST_F(ShopFiles, StartFinishesAJournalledSaveBeforeLoading) {
  fs::create_directory("db");
  write_file("db/order", "0\n");
  // The 7 in the last field is neither 0 nor 1 and cannot come from the old, empty file; finding
  // it in the loaded order proves where the record came from.
  write_file("db/order.new", "1\n1\n1\n1\n7\n");
  write_file("db/speciment", "0\n");
  write_file("db/speciment.new", "1\n7\n1\n1\n10\n20\n1\n");
  auto entry = [](const std::string& name, const std::string& bytes) {
    Checksum sum;
    sum.add(bytes.data(), bytes.size());
    return JournalEntry{name, bytes.size(), sum.value()};
  };
  // The entries must describe exactly the bytes of the two .new files above, or the journal would
  // be dropped and the old tables kept.
  write_file("db/journal", journal_text({entry("order", "1\n1\n1\n1\n7\n"),
                                         entry("speciment", "1\n7\n1\n1\n10\n20\n1\n")}));
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_shop(notices, error)) << error;
  EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n7\n");
  EXPECT_EQ(file("db/speciment"), "1\n7\n1\n1\n10\n20\n1\n");
  EXPECT_EQ(file("db/journal"), "<missing>");
  EXPECT_EQ(file("db/order.new"), "<missing>");
  EXPECT_EQ(file("db/speciment.new"), "<missing>");
  // The old files hold no records, so a count of 1 shows that the save was finished first and the
  // tables were read afterwards.
  ASSERT_EQ(orders.count(), 1);
  EXPECT_EQ(orders.items[0].is_exicuted, 7);
  ASSERT_EQ(specimens.count(), 1);
  EXPECT_EQ(specimens.items[0].is_sold, 1);
}

TEST_F(ShopFiles, LoadAllTablesLoadsAllSixOrNone) {
  write_db("1\n1\nReef\n2\n", "1\n1\nDaphnia\n", "", "", "1\n3\nIvanov\n", "");
  std::string error;
  ASSERT_TRUE(load_all_tables("db", shop, error)) << error;
  EXPECT_EQ(globals_text(),
            (std::vector<std::string>{"1\n1\nReef\n2\n", "1\n1\nDaphnia\n", "0\n", "0\n",
                                      "1\n3\nIvanov\n", "0\n"}));

  // The last file loaded is bad: the five loaded before it must not stick either.
  fill_globals_with_markers();
  const std::vector<std::string> before = globals_text();
  // An order takes four numbers and this one has three, so the load fails on the sixth file, after
  // five good ones whose content differs from the markers.
  write_file("db/order", "1\n1 1 1\n");
  EXPECT_FALSE(load_all_tables("db", shop, error));
  EXPECT_NE(error.find("db/order"), std::string::npos) << error;
  EXPECT_EQ(globals_text(), before);
}

TEST_F(ShopFiles, SaveTablesWritesSeveralFilesAsOneUnit) {
  write_db("", "", "", "", "", "");
  // Without this the marker records would be saved too, and the new ones would not get id 1 as the
  // expected texts need.
  clear_all_tables();
  orders.add(Order{0, 1, 1, 1});
  specimens.add(Specimen{0, 1, 1, 10, 20, 1});
  // Only the folder is opened. Starting the shop would load the empty files over the two records
  // just added.
  Folder db;
  std::string open_error;
  ASSERT_TRUE(open_folder("db", db, open_error)) << open_error;
  SaveResult saved = save_tables(db, shop, {TableId::ORDERS, TableId::SPECIMENS});
  ASSERT_TRUE(saved.stored) << saved.error;
  // still_old names the files that do not hold the new content: none after a full save, and both
  // after the refused one below.
  EXPECT_TRUE(saved.still_old.empty());
  EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n1\n");
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n1\n10\n20\n1\n");
  EXPECT_EQ(folder_files().size(), 6u) << "a journal or temporary file was left behind";

  // The second file cannot be written: neither changes.
  orders.add(Order{0, 2, 2, 0});
  specimens.add(Specimen{0, 2, 2, 1, 1, 0});
  // A folder at the temporary name stops the second file only, so order.new can be written before
  // the save fails; the checks below want it gone again.
  fs::create_directory("db/speciment.new");
  SaveResult refused = save_tables(db, shop, {TableId::ORDERS, TableId::SPECIMENS});
  EXPECT_FALSE(refused.stored);
  EXPECT_EQ(refused.still_old, (std::vector<std::string>{"db/order", "db/speciment"}));
  EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n1\n");
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n1\n10\n20\n1\n");
  EXPECT_EQ(file("db/order.new"), "<missing>");
  EXPECT_EQ(file("db/journal"), "<missing>");
}

// The folder is the one given, and every message names it as given.
TEST(ShopFilesFolder, OpeningAGivenFolderWorksThereAndNamesItInMessages) {
  TempFolder tmp;
  // Only the parent is made here. The start creates shop/db itself, which gives seven notices: one
  // for the folder and six for the tables.
  fs::create_directory("shop");
  ShopTables tables;
  std::vector<std::string> notices;
  std::string error;
  Folder folder;
  ASSERT_TRUE(open_shop_files("shop/db", folder, tables, notices, error)) << error;
  // This has to stop the test when it fails, as the lines below read notices[0] and notices[6].
  ASSERT_EQ(notices.size(), 7u);
  EXPECT_EQ(notices[0], "Создана папка shop/db");
  EXPECT_EQ(notices[6], "Файл shop/db/order не найден, создана пустая таблица");
  tables.feeds.add(feed(0, "Daphnia"));
  SaveResult saved = save_tables(folder, tables, {TableId::FEEDS});
  EXPECT_TRUE(saved.stored) << saved.error;
  EXPECT_EQ(file("shop/db/feed"), "1\n1\nDaphnia\n");
  EXPECT_FALSE(fs::exists("db"));

  // A second opening of the same folder is turned away while this one holds it.
  ShopTables other;
  notices.clear();
  Folder second;
  // Both openings are made by one process, so the hold on the folder must tell one opening from
  // another and not just one process from another.
  EXPECT_FALSE(open_shop_files("shop/db", second, other, notices, error));
  EXPECT_EQ(error, "Папка shop/db уже используется другой запущенной копией программы");
  EXPECT_FALSE(second.is_open());
}

// A folder the program may not write into (here: a refused write check, as
// for a folder without write permission) opens for viewing and nothing in it
// changes: no file created, no leftover removed, no journal acted on.
TEST(ShopFilesFolder, FolderWithoutWritePermissionOpensAndNothingInItChanges) {
  TempFolder tmp;
  fs::create_directories("shop/db");
  for (const std::string& base : TABLE_FILES)
    if (base != "order") write_file("shop/db/" + base, base == "feed" ? "1\n1\nDaphnia\n" : "0\n");
  write_file("shop/db/fish.new", "1\n");
  // An entry is a name, a size and a sum. The size 2 agrees with fish.new, so it is the sum 1 that
  // makes the journal unsound, and a start that could write would drop it.
  write_file("shop/db/journal", "fishshop journal 2\nfish 2 1\n");
  const std::map<std::string, std::string> before = folder_files("shop/db");

  // Permission bits would not stop root, so the refusal comes from the seam: each check for
  // writing fails with EACCES, whoever runs the test.
  FaultySeam seam;
  seam.fail_every_of_kind = true;
  seam.fail_kind = FileCall::CAN_WRITE;
  seam.fail_errno = EACCES;
  ShopTables tables;
  std::vector<std::string> notices;
  std::string error;
  Folder folder;
  {
    // The override is confined to this block, so the snapshot taken afterwards reads the folder
    // through the real calls; seam is declared outside because it must outlive the override.
    FileSeamOverride over(seam);
    ASSERT_TRUE(open_shop_files("shop/db", folder, tables, notices, error)) << error;
  }
  // The order is part of the check: first the folder, then the journal left alone, then the
  // missing table, which is empty in memory without a file being made.
  EXPECT_EQ(notices,
            (std::vector<std::string>{
                "В папку shop/db нельзя записывать: таблицы можно просматривать, но новые записи "
                "не будут сохранены",
                "Файл shop/db/journal не совпадает с временными файлами сохранения и не учтён: "
                "таблицы показаны как есть",
                "Файл shop/db/order не найден: таблица пуста, а файл не создан, потому что в "
                "папку нельзя записывать",
            }));
  EXPECT_EQ(format_table(tables.feeds), "1\n1\nDaphnia\n");
  EXPECT_EQ(tables.orders.count(), 0);
  EXPECT_EQ(folder_files("shop/db"), before);
}

}  // namespace
