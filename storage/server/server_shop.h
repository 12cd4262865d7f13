// A shop on a PostgreSQL server, as the menus reach it. The server holds
// the shop; memory holds only the rows a look or an entry needs, in the
// shop's own tables (records.h), so that the dialogues, the rules and the
// words printed are the files shop's own:
// - a listing or a pick list streams its table in table order (by each
//   row's position), a batch at a time;
// - an answer is checked on the rows it names, fetched at that moment;
// - an entry is one transaction: it takes the shop's advisory lock (the
//   one every write to the shop's tables takes, see server_schema.h),
//   reads the rows the entry stands on (its species, its aquarium, the
//   species' first unsold specimen, the orders waiting for it and their
//   clients, the ids the table issued), applies the entry to them with the
//   rule book, writes what changed with its history line and a token of
//   the commit, and commits.
//
// Why one lock for the shop rather than row locks or serializable
// transactions retried: an entry reads several rows of several tables and
// issues an id, and a waiting order may be served by any new fish; one
// lock held for the few milliseconds of an entry's transaction keeps every
// such reading right beside counters on other machines with no retry and
// no reading twice, and a counter waits for another at most that long.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/records.h"
#include "storage/rules/shop_rules.h"
#include "storage/server/pg_link.h"
#include "storage/table_registry.h"
#include "storage/text/history_text.h"

struct ServerShop {
  PgLink link;
  std::string database;  // its name, for messages
};

// The name of a table on the server: "aquariums", "feeds", ...
const char* server_table(TableId id);

// Connects to the shop `uri` names and makes sure its tables are there,
// making them in an empty database (`notices` then says so). False with
// `error` in Russian when the server or the database cannot serve as a
// shop.
bool open_server_shop(const std::string& uri, ServerShop& shop, std::vector<std::string>& notices,
                      std::string& error);

// The records of each table (the count of rows each holds), in load order.
bool server_counts(ServerShop& shop, int64_t (&counts)[6], std::string& error);

// Hands the records of table `id`, in table order, to `each` a batch at a
// time, in the table of that type in `batch` (emptied before each batch).
// `each` gives false to stop. False with `error` on a failure of the server.
bool stream_server_table(ServerShop& shop, TableId id, ShopTables& batch,
                         const std::function<bool(ShopTables&)>& each, std::string& error);

// The last `count` records of table `id`, in table order, appended to its
// table in `into`.
bool fetch_last_records(ServerShop& shop, TableId id, int64_t count, ShopTables& into,
                        std::string& error);

// Empties `into` and fetches into it the record of each (table, id), as
// the check of an answer needs them. A record that is not there is none.
bool fetch_records(ServerShop& shop, const std::vector<std::pair<TableId, int32_t>>& records,
                   ShopTables& into, std::string& error);

// Empties table `id` of `into` and fetches into it the records whose name
// holds `folded_part` (code page 866, folded as a search by a part of a
// name folds: letters in lower case, Ё as е), in table order.
bool fetch_named(ServerShop& shop, TableId id, const std::string& folded_part, ShopTables& into,
                 std::string& error);

// Empties `into` and fetches the rows the entry of `record` stands on.
bool fetch_entry_rows(ServerShop& shop, const EntryRecord& record, ShopTables& into,
                      std::string& error);

// Empties `into` and fetches the aquarium and its unsold specimens, in table
// order.
bool fetch_stock(ServerShop& shop, int32_t aquarium_id, ShopTables& into, std::string& error);

// Empties `into` and fetches the ten species most ordered, most first
// (equal counts in table order), into its species table in that order,
// with their counts beside.
bool fetch_top_species(ServerShop& shop, ShopTables& into, std::vector<int32_t>& counts,
                       std::string& error);

// ---- the whole shop, for the tools beside the menus ----

