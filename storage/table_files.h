// The six table files of the shop's folder (by default db/) and the shop's
// start-up over them.
//
// A table file that is not a table is refused with a message naming the
// file, the line and the reason, and the table is left as it was. Saves
// replace files atomically (see replace_files): the two files of a specimen
// or an order entry are written as one unit, so that they never disagree.
// Every path in a message is the folder as given plus the file's name, so
// with the default folder the messages name "db/feed" and so on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "storage/file_system.h"
#include "storage/records.h"

extern const char* const DB_FOLDER;  // "db", the folder when none is given

enum class TableId { AQUARIUMS, FEEDS, FISHES, SPECIMENS, CLIENTS, ORDERS };

// "aquarium", "feed", "fish", "speciment", "client", "order".
const char* table_base(TableId id);
// "<folder>/<base>".
std::string table_path(const std::string& folder, TableId id);
// The same in the default folder: "db/aquarium" and so on.
const char* table_path(TableId id);
// The six ids in load order.
const std::vector<TableId>& all_table_ids();
// Returns true iff `base` is a table file's name; `id` is then its table.
bool table_named(const std::string& base, TableId& id);

// Calls `use` with the table of `tables` that `id` names and gives what it gives.
template <typename Tables, typename Use>
decltype(auto) with_table(Tables& tables, TableId id, Use&& use) {
  switch (id) {
    case TableId::AQUARIUMS: return use(tables.aquariums);
    case TableId::FEEDS: return use(tables.feeds);
    case TableId::FISHES: return use(tables.fishes);
    case TableId::SPECIMENS: return use(tables.specimens);
    case TableId::CLIENTS: return use(tables.clients);
    case TableId::ORDERS: break;
  }
  return use(tables.orders);
}

// Loading and saving one table by its path (relative to the working
// folder), apart from any shop: for tools, benchmarks and tests. Saving
// writes "<path>.new" beside the file and renames it (see replace_files).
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

// Writes the tables of `tables` named by `ids` to their files in the open
// folder, as one unit; the result says whether the save passed its commit
// point (see SaveResult).
// REQUIRES: `folder` is open; `ids` are distinct.
SaveResult save_tables(const Folder& folder, const ShopTables& tables,
                       const std::vector<TableId>& ids);
// The same for the global tables, into the folder open_shop_files locked (or,
// when no shop is open, db/ of the working folder).
SaveResult save_tables(const std::vector<TableId>& ids);

// Loads the six tables of `folder` into `tables` in load order. Returns true
// iff all six loaded; otherwise `tables` is unchanged.
bool load_all_tables(const std::string& folder, ShopTables& tables, std::string& error);
// The same from db/ into the global tables.
bool load_all_tables(std::string& error);

// Finishes or drops a journal left in the folder by an interrupted save and
// clears temporary files no journal names (see recover_interrupted_saves).
bool recover_shop_folder(const std::string& folder, std::vector<std::string>& notices,
                         std::string& error);

// Start-up: creates the folder if missing, locks it against a second copy
// and keeps it open for the saves of this run, finishes an interrupted save,
// loads the six tables into `tables` and creates each missing file as an
// empty table. A folder that cannot be written opens for viewing: nothing in
// it is changed, a missing file gives an empty table, and a notice says that
// entries will not be saved. Notices (created folder and files, a dropped
// journal, a read-only folder) go to `notices`. Returns true iff the shop is
// open; on failure nothing was loaded and no table file was changed. With
// `name_holder`, a folder held by another copy is refused naming that copy
// (see open_shop_folder).
bool open_shop_files(const std::string& folder, ShopTables& tables,
                     std::vector<std::string>& notices, std::string& error,
                     bool name_holder = false);
// The same for db/ and the global tables.
bool open_shop_files(std::vector<std::string>& notices, std::string& error);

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
};
// Takes the bytes of a table file that read_shop read.
using ContentUser = std::function<void(TableId id, std::string bytes)>;

// Reads the tables `ids` of the folder `path` as the next start will find
// them (with a journal it will finish taken into account), for the tools
// that run beside the shop: nothing is created, finished or removed, and the
// folder's save lock is held shared while the files are read, so that no
// half of a save is ever seen. With `keep` set, each file's bytes go to it
// instead of being parsed into `tables`. Returns false with `error` set iff
// the folder itself or its journal could not be read; a table that is
// missing or refused is reported in its reading.
bool read_shop(const std::string& path, const std::vector<TableId>& ids, ShopTables& tables,
               ShopReading& reading, const ContentUser& keep, std::string& error);

// The folder the last successful open_shop_files locked (fd -1 before).
const Folder& shop_folder_in_use();
// Closes that folder, which ends its lock; later saves of the global tables
// go to db/ of the working folder again. For tests that open many shops in
// one process.
void close_shop_files();
