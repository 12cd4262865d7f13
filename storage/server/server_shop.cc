/*
 * Reads and changes a shop on the server, bringing over the records an action needs or streaming
 * whole tables, with ShopTables as the form the rules in memory work on. A change takes the shop's
 * lock first, reads its rows under it, lets the rules decide, writes the result with a line of
 * history, and commits with a token. Plain reads may run again on a new connection; a read inside
 * a transaction may not, since the lock and the transaction go with the old one. One link serves a
 * ServerShop, and g_next_pos carries a position from fetch_entry_rows_once to commit_server_entry.
 */
#include "storage/server/server_shop.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/server/server_rows.h"
#include "storage/server/server_schema.h"
#include "storage/text/history_file.h"

namespace {

// Rows handed over at a time by a stream: a few hundred kilobytes.
constexpr size_t BATCH_ROWS = 2048;

std::string num(int64_t value) { return std::to_string(value); }

// The trailing space lets a caller append its WHERE or ORDER BY directly: "SELECT id, name, type
// FROM aquariums ". The position is left out, as decode_row counts columns by FIELDS from 0.
template <typename Record>
std::string select_of() {
  return "SELECT " + columns_of<Record>() + " FROM " + server_table(table_id_of<Record>()) + " ";
}

// Before a look or an entry: a connection found lost is made again.
bool ready(ServerShop& shop, std::string& error) {
  return pg_alive(shop.link) || pg_reconnect(shop.link, error);
}

// Runs a read that may be run twice; once more on a new connection when
// the old one was found lost (a server restarted since the last action).
template <typename Read>
bool read_again(ServerShop& shop, std::string& error, Read read) {
  if (!ready(shop, error)) return false;
  if (read()) return true;
  if (pg_alive(shop.link)) return false;
  std::string again;
  if (!ready(shop, again)) return false;  // `error` keeps the first failure
  error.clear();
  // The read starts over, so it must not build on what a half-done first try left in its results.
  return read();
}

// Appends to `into` the records `rest` (a WHERE and ORDER BY) gives.
template <typename Record>
bool fetch_into(ServerShop& shop, Table<Record>& into, const std::string& rest,
                const std::vector<std::string>& params, std::string& error) {
  PgResult r;
  PgError e;
  // `rest` becomes part of the statement's text, so a value an operator typed belongs in `params`.
  // Records are added after the query has succeeded: a failure leaves `into` as it was.
  if (!pg_run(shop.link, (select_of<Record>() + rest).c_str(), param_pointers(params), r, e)) {
    error = server_error(shop.link, e);
    return false;
  }
  for (int i = 0; i < pg_rows(r.get()); ++i) into.items.push_back(decode_row<Record>(r.get(), i));
  return true;
}

bool fetch_by_id(ServerShop& shop, TableId id, int32_t record_id, ShopTables& into,
                 std::string& error) {
  return with_table(into, id, [&](auto& table) {
    // A record already in the table is not read twice, so the same id may be asked for again. An
    // id with no row on the server gives true and adds nothing; the caller has to look in the
    // table.
    if (table.find(record_id) != nullptr) return true;
    return fetch_into(shop, table, "WHERE id = $1", {num(record_id)}, error);
  });
}

void empty(ShopTables& t) {
  for (TableId id : all_table_ids()) with_table(t, id, [](auto& table) { table.clear(); });
}

// The ids table `id` issued and keeps, into its table in `into`, and the
// position its next record takes.
bool fetch_ids(ServerShop& shop, TableId id, ShopTables& into, int64_t& next_pos,
               std::string& error) {
  PgResult r;
  PgError e;
  if (!pg_run(shop.link,
              "SELECT last_id, kept_id, next_pos FROM fishshop_ids WHERE table_name = $1",
              {server_table(id)}, r, e)) {
    error = server_error(shop.link, e);
    return false;
  }
  if (pg_rows(r.get()) != 1) {
    error = fill(storage_msg::SERVER_BROKEN_SCHEMA, {shop.database, shop.link.where,
                                                     std::string("fishshop_ids: ") + server_table(id)});
    return false;
  }
  with_table(into, id, [&](auto& table) {
    table.last_id = pg_int(r.get(), 0, 0);
    table.kept_id = pg_int(r.get(), 0, 1);
  });
  next_pos = pg_long(r.get(), 0, 2);
  return true;
}

// The orders waiting for the species, in table order, and their clients.
bool fetch_waiting(ServerShop& shop, int32_t fish_id, ShopTables& into, std::string& error) {
  return fetch_into(shop, into.orders, "WHERE fish_id = $1 AND is_exicuted = 0 ORDER BY pos",
                    {num(fish_id)}, error) &&
         fetch_into(shop, into.clients,
                    "WHERE id IN (SELECT client_id FROM orders WHERE fish_id = $1 AND "
                    "is_exicuted = 0) ORDER BY pos",
                    {num(fish_id)}, error);
}

// One variable for every shop and connection, overwritten by the next read of an entry's rows: a
// change must copy it right after its own read under the lock.
int64_t g_next_pos = 0;  // of the entry's table, as fetch_entry_rows last read it

// The rows an entry of each record stands on, besides its table's ids.
bool rows_of(ServerShop&, const Aquarium&, ShopTables&, std::string&) { return true; }
bool rows_of(ServerShop&, const Feed&, ShopTables&, std::string&) { return true; }
bool rows_of(ServerShop&, const Client&, ShopTables&, std::string&) { return true; }
bool rows_of(ServerShop& shop, const Fish& r, ShopTables& into, std::string& error) {
  return fetch_by_id(shop, TableId::FEEDS, r.feed_id, into, error);
}
bool rows_of(ServerShop& shop, const Specimen& r, ShopTables& into, std::string& error) {
  return fetch_by_id(shop, TableId::FISHES, r.fish_id, into, error) &&
         fetch_by_id(shop, TableId::AQUARIUMS, r.aquarium_id, into, error) &&
         fetch_waiting(shop, r.fish_id, into, error);
}
bool rows_of(ServerShop& shop, const Order& r, ShopTables& into, std::string& error) {
  // The specimen taken is the unsold one of lowest position, and its aquarium can be read only
  // once it is known. With no unsold specimen that step is skipped and the read still succeeds.
  return fetch_by_id(shop, TableId::CLIENTS, r.client_id, into, error) &&
         fetch_by_id(shop, TableId::FISHES, r.fish_id, into, error) &&
         fetch_into(shop, into.specimens,
                    "WHERE fish_id = $1 AND is_sold = 0 ORDER BY pos LIMIT 1", {num(r.fish_id)},
                    error) &&
         (into.specimens.items.empty() ||
          fetch_by_id(shop, TableId::AQUARIUMS, into.specimens.items[0].aquarium_id, into,
                      error)) &&
         fetch_waiting(shop, r.fish_id, into, error);
}

// A transaction under the shop's lock, rolled back unless committed.
struct Transaction {
  ServerShop& shop;
  bool open = false;

