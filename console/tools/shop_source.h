// Where a tool beside the shop reads it from: the files of a folder, or a
// shop on a PostgreSQL server (--db postgresql://...). The tools' own work
// starts once the shop is read and is the same for both: the same tables,
// the same history lines with the same numbers, the same words, in which
// a server's shop is named as "<database> (<where the server is>)" where
// a folder's shop is named by its path.
//
// A server is read in one snapshot (a repeatable-read transaction), as a
// folder is read under its shared save lock: the tables and the history
// of one moment, whatever the counters store meanwhile.
#pragma once

#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "storage/server/server_shop.h"
#include "storage/shop/history_reading.h"

struct ShopSource {
  std::string place;             // the folder, or the server's shop as messages name it
  ServerShop* server = nullptr;  // null: the files of the folder `place`
};

// The source `db` (the value of --db) names. A folder is only named here;
// a server is connected to (`server` holds the connection), and its
// notices said on standard error. False, with the server's failure said
// on standard error, when it cannot serve.
bool open_source(Console& console, const std::string& db, ServerShop& server, ShopSource& source);

// How a server's shop is named in messages: its database and where it is.
std::string server_place(const ServerShop& server);

// Reads the tables `ids` into `tables` (on a server one table by its own
// statement, more in one snapshot, every table then), as the tools that
// need only tables do. False, with why said
// on standard error, when the folder, its journal or one of the tables
// cannot be read (the first such table is named), or the server fails.
bool read_tables(Console& console, const ShopSource& source, const std::vector<TableId>& ids,
                 ShopTables& tables);

// Reads the tables `ids` into `tables`, and then hands the history's lines
// to `visit`, of one moment: read_tables_and_history on a folder; on a
// server one snapshot, in which every table is read when any is asked (a
// history alone is one statement). A server's history of no line is no
// history (`reading.missing`), as a folder's without its file: both are a
// shop whose tables were never changed. False with `error` as
// read_tables_and_history, or the server's failure.
bool read_tables_and_lines(const ShopSource& source, const std::vector<TableId>& ids,
                           ShopTables& tables, const HistoryVisitor& visit,
                           HistoryReading& reading, std::string& error);
