/*
 * Builds and sends the SQL that rewrites a shop's tables in bulk within one transaction. Records,
 * ids and history lines become text parameters or an array's text, cut into batches, so one call
 * may send several statements. If a later batch fails, the earlier ones are undone only with the
 * whole transaction, and PostgreSQL refuses further statements until the rollback that the
 * destructor sends. The writes pass through run, which keeps the kind of the last failure for
 * refused_by_rule. Call begin first, settle a table once its rows are written, and commit last.
 */
#include "storage/server/server_changes.h"

#include <algorithm>

#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/server/server_rows.h"
#include "storage/server/server_schema.h"

namespace {

// Parameters of one statement at most (the protocol's limit is 65535):
// rows added and lines stored go in statements of this many values.
constexpr size_t VALUES_A_STATEMENT = 30000;

std::string num(int64_t value) { return std::to_string(value); }

// Ids as an array's text, for "= ANY($1::integer[])".
std::string id_array(const std::vector<int32_t>& ids, size_t from, size_t count) {
  // Ids 3, 7 and 12 give "{3,7,12}". Only digits, signs and commas can occur, so no element needs
  // quoting.
  std::string text = "{";
  for (size_t i = from; i < from + count; ++i) {
    if (i > from) text += ',';
    text += num(ids[i]);
  }
  return text + "}";
}

}  // namespace

// The link stays open for both SHOP and EMPTY, with shop.database filled in, so that the caller
// can name the database in a message.
ServerShopState open_server_shop_for_change(const std::string& uri, ServerShop& shop,
                                            std::string& error) {
  if (!pg_connect(uri, shop.link, error)) return ServerShopState::FAILED;
  PgResult r;
  PgError e;
  if (!pg_run(shop.link,
              "SELECT current_database(), to_regclass('fishshop_schema') IS NOT NULL", {}, r, e) ||
      pg_rows(r.get()) != 1) {
    error = server_error(shop.link, e);
    pg_close(shop.link);
    return ServerShopState::FAILED;
  }
  shop.database = std::string(pg_text(r.get(), 0, 0));
  // to_regclass gives NULL for a name that is not there instead of an error, so the query succeeds
  // on an empty database too. The server sends a boolean as "t" or "f".
  if (pg_text(r.get(), 0, 1) != "t") return ServerShopState::EMPTY;
  // The tables are there: the same checks as a start's (other tables
  // beside them, a later version, tables missing).
  if (prepare_schema(shop.link, error) == SchemaState::READY) return ServerShopState::SHOP;
  pg_close(shop.link);
  return ServerShopState::FAILED;
}

ServerTablesChange::ServerTablesChange(ServerShop& shop) : shop_(shop) {}

ServerTablesChange::~ServerTablesChange() {
  // On a lost connection there is nobody to send ROLLBACK to: the server drops an unfinished
  // transaction with its session. A destructor has no way to report a failure, so the error is
  // ignored.
  if (open_ && pg_alive(shop_.link)) {
    PgError ignored;
    pg_do(shop_.link, "ROLLBACK", ignored);
  }
}

bool ServerTablesChange::run(const std::string& sql, const std::vector<std::string>& params,
                       std::string& error) {
  PgError e;
  if (pg_do(shop_.link, sql.c_str(), e, param_pointers(params))) return true;
  // A success leaves fault_ as it was, so it still describes the latest failure recorded.
  fault_ = e.fault;
  error = server_error(shop_.link, e);
  return false;
}

bool ServerTablesChange::begin(std::string& error) {
  if (!run("BEGIN", {}, error)) return false;
  // Set before the lock is asked for: if the wait for the lock fails, the transaction has already
  // begun and the destructor must roll it back.
  open_ = true;
  return run(SHOP_LOCK_SQL, {}, error);
}

bool ServerTablesChange::ids_of(TableId id, int32_t& last_id, int64_t& next_pos, std::string& error) {
  ShopTables ids;
  if (!fetch_table_ids(shop_, id, ids, error, &next_pos)) return false;
  last_id = with_table(ids, id, [](const auto& table) { return table.last_id; });
  return true;
}

bool ServerTablesChange::load(ShopTables& into, std::string& error) {
  return load_server_tables_here(shop_, into, error);
}

bool ServerTablesChange::fetch(TableId id, const std::vector<int32_t>& ids, ShopTables& into,
                         std::string& error) {
  return with_table(into, id, [&](auto& table) {
    using Record = record_of<decltype(table)>;
    const std::string sql = "SELECT " + columns_of<Record>() + " FROM " + server_table(id) +
                            " WHERE id = ANY($1::integer[])";
    constexpr size_t AT_ONCE = 100000;
    // 250000 ids take three statements, of 100000, 100000 and 50000 ids. An id repeated within one
    // batch gives its row once, but repeated across two batches it is appended twice. After a
    // failure `into` keeps the rows of the batches before it.
    for (size_t from = 0; from < ids.size(); from += AT_ONCE) {
      const std::string array = id_array(ids, from, std::min(AT_ONCE, ids.size() - from));
      PgResult r;
      PgError e;
      if (!pg_run(shop_.link, sql.c_str(), {array.c_str()}, r, e)) {
        error = server_error(shop_.link, e);
        return false;
      }
      for (int i = 0; i < pg_rows(r.get()); ++i) table.items.push_back(decode_row<Record>(r.get(), i));
    }
    return true;
  });
}