  explicit Transaction(ServerShop& s) : shop(s) {}
  ~Transaction() {
    // A return before commit() ends up here, which also frees the lock for the other counters.
    // With the connection lost there is no one to tell, and the server rolls back by itself.
    if (open && pg_alive(shop.link)) {
      PgError ignored;
      pg_do(shop.link, "ROLLBACK", ignored);
    }
  }

  // Nothing is stored before BEGIN: a connection found lost there is made
  // again and the transaction begun on the new one.
  bool begin(std::string& error) {
    if (!ready(shop, error)) return false;
    PgError e;
    // A first BEGIN that fails on a live connection is a real failure. On a lost one the chain
    // reconnects and tries BEGIN once more, and stops at the first step that fails.
    if (!pg_do(shop.link, "BEGIN", e) &&
        (pg_alive(shop.link) || !ready(shop, error) || !pg_do(shop.link, "BEGIN", e))) {
      error = server_error(shop.link, e);
      return false;
    }
    // Set before the lock is asked for, so that a wait that ran out is rolled back too.
    open = true;
    // From here to COMMIT or ROLLBACK no other entry or hand-made change of the six tables can
    // write. The rows must be read after this: rows read earlier may have been changed by the
    // holder it waited for.
    if (!pg_do(shop.link, SHOP_LOCK_SQL, e)) {
      error = server_error(shop.link, e);
      return false;
    }
    return true;
  }

  bool run(const char* sql, const std::vector<std::string>& params, std::string& error) {
    PgError e;
    if (pg_do(shop.link, sql, e, param_pointers(params))) return true;
    error = server_error(shop.link, e);
    return false;
  }

