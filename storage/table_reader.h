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
#include <string>
#include <string_view>

#include "storage/records.h"
#include "storage/text_window.h"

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
};

// Parses a file's text into `table`, replacing its records. Records go
// through Table::add, so a stored id 0 gets a fresh id, above the table's
// kept_id if it has one (which stays). Returns true iff the text is a table
// file; otherwise `error` says why and `table` is unchanged.
bool parse_table(std::string_view text, Table<Aquarium>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Feed>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Fish>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Specimen>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Client>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Order>& table, ParseError& error);

// The same for a text read piece by piece from `source`, with the same
// outcome as for the whole text, unless the source fails.
bool parse_table(const TextSource& source, Table<Aquarium>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Feed>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Fish>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Specimen>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Client>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Order>& table, ParseError& error);
