// The tools that run beside the shop, on its folder, while a copy of the
// program may be running the menus there: a check of the six tables, one
// table as CSV for a spreadsheet, and a consistent copy of the six files.
// Each reads the tables as the next start would find them, under the
// folder's shared save lock (see read_shop), and never writes into the
// shop's folder. Each gives the program's exit status.
#pragma once

#include <string>

#include "console/terminal/console.h"
#include "console/tools/csv.h"

// Prints each table file with its number of records, every problem found
// (a missing folder or file, a refused file, a journal left by an
// interrupted save, and every warning of the start-up check), then one
// summary line. 0 when nothing was found, 1 otherwise.
int run_check(Console& console, const std::string& folder);

// Writes the table whose file is `table` ("aquarium", "feed", ...) to
// standard output as CSV in the dialect (see csv.h; by default RFC 4180):
// a header of the listing's column names, one row per record, CRLF line
// ends, texts in UTF-8. 0, or 1 with a message if the table cannot be read.
// The table is read under the shared lock, which is let go before the first
// row is written; the rows go out as they are formatted (write_csv), so
// that a reader that takes them slowly holds back no copy's save, and the
// first write that fails ends the export.
// A text that holds a control byte (only a hand-edited file can hold one)
// is written with '?' for it, its record named on standard error, and the
// status is 1: the export reads back as the table only where --check finds
// nothing.
int run_export(Console& console, const std::string& folder, const std::string& table,
               CsvDialect dialect = CsvDialect::COMMA);

// Writes the six files of the shop, as of one moment between saves, into
// `target` (created if missing; refused if it already holds a table file,
// or if it is, or would once made be, inside the shop's folder), each file
// and the folder synced, no wider than the shop (see backup.h). 0, 1 with a
// message, or 2 for a target inside the shop.
int run_backup(Console& console, const std::string& folder, const std::string& target);
