// The six table files under db/ and the shop's start-up over them.
//
// load_table reads a whole file and parses it in place; a file that is not a
// table file is refused with a message naming the file, the line and the
// reason, and the table is left as it was. save_table replaces the file
// atomically (see replace_files). save_tables writes several tables as one
// unit, so that the two files of a specimen or an order entry never disagree.
#pragma once

#include <string>
#include <vector>

#include "storage/file_system.h"
#include "storage/records.h"

extern const char* const DB_FOLDER;  // "db"

enum class TableId { AQUARIUMS, FEEDS, FISHES, SPECIMENS, CLIENTS, ORDERS };

// "db/aquarium", "db/feed", "db/fish", "db/speciment", "db/client", "db/order".
const char* table_path(TableId id);
// The six ids in load order.
const std::vector<TableId>& all_table_ids();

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

// Writes the global tables named by `ids` to their files as one unit (see
// replace_files for what the result says).
SaveResult save_tables(const std::vector<TableId>& ids);

// Loads the six global tables from db/ in load order. Either all six load or
// none changes.
bool load_all_tables(std::string& error);

// Start-up: creates db/ if missing, locks it against a second copy, finishes
// an interrupted save, loads the six tables and creates each missing file as
// an empty table. Notices (created folder and files) go to `notices`. On
// failure nothing was loaded and no table file was changed.
bool open_shop_files(std::vector<std::string>& notices, std::string& error);
