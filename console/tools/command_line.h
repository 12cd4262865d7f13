// The program's command line: which folder holds the shop, and whether to
// run the shop, one of the tools beside it (check, export, backup, the
// reports of its history), the
// correction of tables in the operator's editor (edit) or the bringing in
// of a table's rows from a CSV file (import), in the
// conventions of Linux tools (getopt_long, --help, --version, status 2 for a
// usage error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/tools/csv.h"
#include "console/tools/csv_text.h"
#include "console/tools/sales.h"

enum class Mode { SHOP, HELP, VERSION, CHECK, EXPORT, BACKUP, EDIT, IMPORT, WAITING, FILL, CANCEL,
                  SALES, HISTORY };

struct Options {
  Mode mode = Mode::SHOP;
  std::string folder = "db";  // the shop's folder, as given
  std::string table;          // --export, --import: a table file's base name
  std::string file;           // --import: the CSV file to read, "-" for standard input
  std::vector<std::string> tables;  // --edit: the tables' base names, in the order given
  std::string target;         // --backup: the folder to copy into
  std::optional<CsvDialect> csv;  // --csv: the dialect --export writes, --import reads
  Charset encoding = Charset::UNKNOWN;  // --encoding: the file's, for --import; UNKNOWN: not given
  bool allow_repeats = false;  // --allow-repeats: --import takes a file whose rows all repeat
  int32_t order = 0;          // --fill, --cancel: the order's id
  // --sales: the period (YYYYMMDD, 0 where open) and the way of counting;
  // --history: the table (in `table`, empty for all) and its record (0: all).
  int32_t from = 0;
  int32_t to = 0;
  std::optional<SalesBy> by;
  int32_t record = 0;
};

// Exit statuses of the tools, as cron and scripts read them.
constexpr int EXIT_PROBLEMS = 1;
constexpr int EXIT_USAGE = 2;

// Reads argv; `env_folder` is FISHSHOP_DB (nullptr when unset), which the
// option -d/--db overrides. Returns true iff the command line is valid; else
// `error` is one Russian line naming the fault (the caller adds where to
// read more).
bool parse_command_line(int argc, char* const argv[], const char* env_folder, Options& options,
                        std::string& error);

// The usage text of --help, in UTF-8.
std::string usage_text();
// "fishshop VERSION", the version from the build.
std::string version_text();
// The line after a usage error: "Подробнее: fishshop --help".
extern const char* const MORE_HELP;
