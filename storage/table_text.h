// The text layout of a table file, apart from any file I/O.
//
// A file is the record count on its own line, then each record's fields one
// per line: integers in decimal, a text field as its bytes up to its end.
// The writer always uses LF line ends. The reader also takes CR LF, several
// integers to a line and a last line without a line end, and refuses anything
// else whole: a table is never half-loaded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "storage/records.h"

// The file's whole text for the table.
std::string format_table(const Table<Aquarium>& table);
std::string format_table(const Table<Feed>& table);
std::string format_table(const Table<Fish>& table);
std::string format_table(const Table<Specimen>& table);
std::string format_table(const Table<Client>& table);
std::string format_table(const Table<Order>& table);

// The same text handed to `sink` in pieces of some tens of kilobytes, for
// writing it out without holding it whole. Stops and gives false as soon as
// the sink gives false.
using TextSink = std::function<bool(std::string_view piece)>;
bool write_table(const Table<Aquarium>& table, const TextSink& sink);
bool write_table(const Table<Feed>& table, const TextSink& sink);
bool write_table(const Table<Fish>& table, const TextSink& sink);
bool write_table(const Table<Specimen>& table, const TextSink& sink);
bool write_table(const Table<Client>& table, const TextSink& sink);
bool write_table(const Table<Order>& table, const TextSink& sink);

// Why a file's text was refused: the line (from 1) and the reason, in Russian.
struct ParseError {
  int line = 0;
  std::string reason;
  bool unreadable = false;  // the source failed; its own message says why
};

// Parses a file's text into `table`, replacing what it held. Records go
// through Table::add, so a stored id 0 gets a fresh id. Returns false and
// fills `error` if the text is not a table file; `table` is then unchanged.
bool parse_table(std::string_view text, Table<Aquarium>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Feed>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Fish>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Specimen>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Client>& table, ParseError& error);
bool parse_table(std::string_view text, Table<Order>& table, ParseError& error);

// The same for a text read piece by piece, as from a file: `read` puts at
// most `room` bytes at `into` and gives how many, 0 at the end of the text,
// or -1 if it cannot go on (the error then has `unreadable` set). Only a
// small window of the text is held at a time.
struct TextSource {
  size_t expected_size = 0;  // the text's size if known beforehand, else 0
  std::function<long(char* into, size_t room)> read;
  size_t window = 0;  // bytes held in view at first (it grows for a longer record); 0: 128 KB
};
bool parse_table(const TextSource& source, Table<Aquarium>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Feed>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Fish>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Specimen>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Client>& table, ParseError& error);
bool parse_table(const TextSource& source, Table<Order>& table, ParseError& error);
