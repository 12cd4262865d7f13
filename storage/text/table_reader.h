// The reader of table files: a file's text, whole or piece by piece, into a
// table, or refused whole with the line and the reason. It takes what the
// writer writes and also CR LF line ends, blanks and blank lines between
// integers, several integers to a line, leading zeros and a sign, text left
// after an id on its line, and a last line without a line end.
//
// Memory follows the records, not the file: a text read from a source is
// seen through a window of fixed size, runs of blanks, zeros and carriage
// returns are passed over without being kept, a text line is refused as too
// long as soon as it shows more than MAX_TEXT bytes, and the table grows
// with the records read rather than with the count the file claims.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/records.h"
#include "storage/text/text_window.h"

// How a parse ended.
enum class ParseFailure {
  NONE,           // the text was taken
  REFUSED,        // the text is not a table file: `line` and `reason` say where and why
  SOURCE_FAILED,  // the source could not go on; it says why itself
  OUT_OF_MEMORY,  // the records do not fit in memory; `reason` says so
};

struct ParseError {
  ParseFailure failure = ParseFailure::NONE;
  int64_t line = 0;    // from 1, when REFUSED
  std::string reason;  // in Russian, when REFUSED or OUT_OF_MEMORY
  // The bytes the reader held of the text at most (its window); 0 for a
  // whole text, which is in view from the start.
  size_t window_peak = 0;
  // The pieces a text taken on several threads was read in (see below); 0
  // when it was read in one pass.
  size_t pieces = 0;
};

// The record types of the six tables, listed once: each reader here, and
// each reader built on them, is compiled for every type of this list (X is
// called with each type's name) and for no other.
#define FOR_EACH_RECORD_TYPE(X) X(Aquarium) X(Feed) X(Fish) X(Specimen) X(Client) X(Order)

// Parses a file's text into `table`, replacing its records. Records go
// through Table::add, so a stored id 0 gets a fresh id, above the table's
// kept_id if it has one (which stays). Returns true iff the text is a table
// file; otherwise `error` says why and `table` is unchanged.
template <typename Record>
bool parse_table(std::string_view text, Table<Record>& table, ParseError& error);

// The same for a text read from its start through a window (text_window.h),
// with the same outcome as for the whole text, unless the source fails.
template <typename Record>
bool parse_table(const TextSource& source, Table<Record>& table, ParseError& error);

// ---- a large text read in pieces, on several threads ----
//
// In the writer's layout each field stands on a line of its own, so the
// number of a line tells which record it begins, whatever the bytes before
// it hold: record r (from 0) starts on line 2 + r * FIELD_COUNT. A large
// text can thus be cut anywhere, the line ends of each piece counted first,
// and then each piece read on a thread of its own, knowing the line it
// starts on, straight into its records' places in the table. A piece that
// finds the text laid out otherwise (blank lines, several integers to a
// line, more records than the first line gives) or a record it cannot read
// says so, and the text is then read again in one pass (parallel_load.h),
// so that the outcome is always exactly that of parse_table.

// Where a piece of a text lies: the records whose first lines start at a
// byte in [begin, end) are its own, whatever bytes after `end` they reach.
struct TextPiece {
  uint64_t begin = 0;
  uint64_t end = UINT64_MAX;  // UINT64_MAX: the last piece, to the end of the text
  // Told whether the piece's own bytes could be read and, if so, how many
  // line feeds they hold and whether the last of them is one, gives the
  // line `begin` lies on (2 or more) and whether `begin` starts it, once
  // the pieces before have told theirs: false if they cannot be placed, and
  // then the piece is not read. Called exactly once for each piece, so that
  // the pieces after it can go on.
  std::function<bool(bool counted, uint64_t line_feeds, bool ends_line, int64_t& line,
                     bool& begins_line)>
      place;
};

// What reading a piece found.
struct PieceOutcome {
  // Every record of the piece was read, each starting on the line the
  // layout gives it and ending on the line before the next one's. When
  // false nothing else here counts, and the text is to be read in one pass.
  bool regular = false;
  bool reached_end = false;  // the piece went on to the end of the text
  size_t first = 0;          // the number of its first record
  size_t records = 0;
  bool id_zero = false;      // some record of the piece has id 0, left as 0
  int32_t highest_id = 0;    // the highest id of its records, or 0 if none is higher
};

// The view of the window through which a piece of `own` bytes is read:
// its bytes and a record going on past them. A spare of at least this
// capacity serves the piece without fresh memory.
size_t piece_window(uint64_t own);

// Reads the piece's own bytes of `text` once, tells piece.place what they
// hold, and reads its records into table.items[first...], as the line it
// starts on gives their numbers. Records beyond table.items.size() make the
// piece irregular: the caller sizes the table to the count the text's first
// line gives. The table's last_id and kept_id are not looked at: ids are
// left as read, 0 included. Any thread may read a piece, each into its own
// records; `spare` is a buffer the thread keeps from piece to piece.
// Returns outcome.regular.
template <typename Record>
bool parse_piece(const TextSource& text, const TextPiece& piece, Table<Record>& table,
                 SpareWindow& spare, PieceOutcome& outcome);
