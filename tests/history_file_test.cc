// The history's block in the save unit, on a folder in memory: a journal
// finished again (a second try, the next start) leaves one copy of the
// block whatever a try left; a dropped journal takes its block back out; a
// power cut at any step of a save leaves the history's lines and the stored
// changes one to one, with no torn line.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/disk/checksum.h"
#include "storage/disk/file_seam.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/text/history_file.h"
#include "storage/text/history_text.h"
#include "storage/text/table_files.h"
#include "testing/faulty_seam.h"
#include "testing/memory_seam.h"

namespace {

const std::string HEADER = "fishshop history 1\n";
const std::string LINE_1 = "2027-01-01T09:00:00+03:00\tentered\tfeed\t1\tpipe\tu\tBloodworm\n";
const std::string LINE_2 = "2027-01-02T09:00:00+03:00\tentered\tfeed\t2\tpipe\tu\tDaphnia\n";
const std::string LINE_3 = "2027-01-03T09:00:00+03:00\tentered\tfeed\t3\tpipe\tu\tTubifex\n";
const std::string OLD_FEED = "2\n1\nBloodworm\n2\nDaphnia\n";
const std::string NEW_FEED = "3\n1\nBloodworm\n2\nDaphnia\n3\nTubifex\n";

JournalEntry entry_of(const std::string& name, const std::string& data) {
  Checksum sum;
  sum.add(data.data(), data.size());
  return {name, sum.size, sum.value()};
}

JournalAppend append_of(uint64_t offset, const std::string& block) {
  const JournalEntry e = entry_of(HISTORY, block);
  return {HISTORY, offset, e.size, e.sum};
}

std::string at(const MemorySeam& disk, const std::string& name) {
  const auto listing = disk.listing("db");
  auto it = listing.find(name);
  return it == listing.end() ? "<missing>" : it->second;
}

// The history as the tools would read it before the start settles the journal.
std::string foreseen_history(MemorySeam& disk) {
  FileSeamOverride over(disk);
  Folder folder;
  std::string error;
  JournalOutlook outlook;
  std::string text;
  bool missing = false;
  EXPECT_TRUE(open_folder("db", folder, error)) << error;
  EXPECT_TRUE(examine_journal(folder, journalled_file_names(), outlook, error)) << error;
  if (!read_file_after_journal(folder, outlook, HISTORY, whole_into(text), missing, error))
    return missing ? "<missing>" : "<unread> " + error;
  return text;
}

// The six tables, empty but for the feeds.
void put_shop(MemorySeam& disk, const std::string& feed) {
  for (TableId id : all_table_ids()) disk.put_file("db/" + std::string(table_base(id)), "0\n");
  disk.put_file("db/feed", feed);
}

bool start(MemorySeam& disk, std::vector<std::string>& notices) {
  FileSeamOverride over(disk);
  Folder folder;
  ShopTables tables;
  std::string error;
  bool opened = open_shop_files("db", folder, tables, notices, error);
  EXPECT_TRUE(opened) << error;
  return opened;
}

// A feed entry past its commit point (journal whole, the feed's rename and
// the block still to come), with the history as a try may have left it.
TEST(HistoryAppend, FinishingAJournalAgainLeavesOneCopyOfTheBlock) {
  const std::string had = HEADER + LINE_1 + LINE_2;  // the history when the save began
  const std::string block = LINE_3;
  struct Case {
    const char* what;
    std::string history;  // "<missing>": none
    bool block_temp;      // history.new still there
    uint64_t offset;
    std::string block;
    std::string after;
  };
  const Case cases[] = {
      {"the block not yet begun", had, true, had.size(), block, had + block},
      {"a try cut short in the block", had + block.substr(0, 9), true, had.size(), block, had + block},
      {"a try cut short, then junk after", had + "xx\n", true, had.size(), block, had + block},
      {"the block in place, its file still there", had + block, true, had.size(), block, had + block},
      {"the block in place, its file gone", had + block, false, had.size(), block, had + block},
      // Shortened by hand meanwhile: the block goes at its end, no hole and
      // no byte lost; once there, not again.
      {"shortened by hand", HEADER + LINE_1, true, had.size(), block, HEADER + LINE_1 + block},
      {"shortened by hand, the block at its end", HEADER + block, true, had.size(), block,
       HEADER + block},
      {"the first block, with the header", "<missing>", true, 0, HEADER + block, HEADER + block},
      {"the first block, cut short", HEADER.substr(0, 5), true, 0, HEADER + block, HEADER + block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySeam disk;
    put_shop(disk, OLD_FEED);
    disk.put_file("db/feed.new", NEW_FEED);
    if (c.history != "<missing>") disk.put_file("db/history", c.history);
    if (c.block_temp) disk.put_file("db/history.new", c.block);
    disk.put_file("db/journal",
                  journal_text({entry_of("feed", NEW_FEED)}, {append_of(c.offset, c.block)}));
    EXPECT_EQ(foreseen_history(disk), c.after);
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE("start " + std::to_string(time));
      std::vector<std::string> notices;
      ASSERT_TRUE(start(disk, notices));
      EXPECT_TRUE(notices.empty()) << notices.front();
      EXPECT_EQ(at(disk, "history"), c.after);
      EXPECT_EQ(at(disk, "feed"), NEW_FEED);
      EXPECT_EQ(at(disk, "journal"), "<missing>");
      EXPECT_EQ(at(disk, "history.new"), "<missing>");
    }
  }
}

// A journal whose files are not what it says is dropped before its first
// rename: the block a try put in part goes with it, the history as it was.
TEST(HistoryAppend, ADroppedJournalTakesItsBlockBackOut) {
  const std::string had = HEADER + LINE_1;
  for (const std::string& history : {had, had + LINE_2.substr(0, 7), had + LINE_2}) {
    SCOPED_TRACE(history);
    MemorySeam disk;
    put_shop(disk, OLD_FEED);
    disk.put_file("db/feed.new", NEW_FEED + "damaged");
    disk.put_file("db/history", history);
    disk.put_file("db/history.new", LINE_2);
    disk.put_file("db/journal",
                  journal_text({entry_of("feed", NEW_FEED)}, {append_of(had.size(), LINE_2)}));
    EXPECT_EQ(foreseen_history(disk), had);
    std::vector<std::string> notices;
    ASSERT_TRUE(start(disk, notices));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("незавершённое сохранение отменено"), std::string::npos) << notices[0];
    EXPECT_EQ(at(disk, "history"), had);
    EXPECT_EQ(at(disk, "feed"), OLD_FEED);
    EXPECT_EQ(at(disk, "history.new"), "<missing>");
    EXPECT_EQ(at(disk, "journal"), "<missing>");
  }
}

