// The six table files of a shop's folder: which file holds which table,
// loading and saving them, and the shop's start-up over them.
//
// A table file that is not a table is refused with a message naming the
// file, the line and the reason, and the tables are left as they were.
// Saves replace files atomically and as one unit (save_journal.h): the two
// files of a specimen or an order entry never disagree. Every path in a
// message is the folder as given plus the file's name ("db/feed").
#pragma once

#include <string>
#include <vector>

#include "storage/folder.h"
#include "storage/records.h"
#include "storage/save_journal.h"
#include "storage/table_registry.h"

struct ShopSync;

// "<folder>/<base>".
std::string table_path(const std::string& folder, TableId id);

// The files a save of the shop writes (the tables and the file of kept
// ids): the only files a journal may finish or drop.
const std::vector<std::string>& saved_file_names();
// Those and the copies an edit keeps beside the tables: the files whose
// temporary files a start clears away.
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

// Loads the table `id` of the folder into `tables`, read as the journal of
// `outlook` will leave it. As load_all_tables otherwise; `missing` is set
// when there is no such file.
bool load_table_file(TableId id, const Folder& folder, ShopTables& tables, bool& missing,
                     std::string& error, const JournalOutlook& outlook = {});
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

// Loads the six tables of the folder `path` (and its kept ids) into
// `tables`, in load order. Returns true iff all six loaded; otherwise
// `tables` is unchanged.
bool load_all_tables(const std::string& path, ShopTables& tables, std::string& error);

// Finishes or drops a journal left in the folder by an interrupted save and
// clears temporary files no journal names (see recover_interrupted_saves).
bool recover_shop_folder(const std::string& path, std::vector<std::string>& notices,
                         std::string& error);

// Start-up: creates the folder if missing, locks it against a second copy
// for as long as `folder` keeps it open (the saves of this run go through
// it), finishes an interrupted save, loads the six tables into `tables` and
// creates each missing file as an empty table. A folder that cannot be
// written opens for viewing: nothing in it is changed, a missing file gives
// an empty table, and a notice says that entries will not be saved. Notices
// (created folder and files, a dropped journal, a read-only folder) go to
// `notices`. Returns true iff the shop is open; on failure nothing was
// loaded and no table file was changed. With `name_holder`, a folder held
// by another copy is refused naming that copy (see open_shop_folder). With
// `sync`, the folder is shared with the other copies running the menus
// (its shared lock, see open_shop_folder): the recovery, the reading and the
// files created are made under the commit lock, and `sync` then holds the
// files read (see shop_sync.h).
bool open_shop_files(const std::string& path, Folder& folder, ShopTables& tables,
                     std::vector<std::string>& notices, std::string& error,
                     bool name_holder = false, ShopSync* sync = nullptr);

// Returns true iff the folder `path` exists and holds at least one table
// file, changing nothing. Otherwise `missing` says there is no such folder,
// and `error` why it could not be looked at (empty when it simply holds no
// table file).
bool holds_table_files(const std::string& path, bool& missing, std::string& error);
