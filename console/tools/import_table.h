// Bringing records into one table from a spreadsheet's CSV file, the way a
// shop that starts using the program brings its client list in: the rows
// are read and checked as a whole (see csv_import.h), and only then saved,
// the previous file kept beside the table as "<name>.old", as --edit does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal/console.h"
#include "console/tools/csv.h"
#include "console/tools/csv_import.h"
#include "console/tools/csv_text.h"

// Opens the shop's folder `folder` as a start does (its exclusive lock held
// until the import ends) and appends the rows of the CSV file `file` ("-":
// standard input) to the table whose file is `table`. A folder that does
// not exist or holds no table file is refused, and nothing is created.
// Every problem of the file is listed on standard error with its line,
// column and reason, and then nothing is written; problems the shop had
// before are listed once and do not block; texts the table holds already
// are noted. The table (and the file of kept ids, where its kept id goes)
// is saved as one unit, and one line says how many records were added and
// the ids of the first and the last.
// `charset` is the file's encoding as --encoding gives it, UNKNOWN to tell
// it by the file; the line names the one the texts were read in.
// `allow_repeats` (--allow-repeats) takes a file whose rows all repeat the
// table's records, which is otherwise refused as one brought twice.
// Returns the exit status: 0 when the rows were saved (or the file held
// none), 1 when nothing was written.
int run_import(Console& console, const std::string& folder, const std::string& table,
               const std::string& file, std::optional<CsvDialect> dialect,
               Charset charset = Charset::UNKNOWN, bool allow_repeats = false);

// ---- the same import into tables held elsewhere (a shop on a server) ----

// Reads the rows of `file` ("-": standard input) into table `id` of
// `tables` and checks them (CsvImport), `folder` naming the shop in the
// problems' words. False, with a message said, when the file cannot be
// read (then the table is as it was).
bool read_import_rows(Console& console, const std::string& file, ShopTables& tables, TableId id,
                      std::optional<CsvDialect> dialect, Charset charset, bool allow_repeats,
                      const std::string& folder, ImportOutcome& outcome);
// "файле <file>", or "стандартном вводе" for "-".
std::string import_source(const std::string& file);
// What run_import says of the rows read before they are saved into the
// table whose path is `path`: the problems of a file refused (status 1),
// or that the file held no record (status 0); otherwise it notes the texts
// there already and the shop's old problems and gives -1: save the rows.
int say_import_outcome(Console& console, const ImportOutcome& outcome, const ShopTables& tables,
                       const std::string& folder, const std::string& file,
                       const std::string& path);
// The texts of the history's lines of an import, one for each of the
// `added` records at the end of table `id`, handed to the sink as they are
// made, all at one moment.
std::function<bool(const std::function<bool(std::string_view)>&)> imported_lines(
    const ShopTables& tables, TableId id, size_t added);
