#include "storage/shop/history_reading.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/messages.h"
#include "storage/russian.h"

namespace {

using namespace storage_msg;

constexpr size_t PIECE = 64 * 1024;

}  // namespace

void HistorySplitter::damaged(const std::string& reason) {
  ++reading_.damaged;
  if (visit_.damaged) visit_.damaged(number_, reason);
}

void HistorySplitter::take(std::string_view text) {
  if (number_ == 1) {
    if (text != HISTORY_HEADER) damaged(fill(HISTORY_BAD_HEADER, {HISTORY_HEADER}));
  } else if (text.empty()) {
    damaged(HISTORY_EMPTY_LINE);
  } else if (parse_history_line(text, parsed_, reason_)) {
    ++reading_.lines;
    if (visit_.line) visit_.line(parsed_, number_);
  } else {
    damaged(reason_);
  }
  ++number_;
}

void HistorySplitter::feed(std::string_view piece) {
  while (!piece.empty()) {
    const void* found = std::memchr(piece.data(), '\n', piece.size());
    const size_t end = found == nullptr ? piece.size()
                                        : static_cast<size_t>(static_cast<const char*>(found) -
                                                              piece.data());
    const std::string_view part = piece.substr(0, end);
    if (!overlong_ && carry_.size() + part.size() > MAX_HISTORY_LINE) {
      overlong_ = true;
      carry_.clear();
      carry_.shrink_to_fit();
    }
    if (found == nullptr) {
      if (!overlong_) carry_.append(part);
      return;
    }
    if (overlong_) {
      damaged(fill(HISTORY_LINE_TOO_LONG, {std::to_string(MAX_HISTORY_LINE)}));
      ++number_;
      overlong_ = false;
    } else if (carry_.empty()) {
      take(part);
    } else {
      carry_.append(part);
      take(carry_);
      carry_.clear();
    }
    piece.remove_prefix(end + 1);
  }
}

void HistorySplitter::finish() {
  if (carry_.empty() && !overlong_) return;
  // Whatever it holds, a line without its end was cut short: even one
  // that parses may have lost the end of its last field.
  damaged(overlong_ ? fill(HISTORY_LINE_TOO_LONG, {std::to_string(MAX_HISTORY_LINE)})
                    : std::string(HISTORY_LINE_TORN));
  carry_.clear();
  overlong_ = false;
  ++number_;
}

namespace {

// The history opened, as the next start will find it: its descriptor (-1
// when there is none) and how far it reached then.
struct OpenHistory {
  int fd = -1;
  size_t size = 0;
  // The block a pending journal adds after `size` bytes of the file.
  int block_fd = -1;
  size_t block_size = 0;
  std::string shown;
};

// Opens the history; false with `error` set iff it is there and cannot be
// opened.
bool open_history(const Folder& folder, const JournalOutlook& outlook, OpenHistory& open,
                  HistoryReading& reading, std::string& error) {
  reading = HistoryReading{};
  open.shown = join(folder.path, HISTORY);
  bool missing = false;
  open.fd = open_after_journal(folder, outlook, HISTORY, open.size, missing, error);
  if (open.fd < 0 && !missing) return false;
  error.clear();
  open.block_fd = open_appended_block(folder, outlook, HISTORY, open.size, open.block_size, error);
  if (open.block_fd < 0 && !error.empty()) {
    if (open.fd >= 0) file_seam().close(open.fd);
    open.fd = -1;
    return false;
  }
  reading.missing = open.fd < 0 && open.block_fd < 0;
  return true;
}

// Reads `left` bytes of `fd` into the splitter; false with `err` set when
// a read fails.
bool feed_from(int fd, size_t left, std::vector<char>& buffer, HistorySplitter& splitter,
               int& err) {
  long n = 1;
  while (left > 0 && n > 0) {
    n = file_seam().read(fd, buffer.data(), std::min(buffer.size(), left));
    if (n > 0) {
      splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
      left -= static_cast<size_t>(n);
    }
  }
  err = n < 0 ? static_cast<int>(-n) : 0;
  return n >= 0;
}

// Reads the opened history to where it reached when opened, and closes it.
// Only so far: the rest is an append of a save whose tables were not read.
bool stream_history(OpenHistory& open, const HistoryVisitor& visit, HistoryReading& reading,
                    std::string& error) {
  if (open.fd < 0 && open.block_fd < 0) return true;
  FileSeam& seam = file_seam();
  HistorySplitter splitter(visit, reading);
  std::vector<char> buffer(std::min(PIECE, std::max<size_t>(open.size + open.block_size, 1)));
  int err = 0;
  bool read = open.fd < 0 || feed_from(open.fd, open.size, buffer, splitter, err);
  if (read && open.block_fd >= 0)
    read = feed_from(open.block_fd, open.block_size, buffer, splitter, err);
  if (open.fd >= 0) seam.close(open.fd);
  if (open.block_fd >= 0) seam.close(open.block_fd);
  open.fd = open.block_fd = -1;
  if (!read) return failed(error, CANNOT_READ_FILE, open.shown, err);
  splitter.finish();
  return true;
}

}  // namespace

bool read_history(const Folder& folder, const JournalOutlook& outlook, const HistoryVisitor& visit,
                  HistoryReading& reading, std::string& error) {
  OpenHistory open;
  return open_history(folder, outlook, open, reading, error) &&
         stream_history(open, visit, reading, error);
}

bool read_tables_and_history(const std::string& path, const std::vector<TableId>& ids,
                             ShopTables& tables, const HistoryVisitor& visit,
                             HistoryReading& reading, std::string& error) {
  OpenHistory open;
  {
    // The tables and where the history ends under the lock; the lines are
    // read after it is let go, so that no save waits on the reader (nor on
    // a pager that shows what it reads).
    Folder folder;
    if (!open_folder(path, folder, error)) return false;
    SaveLock lock(folder, true, error);
    if (!lock.held()) return false;
    JournalOutlook outlook;
    if (!examine_journal(folder, journalled_file_names(), outlook, error)) return false;
    for (TableId id : ids) {
      bool missing = false;
      if (load_table_file(id, folder, tables, missing, error, outlook)) continue;
      if (missing) error = fill(TABLE_FILE_NOT_FOUND, {table_path(path, id)});
      return false;
    }
    if (!open_history(folder, outlook, open, reading, error)) return false;
  }
  return stream_history(open, visit, reading, error);
}
