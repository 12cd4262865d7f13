// The shop read by the tools that run beside it (check, export) while a
// copy of the program may be running the menus: the tables as the next start
// will find them.
//
// Nothing is created, finished or removed in the shop's folder, and its
// save lock is held shared while the files are read, so that no half of a
// save is ever seen. The tables are read as a start reads them: together,
// a large file in pieces on the pool (parallel_load.h).
#pragma once

#include <string>
#include <vector>

#include "storage/records.h"
#include "storage/disk/save_journal.h"
#include "storage/text/table_files.h"

// How one table file was found by read_shop.
struct TableReading {
  TableId id = TableId::AQUARIUMS;
  bool loaded = false;   // read (and, for tables, parsed) whole
  bool missing = false;  // there is no such file
  std::string error;     // why it was not loaded, as a start would say it
  size_t records = 0;    // of a loaded table
};
struct ShopReading {
  JournalOutlook journal;            // what the next start will do with a journal
  std::vector<TableReading> files;   // one per table asked for, in that order
  std::string kept_ids_error;        // why the file of kept ids was refused; "" if none
  // Temporary files that a save or an edit left behind and that the next
  // start will remove, as "<folder>/<name>".
  std::vector<std::string> leftovers;
};
// Reads the tables `ids` of the folder `path` into `tables` as the next
// start will find them (with a journal it will finish taken into account),
// and the file of kept ids. Returns false with `error` set iff the folder
// itself or its journal could not be read; a table that is missing or
// refused is reported in its reading.
bool read_shop(const std::string& path, const std::vector<TableId>& ids, ShopTables& tables,
               ShopReading& reading, std::string& error);

// The sentence a start says of a table file the reading could not load.
std::string reading_problem(const TableReading& reading, const std::string& folder);