  ServerCommit commit(std::string& error) {
    open = false;
    PgError failure;
    return commit_with_token(shop, failure, error);
  }
};

// Whether the transaction that stored `token` committed. Its server process
// may still be at its commit, or not yet have seen its client go: it holds
// the shop's lock until its transaction ends, either way, so the token is
// looked up under that lock (a wait that lock_timeout ends, and then the
// end is not known).
ServerCommit stored_by(ServerShop& shop, const std::string& token) {
  PgError e;
  PgResult r;
  const bool asked =
      pg_do(shop.link, "BEGIN", e) && pg_do(shop.link, SHOP_LOCK_SQL, e) &&
      pg_run(shop.link, "SELECT 1 FROM fishshop_commits WHERE token = $1", {token.c_str()}, r, e);
  if (pg_alive(shop.link)) pg_do(shop.link, "ROLLBACK", e);
  if (!asked) return ServerCommit::UNKNOWN;
  // The token's row was written by the same transaction as the change, so it is there exactly when
  // the change is.
  return pg_rows(r.get()) == 1 ? ServerCommit::STORED : ServerCommit::FAILED;
}

template <typename Record>
bool insert_record(Transaction& t, const Record& record, int64_t pos, std::string& error) {
  // The position is $1 and the fields follow from $2: for an aquarium "INSERT INTO aquariums (pos,
  // id, name, type) VALUES ($1, $2, $3, $4)". encode_record and columns_of both walk FIELDS, which
  // keeps values and columns in step.
  std::vector<std::string> values{num(pos)};
  encode_record(record, values);
  std::string sql = std::string("INSERT INTO ") + server_table(table_id_of<Record>()) +
                    " (pos, " + columns_of<Record>() + ") VALUES ($1";
  for (size_t i = 0; i < FIELD_COUNT<Record>; ++i) sql += ", $" + num(static_cast<int64_t>(i + 2));
  sql += ")";
  return t.run(sql.c_str(), values, error);
}

bool store_line(Transaction& t, const HistoryLine& line, std::string& error) {
  std::string text = history_line_text(line);
  // A row holds one line without its line feed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return t.run("INSERT INTO history (line) VALUES ($1)", {text}, error);
}

}  // namespace

ServerCommit commit_with_token(ServerShop& shop, PgError& failure, std::string& error) {
  failure = PgError{};
  const std::string token = commit_token();
  if (!pg_do(shop.link, "INSERT INTO fishshop_commits (token) VALUES ($1)", failure,
             {token.c_str()})) {
    error = server_error(shop.link, failure);
    return ServerCommit::FAILED;  // no COMMIT was sent
  }
  if (!pg_do(shop.link, "COMMIT", failure)) {
    error = server_error(shop.link, failure);
    // An error the server itself sent means that nothing was stored. A lost connection leaves both
    // ends possible, and the token has to decide.
    if (failure.fault != PgFault::LOST) return ServerCommit::FAILED;
    // The commit may have reached the server before the connection went.
    std::string again;
    if (!pg_reconnect(shop.link, again)) return ServerCommit::UNKNOWN;
    // `error` still holds the words of the lost connection, even when the token is found: callers
    // must go by the returned value.
    return stored_by(shop, token);
  }
  return ServerCommit::STORED;
}

// These fixed words are pasted into statements and compared with table_name in fishshop_ids, so
// they must stay the names the schema uses.
const char* server_table(TableId id) {
  switch (id) {
    case TableId::AQUARIUMS: return "aquariums";
    case TableId::FEEDS: return "feeds";
    case TableId::FISHES: return "fishes";
    case TableId::SPECIMENS: return "specimens";
    case TableId::CLIENTS: return "clients";
    case TableId::ORDERS: break;
  }
  return "orders";
}

bool open_server_shop(const std::string& uri, ServerShop& shop, std::vector<std::string>& notices,
                      std::string& error) {
  if (!pg_connect(uri, shop.link, error)) return false;
  PgResult r;
  PgError e;
  if (pg_run(shop.link, "SELECT current_database()", {}, r, e) && pg_rows(r.get()) == 1)
    shop.database = std::string(pg_text(r.get(), 0, 0));
  switch (prepare_schema(shop.link, error)) {
    case SchemaState::READY: error.clear(); return true;
    case SchemaState::CREATED:
      // On CREATED `error` holds a notice, moved out so that true comes with an empty `error` in
      // both cases.
      notices.push_back(error);
      error.clear();
      return true;
    case SchemaState::REFUSED: break;
  }
  pg_close(shop.link);
  return false;
}

