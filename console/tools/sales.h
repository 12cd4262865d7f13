// The sales report of the shop's history (--sales): how many specimens were
// sold, by day, ISO week, month, species or client, in a period of local
// dates, as a table that fits the terminal or as CSV in the export's
// dialects. A specimen is sold by an order served at its entry or later
// (`sells` of history_text.h); the lines of the history are the only
// source of dates, so the report says from which date they count and how
// many sold specimens of the tables no selling line names (they were sold
// before the history was kept).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal/console.h"
#include "console/tools/csv.h"

enum class SalesBy { DAY, WEEK, MONTH, SPECIES, CLIENT };

// The words --by takes: "day", "week", "month", "species", "client".
// Returns true iff `name` is one of them; `by` is then its way of counting.
bool sales_by_named(std::string_view name, SalesBy& by);
// "day, week, month, species, client", for messages.
extern const char* const SALES_BY_NAMES;

// A date as --from and --to take it, YYYY-MM-DD, as a number YYYYMMDD; 0
// if `text` is no such date of a real day.
int32_t sales_date(std::string_view text);
// Such a number as its text, "2027-01-03".
std::string sales_date_text(int32_t date);

struct SalesQuery {
  int32_t from = 0;  // YYYYMMDD, both ends included; 0: open
  int32_t to = 0;
  SalesBy by = SalesBy::DAY;
  std::optional<CsvDialect> csv;  // set: CSV instead of the table
  size_t width = 0;  // of the screen the table fits; 0: the terminal's, else 80
};

// Writes the report of the shop in `folder` on standard output (damaged
// lines of the history on standard error, each with its number). 0, or 1
// when the shop could not be read or a line of its history was skipped.
int run_sales(Console& console, const std::string& folder, const SalesQuery& query);
