// Listings: one whole table on the console, a title and a header line of
// field names, then one tab-separated row per record in table order. They
// serve as the view menu's result and as the pick lists before an id is asked.
#pragma once

#include "console/terminal/console.h"
#include "storage/records.h"
#include "storage/table_registry.h"

void print_table(Console& console, const Table<Aquarium>& table);
void print_table(Console& console, const Table<Feed>& table);
void print_table(Console& console, const Table<Fish>& table);
void print_table(Console& console, const Table<Specimen>& table);
void print_table(Console& console, const Table<Client>& table);
void print_table(Console& console, const Table<Order>& table);

// One specimen row, "%d\t%d\t%d\t%d\t%d\t%d\n" (the stock report uses it too).
void print_row(Console& console, const Specimen& record);

// A pick list, shown before a record's number is asked: the table as
// print_table shows it. On a terminal whose screen (TIOCGWINSZ) is lower
// than the list and the question under it, only its last rows that fit,
// after a line saying how many are left out (a part of a name finds them).
void print_pick_list(Console& console, const Table<Aquarium>& table);
void print_pick_list(Console& console, const Table<Feed>& table);
void print_pick_list(Console& console, const Table<Fish>& table);
void print_pick_list(Console& console, const Table<Client>& table);

// The same in parts, for a table that comes a batch at a time (a shop on a
// server): the title and header of table `id`'s listing, the rows of a
// batch, and the line that says how many rows a cut pick list leaves out.
void print_header(Console& console, TableId id);
template <typename Record>
void print_rows(Console& console, const Table<Record>& batch);
void print_pick_list_cut(Console& console, size_t left_out);
// How many of a table's `rows` records its pick list shows on this console:
// all of them, or the last that fit the terminal's screen.
size_t pick_rows_shown(const Console& console, TableId id, size_t rows);
