// A shop moved between its two homes: a shop in a folder put whole into an
// empty database on a PostgreSQL server, and a shop on a server written out
// as the files of a folder that starts as it is. There and back gives the
// same files byte for byte (the six tables, the kept ids, the history).
//
// Into the server: the folder's files are read as a backup reads them (the
// files of one moment between saves, a pending journal taken as the next
// start settles it; backup.h), parsed as a start parses them, and written
// in one transaction under the shop's lock: the schema, every record of
// each table with its position, by COPY (a million rows by single inserts
// would take minutes), the history's lines as the file holds them, and the
// ids each table issued and keeps. The ids the triggers keep are then set
// and compared with the folder's: a failure anywhere rolls the whole back
// and leaves the database empty, as it was.
//
// The caller checks the shop with the rule book first (a problem is told in
// the operator's words); the server's constraints would refuse one too, in
// their own.
#pragma once

#include <string>

#include "storage/records.h"
#include "storage/server/server_shop.h"

// A shop read from its folder for a move.
struct FilesShop {
  ShopTables tables;     // each with its last id and kept id, as a start has them
  std::string history;   // the lines after the header, each with its line feed
  int64_t history_lines = 0;
};

// Reads the shop in the folder `path`. False with `error` a whole sentence
// when it cannot be read, a table file is not one, the file of kept ids is
// refused, or the history does not start with its header or ends in a line
// cut short (which the next start of the folder cuts away).
bool read_files_shop(const std::string& path, FilesShop& shop, std::string& error);

// Puts `shop` into the database `uri` names, which must hold no table,
// view or sequence at all. `where` names the database and its server for
// messages. False with `error` in Russian: the server cannot be reached,
// the database is not empty (what is there named), or the transaction
// failed (the server's words); the database is then left as it was.
bool move_to_server(const std::string& uri, const FilesShop& shop, std::string& where,
                    std::string& error);

// The shop on the server `uri` names, of one moment (load_server_snapshot),
// as the files of its folder would hold it: its tables, and the history's
// lines after the header, each with its line feed.
bool read_server_shop(const std::string& uri, ShopTables& tables, std::string& history,
                      std::string& where, std::string& error);