bool server_counts(ServerShop& shop, int64_t (&counts)[6], std::string& error) {
  return read_again(shop, error, [&] {
    PgResult r;
    PgError e;
    if (!pg_run(shop.link, "SELECT table_name, rows FROM fishshop_ids", {}, r, e)) {
      error = server_error(shop.link, e);
      return false;
    }
    // The rows come in no set order and are matched by name: counts[t] belongs to the table at
    // place t of all_table_ids().
    for (int i = 0; i < pg_rows(r.get()); ++i)
      for (size_t t = 0; t < 6; ++t)
        if (pg_text(r.get(), i, 0) == server_table(all_table_ids()[t]))
          counts[t] = pg_long(r.get(), i, 1);
    return true;
  });
}

bool stream_server_table(ServerShop& shop, TableId id, ShopTables& batch,
                         const std::function<bool(ShopTables&)>& each, std::string& error) {
  if (!ready(shop, error)) return false;
  return with_table(batch, id, [&](auto& table) {
    using Record = record_of<decltype(table)>;
    // `handed` is what `each` last answered, false being its wish to stop; `handed_any` says that
    // a full batch has gone out, after which a restart would show rows twice.
    bool handed = true, handed_any = false;
    PgError e;
    auto stream = [&] {
      // A second try drops the rows the first had gathered but not handed over.
      table.clear();
      table.items.reserve(BATCH_ROWS);
      return pg_stream(
          shop.link, (select_of<Record>() + "ORDER BY pos").c_str(), {},
          [&](const pg_result* row) {
            table.items.push_back(decode_row<Record>(row, 0));
            // With 5000 rows, `each` gets 2048 here twice and the last 904 after the stream; with
            // 4096 it gets two batches and no empty third.
            if (table.items.size() < BATCH_ROWS) return true;
            handed_any = true;
            handed = each(batch);
            table.items.clear();
            return handed;
          },
          e);
    };
    bool read = stream();
    // A connection found lost before a row was handed over (the server
    // restarted since the last action): the listing is asked again on a
    // new one, as read_again asks the other reads.
    if (!read && !handed_any && !pg_alive(shop.link)) {
      std::string again;
      if (ready(shop, again)) read = stream();
    }
    // Tested before `read`, because a stream stopped at the wish of `each` is a success.
    if (!handed) return true;
    if (!read) {
      error = server_error(shop.link, e);
      return false;
    }
    if (!table.items.empty()) each(batch);
    return true;
  });
}

bool fetch_last_records(ServerShop& shop, TableId id, int64_t count, ShopTables& into,
                        std::string& error) {
  return read_again(shop, error, [&] {
    return with_table(into, id, [&](auto& table) {
      const size_t from = table.items.size();
      // Of positions 0 to 9 with a count of 3 the query gives 9, 8, 7, and the reversal makes 7,
      // 8, 9 of them. It starts at `from`, so records already in the table keep their order.
      if (!fetch_into(shop, table, "ORDER BY pos DESC LIMIT $1", {num(count)}, error)) return false;
      std::reverse(table.items.begin() + static_cast<std::ptrdiff_t>(from), table.items.end());
      return true;
    });
  });
}

bool fetch_records(ServerShop& shop, const std::vector<std::pair<TableId, int32_t>>& records,
                   ShopTables& into, std::string& error) {
  return read_again(shop, error, [&] {
    empty(into);
    for (const auto& [table, id] : records)
      if (!fetch_by_id(shop, table, id, into, error)) return false;
    return true;
  });
}