// "(VALUES ($1::integer, $2::text), ...)" for `rows` rows of `types`.
std::string values_list(const std::vector<const char*>& types, size_t rows) {
  // Two rows of two types number their parameters $1, $2 and then $3, $4. The casts are needed
  // because PostgreSQL takes an untyped parameter in a VALUES list for text, which would not
  // compare with an integer id. `rows` must be at least 1, as an empty VALUES is a syntax error.
  std::string sql = "(VALUES ";
  size_t n = 0;
  for (size_t k = 0; k < rows; ++k) {
    sql += k > 0 ? ", (" : "(";
    for (size_t c = 0; c < types.size(); ++c)
      sql += (c > 0 ? ", $" : "$") + num(int64_t(++n)) + "::" + types[c];
    sql += ")";
  }
  return sql + ")";
}

template <typename Record>
bool ServerTablesChange::update(const std::vector<Record>& records, std::string& error) {
  // types and names follow the order of FIELDS, and encode_record must give its values in that
  // same order, since parameters are matched by place alone. The id is left out of SET because it
  // only finds the row.
  std::vector<const char*> types;
  std::string names, set;
  for (const Field<Record>& f : FIELDS<Record>) {
    types.push_back(f.kind == FieldKind::INTEGER ? "integer" : "text");
    names += (names.empty() ? "" : ", ") + std::string(f.name);
    if (std::string_view(f.name) != "id")
      set += (set.empty() ? "" : ", ") + std::string(f.name) + " = v." + f.name;
  }
  // Rounded down so that no row is split: a record of 7 fields would go 4285 to a statement, with
  // 29995 parameters.
  const size_t rows_at_once = VALUES_A_STATEMENT / FIELD_COUNT<Record>;
  std::vector<std::string> values;
  for (size_t at = 0; at < records.size(); at += rows_at_once) {
    const size_t n = std::min(rows_at_once, records.size() - at);
    values.clear();
    for (size_t k = 0; k < n; ++k) encode_record(records[at + k], values);
    // An id that no row has matches nothing, and the statement still succeeds. Ids should not
    // repeat in a batch, as PostgreSQL then applies just one of the matching rows, with no promise
    // which.
    const std::string sql = std::string("UPDATE ") + server_table(table_id_of<Record>()) +
                            " AS t SET " + set + " FROM " + values_list(types, n) + " AS v (" +
                            names + ") WHERE t.id = v.id";
    if (!run(sql, values, error)) return false;
  }
  return true;
}

bool ServerTablesChange::move(TableId table, const std::vector<std::pair<int32_t, int64_t>>& places,
                        std::string& error) {
  const size_t rows_at_once = VALUES_A_STATEMENT / 2;
  std::vector<std::string> values;
  for (size_t at = 0; at < places.size(); at += rows_at_once) {
    const size_t n = std::min(rows_at_once, places.size() - at);
    values.clear();
    for (size_t k = 0; k < n; ++k) {
      values.push_back(num(places[at + k].first));
      values.push_back(num(places[at + k].second));
    }
    const std::string sql = std::string("UPDATE ") + server_table(table) +
                            " AS t SET pos = v.pos FROM " +
                            values_list({"integer", "bigint"}, n) +
                            " AS v (id, pos) WHERE t.id = v.id";
    if (!run(sql, values, error)) return false;
  }
  return true;
}

template <typename Record>
bool ServerTablesChange::insert(const std::vector<Record>& records, size_t from, size_t to,
                          int64_t first_pos, std::string& error) {
  // One more than the record's fields, for pos, which stands first both in the column list and
  // among each row's values.
  constexpr size_t COLUMNS = FIELD_COUNT<Record> + 1;
  constexpr size_t ROWS = VALUES_A_STATEMENT / COLUMNS;
  const std::string head = std::string("INSERT INTO ") + server_table(table_id_of<Record>()) +
                           " (pos, " + columns_of<Record>() + ") VALUES ";
  std::vector<std::string> values;
  for (size_t at = from; at < to; at += ROWS) {
    const size_t n = std::min(ROWS, to - at);
    std::string sql = head;
    values.clear();
    for (size_t k = 0; k < n; ++k) {
      sql += k > 0 ? ", ($" : "($";
      // With 8 columns the second row (k = 1) starts at $9. The "$" of a row's first parameter is
      // already in the text added above.
      for (size_t c = 0; c < COLUMNS; ++c)
        sql += (c > 0 ? ", $" : "") + num(int64_t(k * COLUMNS + c + 1));
      sql += ")";
      // With from = 10 and first_pos = 500, record 12 gets position 502, whichever batch it falls
      // in.
      values.push_back(num(first_pos + int64_t(at - from + k)));
      encode_record(records[at + k], values);
    }
    if (!run(sql, values, error)) return false;
  }
  return true;
}

