// Two copies sharing one shop's folder, in-process: each its own open folder,
// tables and noted files, as two processes have them. What a copy looks at
// when nothing changed (a stat a file, nothing read), what it reads again
// when another copy saved, and how it meets a journal left half done, a file
// it cannot read and a change of kept ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/disk/folder.h"
#include "storage/text/kept_ids.h"
#include "storage/rules/shop_rules.h"
#include "storage/shop/shop_start.h"
#include "storage/shop/shop_sync.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "testing/faulty_seam.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// One copy of the program on db/: the folder shared, its tables, and the
// files it read them from.
struct Copy {
  Folder folder;
  ShopTables tables;
  ShopSync sync;

  Copy() {
    std::vector<std::string> notices;
    std::string error;
    EXPECT_TRUE(open_shop_files("db", folder, tables, notices, error, false, &sync)) << error;
  }

  // Brings the tables up to the files; gives the tables read again, or
  // "refused: <error>".
  std::string refresh() {
    Refreshed done;
    std::string error;
    if (!refresh_tables(folder, sync, tables, false, done, error)) return "refused: " + error;
    std::string read;
    for (TableId id : done.tables) read += std::string(read.empty() ? "" : " ") + table_base(id);
    return read;
  }

  // Saves the tables `ids` as they stand, as a commit does.
  SaveResult save(const std::vector<TableId>& ids, bool with_kept_ids = false) {
    std::string error;
    CommitLock commit(folder, error);
    EXPECT_TRUE(commit.held()) << error;
    SaveResult result = save_tables(folder, tables, ids, with_kept_ids);
    note_saved_files(folder, sync, ids, with_kept_ids, result);
    return result;
  }
};

// Feed 1, two peaceful species, aquarium 1 with specimen 1 unsold, client 1.
void write_shop() {
  write_db("1\n1\nReef\n2\n", "1\n1\nDaphnia\n", "2\n1\nGuppy\n1\n2\n2\nMolly\n1\n2\n",
           "1\n1\n1\n1\n5\n3\n0\n", "1\n1\nIvanov\n", "");
}

std::vector<std::string> calls_of(const FaultySeam& seam) {
  std::vector<std::string> calls;
  for (const FaultySeam::Step& s : seam.trace)
    calls.push_back(std::string(file_call_name(s.call)) + " " + s.name);
  return calls;
}

TEST(ShopSync, AnUnchangedShopCostsAStatAFileAndNothingIsRead) {
  TempFolder tmp;
  write_shop();
  Copy a;
  Copy b;
  FaultySeam seam;
  {
    FileSeamOverride over(seam);
    EXPECT_EQ(a.refresh(), "");
  }
  const std::vector<std::string> stats = {
      "stat_entry aquarium", "stat_entry feed",   "stat_entry fish",     "stat_entry speciment",
      "stat_entry client",   "stat_entry order",  "stat_entry kept_ids", "stat_entry journal"};
  EXPECT_EQ(calls_of(seam), stats);

  // The copy's own save does not make it read its files again either.
  a.tables.feeds.add(feed(0, "Tubifex"));
  ASSERT_TRUE(a.save({TableId::FEEDS}).stored);
  FaultySeam after_save;
  {
    FileSeamOverride over(after_save);
    EXPECT_EQ(a.refresh(), "");
  }
  EXPECT_EQ(calls_of(after_save), stats);
}

// What another copy saved is read again, and only that: a table alone, the
// two files of a pair, and after that nothing.
TEST(ShopSync, WhatAnotherCopySavedIsReadAgainAndNothingElse) {
  TempFolder tmp;
  write_shop();
  Copy a;
  Copy b;
  b.tables.clients.add(client(0, "Petrov"));
  ASSERT_TRUE(b.save({TableId::CLIENTS}).stored);
  FaultySeam seam;
  {
    FileSeamOverride over(seam);
    EXPECT_EQ(a.refresh(), "client");
  }
  for (const std::string& call : calls_of(seam))
    if (call.rfind("open_read", 0) == 0) {
      EXPECT_EQ(call, "open_read client");
    }
  ASSERT_EQ(a.tables.clients.count(), 2);
  EXPECT_STREQ(a.tables.clients.items[1].fio, "Petrov");
  EXPECT_EQ(a.tables.clients.last_id, 2);

  Order o = order(0, 1, 2, 0);
  ASSERT_EQ(allocate_specimen(b.tables, o), 0);
  b.tables.orders.add(o);
  ASSERT_TRUE(b.save({TableId::ORDERS, TableId::SPECIMENS}).stored);
  EXPECT_EQ(a.refresh(), "speciment order");
  EXPECT_EQ(format_table(a.tables.orders), "1\n1\n1\n2\n1\n");
  EXPECT_EQ(a.tables.specimens.items[0].is_sold, 2);
  EXPECT_EQ(a.refresh(), "");
  EXPECT_EQ(b.refresh(), "");
}