bool fetch_named(ServerShop& shop, TableId id, const std::string& folded_part, ShopTables& into,
                 std::string& error) {
  return read_again(shop, error, [&] {
    // The folding of a search by name, in code page 866: Latin and Cyrillic
    // capitals to small letters, Ё and ё to е.
    std::string from, to;
    // The two strings pair up place by place, 60 characters each, as translate() wants them. Small
    // а to п lie 0x20 above their capitals, but р to я lie 0x50 above theirs (0x90 becomes 0xE0),
    // hence a loop for each half.
    for (int b = 'A'; b <= 'Z'; ++b) from += static_cast<char>(b), to += static_cast<char>(b + 0x20);
    for (int b = 0x80; b <= 0x8F; ++b) from += static_cast<char>(b), to += static_cast<char>(b + 0x20);
    for (int b = 0x90; b <= 0x9F; ++b) from += static_cast<char>(b), to += static_cast<char>(b + 0x50);
    from += "\xF0\xF1";
    to += "\xA5\xA5";
    return with_table(into, id, [&](auto& table) {
      table.clear();
      const char* name = id == TableId::CLIENTS ? "fio" : "name";
      // strpos takes % and _ as plain characters, which LIKE would not. The column is folded here
      // and `folded_part` must come folded the same way: a capital in it would match nothing.
      return fetch_into(shop, table,
                        std::string("WHERE strpos(translate(") + name + ", $1, $2), $3) > 0 " +
                            "ORDER BY pos",
                        {from, to, folded_part}, error);
    });
  });
}

namespace {
bool fetch_entry_rows_once(ServerShop& shop, const EntryRecord& record, ShopTables& into,
                           std::string& error);
}  // namespace

bool fetch_entry_rows(ServerShop& shop, const EntryRecord& record, ShopTables& into,
                      std::string& error) {
  // Read without the shop's lock, so the rows may be out of date by the time the entry is stored;
  // commit_server_entry reads them again.
  return read_again(shop, error, [&] { return fetch_entry_rows_once(shop, record, into, error); });
}

namespace {

bool fetch_entry_rows_once(ServerShop& shop, const EntryRecord& record, ShopTables& into,
                           std::string& error) {
  empty(into);
  return std::visit(
      [&](const auto& r) {
        using Record = std::remove_cvref_t<decltype(r)>;
        return fetch_ids(shop, table_id_of<Record>(), into, g_next_pos, error) &&
               rows_of(shop, r, into, error);
      },
      record.record);
}

}  // namespace

bool fetch_stock(ServerShop& shop, int32_t aquarium_id, ShopTables& into, std::string& error) {
  return read_again(shop, error, [&] {
    empty(into);
    // An aquarium that does not exist gives true with empty tables.
    return fetch_by_id(shop, TableId::AQUARIUMS, aquarium_id, into, error) &&
           (into.aquariums.items.empty() ||
            fetch_into(shop, into.specimens, "WHERE aquarium_id = $1 AND is_sold = 0 ORDER BY pos",
                       {num(aquarium_id)}, error));
  });
}

bool fetch_top_species(ServerShop& shop, ShopTables& into, std::vector<int32_t>& counts,
                       std::string& error) {
  return read_again(shop, error, [&] {
    empty(into);
    counts.clear();
    PgResult r;
    PgError e;
    // Orders already executed count too. Species with equal counts follow table order, so the same
    // data gives the same ten.
    const std::string sql = "SELECT " + columns_of<Fish>() +
                            ", (SELECT count(*) FROM orders o WHERE o.fish_id = f.id) AS n "
                            "FROM fishes f ORDER BY n DESC, pos LIMIT 10";
    if (!pg_run(shop.link, sql.c_str(), {}, r, e)) {
      error = server_error(shop.link, e);
      return false;
    }
    for (int i = 0; i < pg_rows(r.get()); ++i) {
      into.fishes.items.push_back(decode_row<Fish>(r.get(), i));
      // The count is the column after the species' own fields, and counts[i] goes with
      // fishes.items[i].
      counts.push_back(pg_int(r.get(), i, static_cast<int>(FIELD_COUNT<Fish>)));
    }
    return true;
  });
}

