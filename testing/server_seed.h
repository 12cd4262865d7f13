// A shop put on a PostgreSQL server as it stands in memory, and read back,
// for the tests that compare a shop on a server with the same shop in a
// folder: every record at the position its index gives (ids as they are,
// out of order too), each table's last and kept id, and the history's
// lines. The server's own checks and triggers judge what is put there, as
// they judge a change made by hand.
#pragma once

#include <string>
#include <vector>

#include "storage/records.h"

// Opens the shop `uri` names (making its tables in an empty database) and
// puts `tables` and `history_lines` (each a line of the files' history,
// without its line feed) into it, a shop that holds no record yet, in one
// transaction under the shop's lock:
// the records of each table in table order, then each table's last id
// (raised to its highest record's where the table says less), kept id and
// next position. False with `error` when the server refused any of it;
// nothing is then stored.
bool seed_server(const std::string& uri, const ShopTables& tables,
                 const std::vector<std::string>& history_lines, std::string& error);

// The six tables of the shop `uri` names, in table order, with each
// table's last and kept id, read in one snapshot into `tables`. Nothing is
// made on the server: a database that holds no shop is an error.
bool read_server_tables(const std::string& uri, ShopTables& tables, std::string& error);
// The history's lines, oldest first, without their line feeds.
bool read_server_history(const std::string& uri, std::vector<std::string>& lines,
                         std::string& error);