// Saves one after another, each file of the same size as the one it
// replaces and written within the same moment, two of them between the
// other copy's looks: every change is seen. A file system gives a freed
// inode's number to the next file it makes (ext4 takes the same two turn
// about), and coarse clocks give files made together the same times; but
// the copy holds the file it read, so its number is not free to be given.
TEST(ShopSync, EverySaveIsSeenThoughTheNewFileLooksLikeTheOld) {
  TempFolder tmp;
  write_shop();
  Copy a;
  Copy b;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    for (int save = 0; save < 2; ++save) {
      const std::string name = "D" + std::to_string(1000 + (2 * round + save) % 9000);
      set_text(b.tables.feeds.items[0], name);
      ASSERT_TRUE(b.save({TableId::FEEDS}).stored);
    }
    ASSERT_EQ(a.refresh(), "feed");
    ASSERT_STREQ(a.tables.feeds.items[0].name, b.tables.feeds.items[0].name);
  }
}

// A pair whose second rename failed (a folder stood in the way for a
// moment) leaves its journal: the other copy settles it before it reads,
// and reads both files new, never half of the pair.
TEST(ShopSync, AJournalLeftHalfDoneIsSettledBeforeTheTablesAreRead) {
  TempFolder tmp;
  write_shop();
  Copy a;
  Copy b;
  b.tables.specimens.add(specimen(0, 2, 1, 9, 4, 0));
  fs::rename("db/speciment", "speciment.aside");
  fs::create_directory("db/speciment");
  SaveResult half = b.save({TableId::AQUARIUMS, TableId::SPECIMENS});
  ASSERT_TRUE(half.stored);
  ASSERT_EQ(half.still_old, std::vector<std::string>{"db/speciment"});
  fs::remove("db/speciment");
  fs::rename("speciment.aside", "db/speciment");
  ASSERT_NE(file("db/journal"), "<missing>");

  EXPECT_EQ(a.refresh(), "aquarium speciment");
  EXPECT_EQ(file("db/journal"), "<missing>");
  EXPECT_EQ(file("db/speciment.new"), "<missing>");
  EXPECT_EQ(format_table(a.tables.specimens), format_table(b.tables.specimens));
  EXPECT_EQ(file("db/speciment"), format_table(b.tables.specimens));
  // The copy that saved reads the file the journal brought, the same as it holds.
  EXPECT_EQ(b.refresh(), "speciment");
  EXPECT_EQ(format_table(b.tables.specimens), format_table(a.tables.specimens));
}

// A file that is not a table (a hand edit gone wrong) is refused with the
// reader's words, and the copy's tables stay as they were until it is mended.
TEST(ShopSync, AFileThatCannotBeReadLeavesTheTablesAsTheyWere) {
  TempFolder tmp;
  write_shop();
  Copy a;
  const std::string feeds = format_table(a.tables.feeds);
  write_file("db/feed.tmp", "2\n1\nDaphnia\n");
  fs::rename("db/feed.tmp", "db/feed");
  const std::string refused =
      "refused: Ошибка в файле db/feed, строка 4: файл обрывается: записей меньше, чем указано "
      "в первой строке";
  EXPECT_EQ(a.refresh(), refused);
  EXPECT_EQ(format_table(a.tables.feeds), feeds);
  EXPECT_EQ(a.refresh(), refused);
  write_file("db/feed.tmp", "2\n1\nDaphnia\n2\nTubifex\n");
  fs::rename("db/feed.tmp", "db/feed");
  EXPECT_EQ(a.refresh(), "feed");
  EXPECT_EQ(a.tables.feeds.count(), 2);
}

// A changed file of kept ids raises every table's last id: all are read
// again with it, so the next record gets the id after the kept one.
TEST(ShopSync, ChangedKeptIdsReadEveryTableAgain) {
  TempFolder tmp;
  write_shop();
  Copy a;
  Copy b;
  b.tables.clients.kept_id = 9;
  ASSERT_TRUE(b.save({TableId::CLIENTS}, true).stored);
  EXPECT_EQ(file("db/kept_ids"), "client 9\n");
  EXPECT_EQ(a.refresh(), "aquarium feed fish speciment client order");
  EXPECT_EQ(a.tables.clients.kept_id, 9);
  a.tables.clients.add(client(0, "Sidorov"));
  EXPECT_EQ(a.tables.clients.items.back().id, 10);
}

}  // namespace