ServerCommit commit_server_entry(ServerShop& shop, ShopTables& tables, EntryOutcome& entry,
                                 const std::function<HistoryLine(const ShopTables&,
                                                                 const EntryOutcome&)>& line,
                                 Refusal& refused, std::string& error) {
  refused = Refusal::NONE;
  // The entry was worked out on rows that may be old by now, so it is reduced to its record and
  // entered again below on rows read under the lock.
  const EntryRecord record = take_back_entry(tables, entry);
  Transaction t(shop);
  // The read must be the one without a retry: reconnecting would lose the lock and the transaction
  // just begun.
  if (!t.begin(error) || !fetch_entry_rows_once(shop, record, tables, error)) {
    empty(tables);
    return ServerCommit::FAILED;
  }
  const int64_t pos = g_next_pos;
  EntryOutcome again = enter_again(tables, record);
  // Another counter's change may have made the entry impossible. The transaction rolls back on
  // return, and `refused`, not `error`, carries the reason.
  if (!again.applied()) {
    refused = again.refusal;
    return ServerCommit::REFUSED;
  }
  bool written = with_table(tables, again.table, [&](auto& table) {
    if (!insert_record(t, table.items.back(), pos, error)) return false;
    if (again.kept_id_before != 0)
      return t.run("UPDATE fishshop_ids SET kept_id = $2 WHERE table_name = $1",
                   {server_table(again.table), num(table.kept_id)}, error);
    return true;
  });
  // An index below 0 means that no aquarium changed, and likewise for the sold specimen below.
  // Both updates may follow the insert of the row that depends on them, since the keys between
  // them are judged at COMMIT.
  if (written && again.typed_aquarium >= 0) {
    const Aquarium& a = tables.aquariums.items[static_cast<size_t>(again.typed_aquarium)];
    written = t.run("UPDATE aquariums SET type = $2 WHERE id = $1", {num(a.id), num(a.type)},
                    error);
  }
  if (written && again.sold_specimen >= 0) {
    const Specimen& s = tables.specimens.items[static_cast<size_t>(again.sold_specimen)];
    written = t.run("UPDATE specimens SET is_sold = $2 WHERE id = $1", {num(s.id), num(s.is_sold)},
                    error);
  }
  written = written && store_line(t, line(tables, again), error);
  const ServerCommit end = written ? t.commit(error) : ServerCommit::FAILED;
  if (end != ServerCommit::STORED) {
    // Done for UNKNOWN as well: the tables then do not show the entry, though the server may hold
    // it.
    undo_entry(tables, again);
    return end;
  }
  entry = again;
  return end;
}

ServerCommit serve_on_server(ServerShop& shop, ShopTables& tables, int32_t order_id,
                             int32_t specimen_id, ServedOrder& done, std::string& error) {
  done = ServedOrder{};
  empty(tables);
  Transaction t(shop);
  const std::string order = num(order_id);
  // An order or specimen that no longer exists is no failure here, just an empty table;
  // serve_order judges what was found.
  if (!t.begin(error) ||
      !fetch_by_id(shop, TableId::ORDERS, order_id, tables, error) ||
      !fetch_by_id(shop, TableId::SPECIMENS, specimen_id, tables, error) ||
      !fetch_into(shop, tables.clients, "WHERE id IN (SELECT client_id FROM orders WHERE id = $1)",
                  {order}, error) ||
      !fetch_into(shop, tables.fishes, "WHERE id IN (SELECT fish_id FROM orders WHERE id = $1)",
                  {order}, error) ||
      !fetch_into(shop, tables.aquariums,
                  "WHERE id IN (SELECT aquarium_id FROM specimens WHERE id = $1)",
                  {num(specimen_id)}, error))
    return ServerCommit::FAILED;
  done = serve_order(tables, order_id, specimen_id);
  if (!done.served()) return ServerCommit::REFUSED;
  const Order& o = tables.orders.items[static_cast<size_t>(done.order)];
  const Specimen& s = tables.specimens.items[static_cast<size_t>(done.specimen)];
  // For order 5 of client 7 and specimen 3 this writes is_sold = 7 and is_exicuted = 3. Between
  // the two statements the specimen is sold with no order that took it, which the server allows
  // because its rules on the pair are judged at COMMIT.
  const bool written =
      t.run("UPDATE specimens SET is_sold = $2 WHERE id = $1", {num(s.id), num(s.is_sold)},
            error) &&
      t.run("UPDATE orders SET is_exicuted = $2 WHERE id = $1", {num(o.id), num(o.is_exicuted)},
            error) &&
      store_line(t, record_line(HistoryAction::SERVED, o), error);
  const ServerCommit end = written ? t.commit(error) : ServerCommit::FAILED;
  if (end != ServerCommit::STORED) undo_serving(tables, done);
  return end;
}

