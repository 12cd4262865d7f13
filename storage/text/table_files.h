// The six table files of a shop's folder: their paths, the files a save of
// the shop writes, and loading and saving them one by one or as one save.
//
// A table file that is not a table is refused with a message naming the
// file, the line and the reason, and the tables are left as they were.
// Saves replace files atomically and as one unit (save_journal.h): the two
// files of a specimen or an order entry never disagree. Every path in a
// message is the folder as given plus the file's name ("db/feed").
#pragma once

#include <string>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/records.h"
#include "storage/disk/save_journal.h"
#include "storage/text/parallel_load.h"
#include "storage/text/table_reader.h"
#include "storage/table_registry.h"

// "<folder>/<base>".
std::string table_path(const std::string& folder, TableId id);

// The files a save of the shop writes anew (the tables and the file of kept
// ids).
const std::vector<std::string>& saved_file_names();
// Those and the history a save appends to: the only files a journal may
// finish or drop.
const std::vector<std::string>& journalled_file_names();
// Those, the history and the copies an edit keeps beside the tables: the
// files whose temporary files a start clears away.
const std::vector<std::string>& written_file_names();

// Loading and saving one table by its path (relative to the working
// folder), apart from any shop: for tools, benchmarks and tests. Saving
// writes "<path>.new" beside the file and renames it.
bool load_table(Table<Aquarium>& table, const std::string& path, std::string& error);
bool load_table(Table<Feed>& table, const std::string& path, std::string& error);
bool load_table(Table<Fish>& table, const std::string& path, std::string& error);
bool load_table(Table<Specimen>& table, const std::string& path, std::string& error);
bool load_table(Table<Client>& table, const std::string& path, std::string& error);
bool load_table(Table<Order>& table, const std::string& path, std::string& error);

bool save_table(const Table<Aquarium>& table, const std::string& path, std::string& error);
bool save_table(const Table<Feed>& table, const std::string& path, std::string& error);
bool save_table(const Table<Fish>& table, const std::string& path, std::string& error);
bool save_table(const Table<Specimen>& table, const std::string& path, std::string& error);
bool save_table(const Table<Client>& table, const std::string& path, std::string& error);
bool save_table(const Table<Order>& table, const std::string& path, std::string& error);

// The message for a text the reader refused or had no memory for, in the
// file `name` of the folder (a failed read has named the file itself and
// leaves `error` as it is).
void explain_parse_error(const ParseError& parse_error, const Folder& folder,
                         const std::string& name, std::string& error);

// Loads the table `id` of the folder into `tables`, read as the journal of
// `outlook` will leave it. As load_all_tables otherwise; `missing` is set
// when there is no such file.
bool load_table_file(TableId id, const Folder& folder, ShopTables& tables, bool& missing,
                     std::string& error, const JournalOutlook& outlook = {});
// Loads the tables `ids` of the folder (distinct, in load order) into
// `tables` at once, each as load_table_file reads it, with its outcome and
// its message (in `error` of its FileLoad, the reader's refusal explained),
// and as a start reads them: together, a large file in pieces on the pool
// (parallel_load.h). With `each_apart` every table is read whatever became
// of the others, one FileLoad for each; otherwise the first that fails ends
// the load there and its FileLoad is the last. Tables that loaded beside one
// that failed hold what their files hold.
std::vector<FileLoad> load_tables_together(const Folder& folder, const std::vector<TableId>& ids,
                                           ShopTables& tables, bool each_apart,
                                           const JournalOutlook& outlook = {});
// Reads the folder's file of kept ids (kept_ids.h), as the journal of
// `outlook` will leave it, into the tables' kept ids; a missing file keeps none.
bool load_kept_ids(const Folder& folder, ShopTables& tables, std::string& error,
                   const JournalOutlook& outlook = {});

// Writes the tables of `tables` named by `ids`, in that order, and with
// `with_kept_ids` the file of kept ids (see kept_ids.h) after them, to their
// files in the open folder, as one unit; the result says whether the save
// passed its commit point (see SaveResult).
// REQUIRES: `folder` is open; `ids` are distinct.
SaveResult save_tables(const Folder& folder, const ShopTables& tables,
                       const std::vector<TableId>& ids, bool with_kept_ids = false);
// The same, with the change's lines appended to the shop's history in the
// same unit (see FileAppend): they land with the tables or not at all.
SaveResult save_tables(const Folder& folder, const ShopTables& tables,
                       const std::vector<TableId>& ids, bool with_kept_ids,
                       const FileAppend& history);

// Returns true iff the folder `path` exists and holds at least one table
// file, changing nothing. Otherwise `missing` says there is no such folder,
// and `error` why it could not be looked at (empty when it simply holds no
// table file).
bool holds_table_files(const std::string& path, bool& missing, std::string& error);