bool ServerTablesChange::remove(TableId table, const std::vector<int32_t>& ids, std::string& error) {
  const std::string sql =
      std::string("DELETE FROM ") + server_table(table) + " WHERE id = ANY($1::integer[])";
  constexpr size_t AT_ONCE = 100000;
  for (size_t from = 0; from < ids.size(); from += AT_ONCE)
    if (!run(sql, {id_array(ids, from, std::min(AT_ONCE, ids.size() - from))}, error))
      return false;
  return true;
}

// greatest keeps next_pos from going back: 50 stored and 42 given stays 50. With last_id 90 and no
// row left at 90 or above, kept_id becomes 90; while row 90 stands, or when last_id is 0, it
// becomes 0. The answer depends on the rows present, so it must run after the removals and
// insertions. The table's name is both spliced into the text and passed as $1, because a parameter
// cannot stand for a table.
bool ServerTablesChange::settle(TableId table, int64_t next_pos, std::string& error) {
  const char* name = server_table(table);
  return run(std::string("UPDATE fishshop_ids SET next_pos = greatest(next_pos, $2::bigint), "
                         "kept_id = CASE WHEN last_id > 0 AND NOT EXISTS (SELECT 1 FROM ") +
                 name + " WHERE id >= fishshop_ids.last_id) THEN last_id ELSE 0 END "
                        "WHERE table_name = $1",
             {name, num(next_pos)}, error);
}

bool ServerTablesChange::store_history(
    const std::function<bool(const std::function<bool(std::string_view)>&)>& produce,
    std::string& error) {
  std::vector<std::string> lines;
  // Tells a failed INSERT from a producer that stopped by itself, since both make produce give
  // false.
  bool stored = true;
  auto flush_lines = [&] {
    if (lines.empty()) return true;
    std::string sql = "INSERT INTO history (line) VALUES ";
    for (size_t i = 0; i < lines.size(); ++i)
      sql += (i > 0 ? ", ($" : "($") + num(int64_t(i + 1)) + ")";
    stored = run(sql, lines, error);
    lines.clear();
    return stored;
  };
  std::string pending;  // a line handed in more than one piece
  const bool produced = produce([&](std::string_view piece) {
    while (!piece.empty()) {
      // Pieces may break anywhere: "ab" and then "c\nd" store "abc" and leave "d" pending. Without
      // a line feed, end is npos and substr takes the whole rest.
      const size_t end = piece.find('\n');
      pending.append(piece.substr(0, end));
      if (end == std::string_view::npos) return true;
      lines.push_back(std::move(pending));
      // A moved-from string has no promised content, so it is emptied before the next line is
      // gathered.
      pending.clear();
      piece.remove_prefix(end + 1);
      if (lines.size() == VALUES_A_STATEMENT && !flush_lines()) return false;
    }
    return true;
  });
  // Checked first, because run has already put the server's own words in `error` and the general
  // message below would overwrite them.
  if (!stored) return false;
  // The last line may come without its line feed.
  if (!pending.empty()) lines.push_back(std::move(pending));
  if (!produced) {
    error = fill(storage_msg::SERVER_FAILED, {shop_.link.where, "history"});
    return false;
  }
  return flush_lines();
}

ServerCommit ServerTablesChange::commit(std::string& error) {
  // Cleared before the outcome is known, so the destructor sends no ROLLBACK after a commit was
  // tried.
  open_ = false;
  PgError failure;
  const ServerCommit end = commit_with_token(shop_, failure, error);
  if (failure.fault != PgFault::NONE) fault_ = failure.fault;
  // Only a definite failure turns into REFUSED; any other outcome is passed on as it came.
  if (end == ServerCommit::FAILED && failure.fault == PgFault::CONSTRAINT)
    return ServerCommit::REFUSED;
  return end;
}

// The template bodies are in this source file, so other sources can link only to the instances
// made here. A new record type needs its own line below.
#define FISHSHOP_SERVER_TABLES_CHANGE(Record)                                                     \
  template bool ServerTablesChange::update(const std::vector<Record>&, std::string&);            \
  template bool ServerTablesChange::insert(const std::vector<Record>&, size_t, size_t, int64_t,        \
                                     std::string&);
FISHSHOP_SERVER_TABLES_CHANGE(Aquarium)
FISHSHOP_SERVER_TABLES_CHANGE(Feed)
FISHSHOP_SERVER_TABLES_CHANGE(Fish)
FISHSHOP_SERVER_TABLES_CHANGE(Specimen)
FISHSHOP_SERVER_TABLES_CHANGE(Client)
FISHSHOP_SERVER_TABLES_CHANGE(Order)
