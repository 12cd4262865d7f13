// The shop's history read whole, by the reports and the tools beside the
// shop: every line handed over in file order (the order the changes were
// stored in), and every line that cannot be read reported with its number
// and why, and skipped.
//
// The file is read in pieces through a fixed buffer, so that a history of
// millions of lines costs a few kilobytes besides what the caller keeps of
// it. It is opened as the next start will find it (a journal that start
// finishes taken into account) under the folder's shared save lock, and
// read, after the lock is let go, only as far as it reached when it was
// opened: the history only grows at its end, and a line appended
// meanwhile belongs to tables not read.
//
// A line is damaged when it is not one of history_text.h: the first line
// not the header, a line that does not parse, one longer than any line the
// program writes, and a last line without its line end (an append cut
// short). None of them stops the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/text/history_text.h"
#include "storage/text/table_files.h"

// Longer than any line the program writes (a correction of every field of
// a record, each text escaped at four bytes a byte): not a line of ours.
inline constexpr size_t MAX_HISTORY_LINE = 64 * 1024;

struct HistoryVisitor {
  // Each line that parses, with its number in the file (the header is 1).
  std::function<void(const HistoryLine& line, int64_t number)> line;
  // Each damaged line, with why in Russian; the reading goes on after it.
  std::function<void(int64_t number, const std::string& reason)> damaged;
};

struct HistoryReading {
  bool missing = false;  // there is no history: a shop from before it was kept
  int64_t lines = 0;     // lines handed over
  int64_t damaged = 0;   // lines reported as damaged
};

// Splits a history's text, fed piece by piece, into its lines, and hands
// each to the visitor as read_history does; the text's file has no part in
// it, so that tests and fuzz targets give it any bytes.
class HistorySplitter {
 public:
  HistorySplitter(const HistoryVisitor& visit, HistoryReading& reading)
      : visit_(visit), reading_(reading) {}
  void feed(std::string_view piece);
  // The end of the text: a last line without its line end is damaged.
  void finish();

 private:
  void take(std::string_view text);
  void damaged(const std::string& reason);

  const HistoryVisitor& visit_;
  HistoryReading& reading_;
  std::string carry_;        // the line begun in an earlier piece
  bool overlong_ = false;    // the current line passed MAX_HISTORY_LINE
  int64_t number_ = 1;       // of the current line
  HistoryLine parsed_;       // reused from line to line
  std::string reason_;
};

// The lines of a history that come one by one, without the header and
// their line ends (a shop on a server keeps them so): each handed to the
// visitor as the splitter hands the same lines of a file, numbered as the
// file numbers them (the header is 1, the first line 2), and a damaged one
// said so.
class HistoryLines {
 public:
  // Empties `reading`.
  HistoryLines(const HistoryVisitor& visit, HistoryReading& reading);
  void take(std::string_view line);
  void finish() { splitter_.finish(); }

 private:
  HistorySplitter splitter_;
};

// Reads the history of the open folder as the journal of `outlook` will
// leave it. A missing file is no error (`reading.missing` is set). Returns
// false with `error` set iff the file is there and cannot be read; the
// lines handed over until then stand.
// REQUIRES: the caller holds the folder's save lock (shared or not) at
// least while the file is opened.
bool read_history(const Folder& folder, const JournalOutlook& outlook, const HistoryVisitor& visit,
                  HistoryReading& reading, std::string& error);

// Reads the tables `ids` of the folder `path` into `tables` and then its
// history, all under one hold of the shared save lock, so that the lines
// and the tables are of one moment. Returns false with `error` a whole
// sentence iff the folder, its journal, one of the tables or the history
// cannot be read (a missing table is such a fault, a missing history not).
bool read_tables_and_history(const std::string& path, const std::vector<TableId>& ids,
                             ShopTables& tables, const HistoryVisitor& visit,
                             HistoryReading& reading, std::string& error);
