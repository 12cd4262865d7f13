/*
 * Lets a tool read a shop the same way whether it lies in a folder or on a server. The choice is
 * made once, when the source is opened, and kept as a pointer: null means a folder, and the
 * reading functions branch on it. Both branches fill the same tables and history counts, so
 * callers need not know which one ran.
 */
#include "console/tools/shop_source.h"

#include "console/messages.h"
#include "storage/russian.h"
#include "storage/server/pg_link.h"
#include "storage/server/server_changes.h"
#include "storage/shop/shop_reading.h"

bool open_source(Console& c, const std::string& db, ServerShop& server, ShopSource& source) {
  // Set as a folder first; if opening a server then fails, this form remains, so `source` may be
  // used only after true is returned.
  source = ShopSource{db, nullptr};
  if (!names_server(db)) return true;
  // A tool reads the shop as it is: a database without the shop's tables is
  // said so and left as it is (the menus' first start or a move makes them).
  std::string error;
  switch (open_server_shop_for_change(db, server, error)) {
    case ServerShopState::SHOP: break;
    case ServerShopState::EMPTY:
      say_error(c, fill(msg::TOOL_NOT_A_SERVER_SHOP, {server.database, server.link.where}));
      return false;
    case ServerShopState::FAILED:
      say_error(c, error);
      return false;
  }
  // `source` points at the caller's `server`, which must stay alive and in place as long as
  // `source` is read from.
  source = ShopSource{server_place(server), &server};
  return true;
}

std::string server_place(const ServerShop& server) {
  return server.database + " (" + server.link.where + ")";
}

bool read_tables(Console& c, const ShopSource& source, const std::vector<TableId>& ids,
                 ShopTables& tables) {
  std::string error;
  if (source.server != nullptr) {
    // One table is one statement, a snapshot of its own; more are read in
    // one snapshot.
    bool read = false;
    if (ids.size() == 1) {
      ShopTables batch;
      // Rows come in batches, and each is appended to what `tables` already holds, so the caller
      // should pass the table empty.
      read = stream_server_table(*source.server, ids[0], batch, [&](ShopTables& rows) {
        with_table(tables, ids[0], [&](auto& table) {
          const auto& got = table_in<record_of<decltype(table)>>(rows);
          table.items.insert(table.items.end(), got.items.begin(), got.items.end());
        });
        return true;
      }, error);
    } else {
      read = load_server_tables(*source.server, tables, error);
    }
    if (!read) say_error(c, error);
    return read;
  }
  ShopReading reading;
  if (!read_shop(source.place, ids, tables, reading, error)) {
    say_error(c, error);
    return false;
  }
  // The reading as a whole can succeed while a single file did not load; the first such file is
  // said and fails the call.
  for (const TableReading& r : reading.files)
    if (!r.loaded) {
      say_error(c, reading_problem(r, source.place));
      return false;
    }
  return true;
}

bool read_tables_and_lines(const ShopSource& source, const std::vector<TableId>& ids,
                           ShopTables& tables, const HistoryVisitor& visit,
                           HistoryReading& reading, std::string& error) {
  if (source.server == nullptr)
    return read_tables_and_history(source.place, ids, tables, visit, reading, error);
  HistoryLines lines(visit, reading);
  auto each = [&lines](std::string_view line) {
    lines.take(line);
    return true;
  };
  // With no tables asked for, only the history is streamed and `tables` stays untouched.
  const bool read = ids.empty() ? stream_server_history(*source.server, each, error)
                                : load_server_snapshot(*source.server, tables, each, error);
  if (!read) return false;
  lines.finish();
  // Damaged lines count as history too: 0 good and 2 damaged lines is not missing, 0 and 0 is.
  reading.missing = reading.lines + reading.damaged == 0;
  return true;
}
