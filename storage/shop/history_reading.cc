#include "storage/shop/history_reading.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/pool/pieces.h"
#include "storage/messages.h"
#include "storage/russian.h"

namespace {

using namespace storage_msg;

constexpr size_t PIECE = 64 * 1024;

enum class LineKind { HEADER, PARSED, DAMAGED };

// What a whole line (its end taken off) is: the header, which only the
// file's first line may be and must be; a line of the history, read into
// `line`; or damaged, with why in `reason`.
LineKind judge_line(std::string_view text, bool first, HistoryLine& line, std::string& reason) {
  if (first) {
    if (text == HISTORY_HEADER) return LineKind::HEADER;
    reason = fill(HISTORY_BAD_HEADER, {HISTORY_HEADER});
    return LineKind::DAMAGED;
  }
  if (text.empty()) {
    reason = HISTORY_EMPTY_LINE;
    return LineKind::DAMAGED;
  }
  return parse_history_line(text, line, reason) ? LineKind::PARSED : LineKind::DAMAGED;
}

}  // namespace

void HistorySplitter::damaged(const std::string& reason) {
  ++reading_.damaged;
  if (visit_.damaged) visit_.damaged(number_, reason);
}

void HistorySplitter::take(std::string_view text) {
  switch (judge_line(text, number_ == 1, parsed_, reason_)) {
    case LineKind::HEADER: break;
    case LineKind::PARSED:
      ++reading_.lines;
      if (visit_.line) visit_.line(parsed_, number_);
      break;
    case LineKind::DAMAGED: damaged(reason_); break;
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

HistoryLines::HistoryLines(const HistoryVisitor& visit, HistoryReading& reading)
    : splitter_(visit, (reading = HistoryReading{}, reading)) {
  splitter_.feed(HISTORY_HEADER);
  splitter_.feed("\n");
}

void HistoryLines::take(std::string_view line) {
  // A line end inside the text splits it in two, as it would in the file.
  splitter_.feed(line);
  splitter_.feed("\n");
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
// ---- a long history on the pool ----
//
// The file is cut into pieces of split_bytes(); a piece parses the lines
// that begin in it (the first one after the first line end before it, the
// last one read on past the piece's end to its own end), and they are
// handed to the visitor in order, numbered as one pass numbers them: what
// the splitter makes of the same bytes, line for line, at a fraction of the
// time, for the parsing is what a long history costs.

// What a piece found: its lines, each parsed or damaged, in order.
struct PieceLine {
  LineKind kind = LineKind::DAMAGED;
  HistoryLine line;    // when PARSED
  std::string reason;  // when DAMAGED
};
struct HistoryPiece {
  std::vector<PieceLine> lines;
  size_t count = 0;  // of `lines` this piece filled (the rest are kept for their room)
  int err = 0;       // a read that failed
  std::string bytes;
};

// Reads [from, from + length) of the file (fewer at its end); false on a
// failed read.
bool read_span(int fd, uint64_t from, size_t length, std::string& into, int& err) {
  into.resize(length);
  size_t got = 0;
  while (got < length) {
    long n = file_seam().read_at(fd, into.data() + got, length - got, from + got);
    if (n < 0) {
      err = static_cast<int>(-n);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  into.resize(got);
  return true;
}

PieceLine& next_line(HistoryPiece& piece) {
  if (piece.count == piece.lines.size()) piece.lines.emplace_back();
  return piece.lines[piece.count++];
}

void damage(HistoryPiece& piece, std::string reason) {
  PieceLine& l = next_line(piece);
  l.kind = LineKind::DAMAGED;
  l.reason = std::move(reason);
}

// The lines that begin in piece `k` of a file of `size` bytes.
void make_piece(int fd, uint64_t size, size_t split, size_t k, HistoryPiece& piece) {
  piece.count = 0;
  piece.err = 0;
  const uint64_t begin = uint64_t{k} * split;
  const uint64_t end = std::min<uint64_t>(size, begin + split);
  // From the byte before the piece, to see whether a line begins at it,
  // and a little past its end, for the line that goes on; read on further
  // only for a line that needs it.
  const uint64_t from = begin == 0 ? 0 : begin - 1;
  if (!read_span(fd, from, static_cast<size_t>(std::min<uint64_t>(size, end + 4096) - from),
                 piece.bytes, piece.err))
    return;
  size_t at = 0;
  if (begin > 0) {
    // No line end in the piece and a little past it: a line begun before
    // goes on through it, and none begins in it.
    const size_t line_end = piece.bytes.find('\n');
    if (line_end == std::string::npos) return;
    at = line_end + 1;
  }
  while (from + at < end && at < piece.bytes.size()) {
    size_t line_end = piece.bytes.find('\n', at);
    // The line read on past what was read, as far as the longest kept.
    while (line_end == std::string::npos && from + piece.bytes.size() < size &&
           piece.bytes.size() - at <= MAX_HISTORY_LINE) {
      std::string more;
      const uint64_t next = from + piece.bytes.size();
      const uint64_t want = std::min<uint64_t>(size, from + at + MAX_HISTORY_LINE + 1);
      if (!read_span(fd, next, static_cast<size_t>(want - next), more, piece.err)) return;
      if (more.empty()) break;  // the file ended sooner than it did
      const size_t searched = piece.bytes.size();
      piece.bytes += more;
      line_end = piece.bytes.find('\n', searched);
    }
    const std::string_view bytes = piece.bytes;
    const bool whole = line_end != std::string_view::npos;
    const uint64_t length = (whole ? line_end : bytes.size()) - at;
    if (length > MAX_HISTORY_LINE) {
      damage(piece, fill(HISTORY_LINE_TOO_LONG, {std::to_string(MAX_HISTORY_LINE)}));
      if (!whole) return;  // it ends in a later piece, or never
    } else if (!whole) {
      // Only the file's end stops a line read on for.
      damage(piece, HISTORY_LINE_TORN);
      return;
    } else {
      PieceLine& l = next_line(piece);
      l.kind = judge_line(bytes.substr(at, length), begin == 0 && at == 0, l.line, l.reason);
    }
    at = line_end + 1;
  }
}

// Reads the history on the pool when it is long; false when it is not
// (then nothing was read), else `read` and `err` say how the reading went.
bool stream_on_pool(const OpenHistory& open, const HistoryVisitor& visit, HistoryReading& reading,
                    bool& read, int& err) {
  // A quarter of the tables' split: a piece's parsed lines take some four
  // times its bytes, and every slot holds one.
  const size_t split = std::max<size_t>(1, split_bytes() / 4);
  const size_t pieces = static_cast<size_t>((open.size + split - 1) / split);
  // Starting threads pays from some megabytes of lines on (a few tens of
  // thousands): the pool's rule asked in pieces of four times the tables'.
  std::optional<ThreadPool> own;
  ThreadPool* pool = pool_for_pieces(own, pieces / 16);
  if (pool == nullptr || open.block_fd >= 0 || open.fd < 0) return false;
  std::vector<HistoryPiece> slots(pool->size() + 1);
  int64_t number = 1;
  PiecesInOrder job;
  job.pieces = pieces;
  job.slots = slots.size();
  job.make = [&](size_t k, size_t slot) { make_piece(open.fd, open.size, split, k, slots[slot]); };
  job.hand_over = [&](size_t, size_t slot) {
    HistoryPiece& piece = slots[slot];
    if (piece.err != 0) {
      err = piece.err;
      return false;
    }
    for (size_t i = 0; i < piece.count; ++i, ++number) {
      PieceLine& l = piece.lines[i];
      if (l.kind == LineKind::HEADER) continue;
      if (l.kind == LineKind::PARSED) {
        ++reading.lines;
        if (visit.line) visit.line(l.line, number);
      } else {
        ++reading.damaged;
        if (visit.damaged) visit.damaged(number, l.reason);
      }
    }
    return true;
  };
  read = make_in_order(pool, job);
  return true;
}

bool stream_history(OpenHistory& open, const HistoryVisitor& visit, HistoryReading& reading,
                    std::string& error) {
  if (open.fd < 0 && open.block_fd < 0) return true;
  FileSeam& seam = file_seam();
  int err = 0;
  bool read = true;
  if (!stream_on_pool(open, visit, reading, read, err)) {
    HistorySplitter splitter(visit, reading);
    std::vector<char> buffer(std::min(PIECE, std::max<size_t>(open.size + open.block_size, 1)));
    read = open.fd < 0 || feed_from(open.fd, open.size, buffer, splitter, err);
    if (read && open.block_fd >= 0)
      read = feed_from(open.block_fd, open.block_size, buffer, splitter, err);
    if (read) splitter.finish();
  }
  if (open.fd >= 0) seam.close(open.fd);
  if (open.block_fd >= 0) seam.close(open.block_fd);
  open.fd = open.block_fd = -1;
  if (!read) return failed(error, CANNOT_READ_FILE, open.shown, err);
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
