// The shop's history in words (--history): the lines of one record, of one
// table, or all, oldest first, each as a sentence of its date, the record,
// what was done to it, its details (an order's species, client and
// specimen; a correction's fields, old and new) and where it was done. On
// a terminal a history longer than the screen goes through the pager; on a
// pipe it streams as it is read.
//
// The same lines as CSV (--export history): one column a field, the
// details as the file holds them.
#pragma once

#include <cstdint>
#include <string>

#include "console/terminal/console.h"
#include "console/tools/csv.h"

// Shows the history of the shop in `folder`: every line when `table` is
// empty, else those of the table (its file's name), and of its record `id`
// when that is not 0. Damaged lines are said on standard error with their
// numbers. 0, or 1 when the history could not be read or a line was skipped.
int run_history(Console& console, const std::string& folder, const std::string& table,
                int32_t id);

// Writes the history as CSV in the dialect: the columns when, what, table,
// id, counter, user and details (the fields after the user, as the file
// escapes them, joined by tabs); texts in UTF-8. 0, or 1 as run_history.
int run_export_history(Console& console, const std::string& folder, CsvDialect dialect);