namespace {


// A read-only snapshot for the life of the guard.
struct Snapshot {
  ServerShop& shop;
  bool open = false;
  explicit Snapshot(ServerShop& s) : shop(s) {}
  ~Snapshot() {
    PgError ignored;
    if (open && pg_alive(shop.link)) pg_do(shop.link, "COMMIT", ignored);
  }
  bool begin(std::string& error) {
    PgError e;
    // At the default level each statement would see its own moment, and an order might be read
    // whose client was entered after the clients were read. The shop's lock is not taken, so
    // entries go on meanwhile.
    if (!pg_do(shop.link, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", e)) {
      error = server_error(shop.link, e);
      return false;
    }
    open = true;
    return true;
  }
};

}  // namespace

bool load_server_tables(ServerShop& shop, ShopTables& into, std::string& error) {
  Snapshot snapshot(shop);
  return snapshot.begin(error) && load_server_tables_here(shop, into, error);
}

bool stream_server_history(ServerShop& shop, const std::function<bool(std::string_view)>& each,
                           std::string& error) {
  PgError e;
  bool handed = true;
  const bool ok = pg_stream(
      shop.link, "SELECT line FROM history ORDER BY n", {},
      [&](const pg_result* row) { return handed = each(pg_text(row, 0, 0)); }, e);
  // `handed` tells a stop asked for by `each`, which is no failure, from a stream that broke.
  if (!ok && handed) {
    error = server_error(shop.link, e);
    return false;
  }
  return true;
}

bool load_server_snapshot(ServerShop& shop, ShopTables& into,
                          const std::function<bool(std::string_view)>& history_line,
                          std::string& error) {
  // Alive until the return, so tables and history are of one moment: no line tells of an entry the
  // tables lack.
  Snapshot snapshot(shop);
  return snapshot.begin(error) && load_server_tables_here(shop, into, error) &&
         stream_server_history(shop, history_line, error);
}

bool fetch_where(ServerShop& shop, TableId id, const std::string& where,
                 const std::vector<std::string>& params, ShopTables& into, std::string& error) {
  // Nothing is cleared and nothing is retried, so it can run inside a change under way; the
  // records are added to those already in `into`.
  return with_table(into, id,
                    [&](auto& table) { return fetch_into(shop, table, where, params, error); });
}

bool fetch_table_ids(ServerShop& shop, TableId id, ShopTables& into, std::string& error,
                     int64_t* next_pos) {
  int64_t next = 0;
  if (!fetch_ids(shop, id, into, next, error)) return false;
  if (next_pos != nullptr) *next_pos = next;
  return true;
}

ServerCommit commit_server_change(ServerShop& shop,
                                  const std::function<bool(ServerChange& change,
                                                           std::string& error)>& decide,
                                  std::string& error) {
  Transaction t(shop);
  ServerChange change;
  // `decide` runs with the lock held, so what it reads of the six tables through this link stays
  // true until the commit. False from it is a failure, told in `error`; true with change.store
  // unset is a refusal, and in both cases the transaction is rolled back.
  if (!t.begin(error) || !decide(change, error)) return ServerCommit::FAILED;
  if (!change.store) return ServerCommit::REFUSED;
  for (const ServerWrite& w : change.writes)
    if (!t.run(w.sql.c_str(), w.params, error)) return ServerCommit::FAILED;
  if (!store_line(t, change.line, error)) return ServerCommit::FAILED;
  return t.commit(error);
}

bool load_server_tables_here(ServerShop& shop, ShopTables& into, std::string& error) {
  // No transaction is opened here: called outside a snapshot or a lock, the tables would be read
  // at different moments.
  empty(into);
  for (TableId id : all_table_ids()) {
    int64_t next_pos = 0;
    ShopTables ids;
    // The ids are asked for before the stream starts, since a connection works on one statement at
    // a time.
    if (!fetch_ids(shop, id, ids, next_pos, error)) return false;
    const bool read = with_table(into, id, [&](auto& table) {
      using Record = record_of<decltype(table)>;
      PgError e;
      const bool ok = pg_stream(
          shop.link, (select_of<Record>() + "ORDER BY pos").c_str(), {},
          [&table](const pg_result* row) {
            table.items.push_back(decode_row<Record>(row, 0));
            return true;
          },
          e);
      if (!ok) error = server_error(shop.link, e);
      const auto& kept = table_in<Record>(ids);
      table.last_id = kept.last_id;
      table.kept_id = kept.kept_id;
      return ok;
    });
    if (!read) return false;
  }
  return true;
}