// The journal's text with appends, and journals that are none of ours.
TEST(HistoryAppend, JournalTextWithAppendsReadsBackAndForgeriesAreRefused) {
  std::vector<JournalEntry> entries;
  std::vector<JournalAppend> appends;
  ASSERT_TRUE(parse_journal(journal_text({{"feed", 3, 4}}, {{"history", 10, 20, 30}}), entries,
                            appends));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(appends.size(), 1u);
  EXPECT_EQ(appends[0].name, "history");
  EXPECT_EQ(appends[0].offset, 10u);
  EXPECT_EQ(appends[0].size, 20u);
  EXPECT_EQ(appends[0].sum, 30u);
  const std::string v3 = "fishshop journal 3\n";
  const std::string v2 = "fishshop journal 2\n";
  struct Case {
    const char* what;
    std::string text;
    bool journal;
  };
  const Case cases[] = {
      {"a journal of the version before, as it was", v2 + "feed 3 4\n", true},
      {"an append in a journal of the version before", v2 + "append history 1 2 3\n", false},
      {"an append with a field missing", v3 + "append history 1 2\n", false},
      {"an append of nothing", v3 + "append history 1 0 3\n", false},
      {"a file replaced and appended to", v3 + "history 1 2\nappend history 1 2 3\n", false},
      {"two appends to one file", v3 + "append history 1 2 3\nappend history 4 5 6\n", false},
      {"an append past the end of any file", v3 + "append history 18446744073709551615 1 3\n",
       false},
      {"an append to a name outside the folder", v3 + "append ../history 1 2 3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_journal(c.text, entries, appends), c.journal);
  }
}

// A save of a feed with its line, the disk failing for good from each of
// its steps on (the program gone), then the power cut undoing what it
// chooses of what was not synced, a torn append among it: the next start
// finds the feed and its line together or neither, and no torn line.
TEST(HistoryAppend, APowerCutAtAnyStepOfASaveKeepsLinesAndChangesOneToOne) {
  const std::vector<std::pair<const char*, std::function<bool(int)>>> cuts = {
      {"nothing undone", [](int) { return false; }},
      {"everything undone, appends kept in part", [](int) { return true; }},
      {"every other change undone", [](int n) { return n % 2 == 0; }},
      {"every other change kept", [](int n) { return n % 2 == 1; }},
  };
  for (const std::string& had : {std::string("<missing>"), HEADER + LINE_1 + LINE_2}) {
    SCOPED_TRACE(had == "<missing>" ? "no history yet" : "a history of two lines");
    auto fresh_disk = [&had](MemorySeam& disk) {
      disk.clear();
      put_shop(disk, OLD_FEED);
      if (had != "<missing>") disk.put_file("db/history", had);
    };
    const HistoryTime when{2027, 1, 3, 9, 0, 0, 180};
    HistoryClockOverride clock(when);
    auto save = [](MemorySeam& disk, FaultySeam& faults) {
      faults.under = &disk;
      FileSeamOverride over(faults);
      Folder folder;
      ShopTables tables;
      std::string error;
      std::vector<std::string> notices;
      if (!open_folder("db", folder, error) || !load_kept_ids(folder, tables, error)) return;
      bool missing = false;
      if (!load_table_file(TableId::FEEDS, folder, tables, missing, error)) return;
      Feed f;
      std::snprintf(f.name, sizeof f.name, "Tubifex");
      tables.feeds.add(f);
      save_tables(folder, tables, {TableId::FEEDS}, false,
                  history_append({record_line(HistoryAction::ENTERED, tables.feeds.items.back())}));
    };
    MemorySeam disk;
    fresh_disk(disk);
    FaultySeam traced;
    save(disk, traced);
    const long steps = static_cast<long>(traced.trace.size());
    ASSERT_GT(steps, 20);
    const std::string line = history_line_text(
        history_line(HistoryAction::ENTERED, TableId::FEEDS, 3, {"Tubifex"}));
    ASSERT_EQ(at(disk, "history"), (had == "<missing>" ? HEADER : had) + line);
    int stored = 0, torn = 0;
    // The disk gone from a step on, or one call failing and the save going
    // on past it (a block copied whole whose last read failed is in place
    // and not yet synced, and the retry at once must sync it).
    for (long step = 1; step <= steps + 1; ++step) {
      for (const bool one_call : {false, true})
      for (const auto& [cut_name, undo] : cuts) {
        SCOPED_TRACE((one_call ? "call " : "disk gone from step ") + std::to_string(step) + ", " +
                     cut_name);
        fresh_disk(disk);
        FaultySeam faults;
        if (one_call) faults.fail_steps = {step};
        else faults.fail_from = step;
        save(disk, faults);
        int asked = 0;
        disk.power_cut([&undo = undo, &asked] { return undo(asked++); });
        const std::string left = at(disk, "history");
        if (!left.empty() && left != "<missing>" && left.back() != '\n') ++torn;
        std::vector<std::string> notices;
        ASSERT_TRUE(start(disk, notices));
        const bool feed_stored = at(disk, "feed") == NEW_FEED;
        ASSERT_TRUE(feed_stored || at(disk, "feed") == OLD_FEED) << at(disk, "feed");
        const std::string before = had == "<missing>" ? "" : had;
        const std::string history = at(disk, "history");
        if (feed_stored) {
          ++stored;
          EXPECT_EQ(history, (had == "<missing>" ? HEADER : had) + line);
        } else {
          // None of its line; at most an empty file or the header alone
          // where a new history was begun.
          EXPECT_TRUE(history == had || (had == "<missing>" && (history == "" || history == HEADER)))
              << history;
        }
        EXPECT_EQ(at(disk, "journal"), "<missing>");
        EXPECT_EQ(at(disk, "history.new"), "<missing>");
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 2 * static_cast<int>(cuts.size()) * static_cast<int>(steps + 1));
    // A history begun by this save is a file created, which a cut leaves
    // empty or whole; one that was there is appended to, and torn.
    if (had != "<missing>") {
      EXPECT_GT(torn, 0) << "no cut tore the append";
    }
  }
}

}  // namespace
