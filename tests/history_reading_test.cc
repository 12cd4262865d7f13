// The history read whole: its lines found wherever the pieces of the file
// fall, every damaged line named by its number, a missing file a shop
// without history, and a read that fails said.
#include "storage/pool/thread_pool.h"
#include "storage/shop/history_reading.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/disk/file_seam.h"
#include "testing/faulty_seam.h"
#include "tests/test_support.h"

namespace {

const std::string HEADER = std::string(HISTORY_HEADER) + "\n";
const std::string SALE =
    "2027-01-03T10:15:00+03:00\tordered-served\torder\t12\t/dev/pts/3\tanna\t4\t7\t31\n";
const std::string ENTRY = "2027-01-03T10:16:00+03:00\tentered\tclient\t8\tpipe\troot\tC\n";

// What a reading saw: "<number>:<table> <id>" for a line, "<number>!" for a
// damaged one ("!long" for one too long, "!torn" for a last line cut
// short), in order.
struct Seen {
  std::vector<std::string> events;
  HistoryVisitor visitor() {
    HistoryVisitor v;
    v.line = [this](const HistoryLine& l, int64_t n) {
      events.push_back(std::to_string(n) + ":" + table_base(l.table) + " " + std::to_string(l.id));
    };
    v.damaged = [this](int64_t n, const std::string& why) {
      const char* kind = why.find("длиннее") != std::string::npos    ? "long"
                         : why.find("оборвана") != std::string::npos ? "torn"
                                                                     : "";
      events.push_back(std::to_string(n) + "!" + kind);
    };
    return v;
  }
};

std::vector<std::string> split_in_pieces(const std::string& text, size_t piece,
                                         HistoryReading& reading) {
  Seen seen;
  const HistoryVisitor visit = seen.visitor();
  HistorySplitter splitter(visit, reading);
  for (size_t at = 0; at < text.size(); at += piece) splitter.feed(text.substr(at, piece));
  splitter.finish();
  return seen.events;
}

struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> events;
  int64_t lines, damaged;
};

// Histories whole and damaged, and what a reading sees of each.
const std::vector<Case>& cases() {
  static const std::string longest(MAX_HISTORY_LINE, 'x');
  static const std::vector<Case> all = {
      {"an empty file", "", {}, 0, 0},
      {"the header alone", HEADER, {}, 0, 0},
      {"two lines", HEADER + SALE + ENTRY, {"2:order 12", "3:client 8"}, 2, 0},
      {"a wrong header", "fishshop history\n" + SALE, {"1!", "2:order 12"}, 1, 1},
      {"a torn header", "fishshop hist", {"1!torn"}, 0, 1},
      {"a torn last line that would parse", HEADER + SALE + ENTRY.substr(0, ENTRY.size() - 1),
       {"2:order 12", "3!torn"}, 1, 1},
      {"a bad line between good ones", HEADER + SALE + "junk\n" + ENTRY,
       {"2:order 12", "3!", "4:client 8"}, 2, 1},
      {"a line of the longest length kept", HEADER + longest + "\n" + SALE,
       {"2!", "3:order 12"}, 1, 1},
      {"a line one byte longer", HEADER + longest + "x\n" + SALE, {"2!long", "3:order 12"}, 1, 1},
      {"a long line at the end, torn", HEADER + SALE + longest + "xx", {"2:order 12", "3!long"}, 1,
       1},
      {"a carriage return before the line end", HEADER + SALE.substr(0, SALE.size() - 1) + "\r\n",
       {"2!"}, 0, 1},
      {"a long history", HEADER + SALE + longest + "x\n" + ENTRY + "\n" + SALE + ENTRY + SALE +
                             longest + "\n" + ENTRY + "junk\n" + SALE + ENTRY.substr(0, 9),
       {"2:order 12", "3!long", "4:client 8", "5!", "6:order 12", "7:client 8", "8:order 12", "9!",
        "10:client 8", "11!", "12:order 12", "13!torn"},
       7, 5},
  };
  return all;
}

TEST(HistoryReading, LinesAndDamageAreTheSameWhereverThePiecesFall) {
  for (const Case& c : cases()) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, c.text.size() + 1}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      HistoryReading reading;
      EXPECT_EQ(split_in_pieces(c.text, piece, reading), c.events);
      EXPECT_EQ(reading.lines, c.lines);
      EXPECT_EQ(reading.damaged, c.damaged);
    }
  }
}

// A long history is parsed in pieces on the pool and handed over in order:
// the same lines and numbers as one pass, wherever the pieces are cut.
TEST(HistoryReading, OnThePoolItIsReadAsInOnePass) {
  TempFolder temp;
  write_db(CONSISTENT_DB);
  Folder folder;
  std::string error;
  ASSERT_TRUE(open_folder("db", folder, error)) << error;
  for (const Case& c : cases()) {
    write_file("db/history", c.text);
    for (unsigned threads : {1u, 2u, 3u, 8u})
      for (size_t split : {size_t{1}, size_t{7}, size_t{64}, size_t{70000}}) {
        // Each piece reads on for the longest line: tiny pieces of a
        // history of long lines would read it thousands of times over.
        if (split < 64 && c.text.size() > 4096) continue;
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads, pieces of " +
                     std::to_string(split));
        PoolSettings settings;
        settings.threads = threads;
        settings.split_bytes = split;
        settings.pool_from_pieces = 0;
        PoolSettingsOverride pool(settings);
        Seen seen;
        const HistoryVisitor visit = seen.visitor();
        HistoryReading reading;
        ASSERT_TRUE(read_history(folder, {}, visit, reading, error)) << error;
        EXPECT_EQ(seen.events, c.events);
        EXPECT_EQ(reading.lines, c.lines);
        EXPECT_EQ(reading.damaged, c.damaged);
        EXPECT_FALSE(reading.missing);
      }
  }
}

TEST(HistoryReading, AMissingFileIsAShopWithoutHistoryAndAFailedReadIsSaid) {
  TempFolder temp;
  write_db(CONSISTENT_DB);
  Folder folder;
  std::string error;
  ASSERT_TRUE(open_folder("db", folder, error)) << error;
  Seen seen;
  const HistoryVisitor visit = seen.visitor();
  HistoryReading reading;
  EXPECT_TRUE(read_history(folder, {}, visit, reading, error)) << error;
  EXPECT_TRUE(reading.missing);
  EXPECT_TRUE(seen.events.empty());

  write_file("db/history", HEADER + SALE + ENTRY);
  FaultySeam faulty;
  faulty.fail_every_of_kind = true;
  faulty.fail_kind = FileCall::READ;
  {
    FileSeamOverride over(faulty);
    EXPECT_FALSE(read_history(folder, {}, visit, reading, error));
  }
  EXPECT_EQ(error, "Не удалось прочитать файл db/history: ошибка ввода-вывода");
  EXPECT_FALSE(reading.missing);

  // Reads cut short by the system change nothing.
  FaultySeam short_reads;
  short_reads.all_short = true;
  seen.events.clear();
  {
    FileSeamOverride over(short_reads);
    EXPECT_TRUE(read_history(folder, {}, visit, reading, error)) << error;
  }
  EXPECT_EQ(seen.events, (std::vector<std::string>{"2:order 12", "3:client 8"}));
}

}  // namespace