// Every record of the six tables, in table order, into `into` (emptied
// first), each table's last and kept id as the server keeps them. In one
// snapshot (a repeatable-read transaction), so that the tables agree.
bool load_server_tables(ServerShop& shop, ShopTables& into, std::string& error);
// The same in the transaction open on the connection (one under the shop's
// lock, say), with no snapshot of its own.
bool load_server_tables_here(ServerShop& shop, ShopTables& into, std::string& error);
// The history's lines, oldest first, without their line feeds, handed one
// by one to `each` (false stops); in the same snapshot when called inside
// load_server_snapshot.
bool stream_server_history(ServerShop& shop, const std::function<bool(std::string_view)>& each,
                           std::string& error);
// The tables and then the history, in one snapshot.
bool load_server_snapshot(ServerShop& shop, ShopTables& into,
                          const std::function<bool(std::string_view)>& history_line,
                          std::string& error);

// How a commit ended.
enum class ServerCommit {
  STORED,
  REFUSED,   // a rule failed on the fresh rows: `refused` names it
  FAILED,    // nothing stored: `error` says why
  UNKNOWN,   // the answer to the commit was lost and the server could not be asked again
};

// Commits the entry applied to `tables` (the rows fetch_entry_rows gave):
// takes it back and applies it again in a transaction under the shop's
// lock, on the rows as they are then, and stores it with `line` made from
// the applied entry. On STORED `tables` and `entry` hold the entry as
// stored; otherwise nothing of it is left in them.
ServerCommit commit_server_entry(ServerShop& shop, ShopTables& tables, EntryOutcome& entry,
                                 const std::function<HistoryLine(const ShopTables&,
                                                                 const EntryOutcome&)>& line,
                                 Refusal& refused, std::string& error);

// Serves the waiting order with the specimen in one transaction under the
// shop's lock, on the rows as they are then; `tables` then holds the order,
// the specimen, the species, the client and the aquarium. `done` says
// whether it was served (see serve_order).
ServerCommit serve_on_server(ServerShop& shop, ShopTables& tables, int32_t order_id,
                             int32_t specimen_id, ServedOrder& done, std::string& error);

// ---- the changes of the tools beside the menus (server_units.h) ----

// Appends to table `id` of `into` the records `where` (a WHERE clause and
// its ORDER BY, with $1, ... for `params`) selects.
bool fetch_where(ServerShop& shop, TableId id, const std::string& where,
                 const std::vector<std::string>& params, ShopTables& into, std::string& error);
// The last and the kept id of table `id` as the server keeps them, into
// its table in `into`, and the position its next record takes.
bool fetch_table_ids(ServerShop& shop, TableId id, ShopTables& into, std::string& error,
                     int64_t* next_pos = nullptr);

// A statement that stores a part of a change, with its parameters.
struct ServerWrite {
  std::string sql;
  std::vector<std::string> params;
};
// What a change decided on the rows it read: nothing (a rule refused it),
// or these writes and this line of the history.
struct ServerChange {
  bool store = false;
  std::vector<ServerWrite> writes;
  HistoryLine line;
};

// Commits the transaction open on the shop's connection, with a token
// stored beside its changes. When the answer to COMMIT is lost with the
// connection, connects again and looks the token up under the shop's lock
// (which the transaction holds until it ends): STORED or FAILED as it
// ended, UNKNOWN when the server cannot be asked. `failure` is the
// statement's error (a constraint the commit broke, say).
ServerCommit commit_with_token(ServerShop& shop, PgError& failure, std::string& error);

// A change in one transaction under the shop's lock: `decide` reads the
// rows the change stands on (the fetches above, which then run in the
// transaction), applies the rules to them and fills `change`; what it
// decided is stored with its history line and a token, and committed as
// commit_server_entry commits. FAILED when `decide` gives false (`error`
// set) or a write fails, REFUSED when it stores nothing.
ServerCommit commit_server_change(ServerShop& shop,
                                  const std::function<bool(ServerChange& change,
                                                           std::string& error)>& decide,
                                  std::string& error);
