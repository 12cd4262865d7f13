/*
 * Writes a shop held in memory to a PostgreSQL server in one transaction, and reads its tables or
 * its history back. Insert statements and their values are both built by walking the FIELDS list
 * of the record type, so columns and parameters stay in step. Seeding opens the shop first, then
 * begins, takes the lock, inserts the tables and after them the history, and commits. Each reader
 * makes a connection of its own.
 */
#include "testing/server_seed.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "storage/server/pg_link.h"
#include "storage/server/server_rows.h"
#include "storage/server/server_schema.h"
#include "storage/server/server_shop.h"
#include "storage/table_registry.h"

namespace {

bool run(PgLink& link, const std::string& sql, const std::vector<std::string>& params,
         std::string& error) {
  PgError e;
  if (pg_do(link, sql.c_str(), e, param_pointers(params))) return true;
  error = pg_error_line(e);
  return false;
}

// The statement that inserts one record of the type, with its position.
template <typename Record>
std::string insert_statement() {
  // `pos` takes $1 and the fields follow from $2: two fields named id and name would give (pos,
  // id, name) and ($1, $2, $3).
  std::string columns = "pos", values = "$1";
  int n = 1;
  for (const Field<Record>& f : FIELDS<Record>) {
    columns += std::string(", ") + f.name;
    values += ", $" + std::to_string(++n);
  }
  return std::string("INSERT INTO ") + server_table(table_id_of<Record>()) + " (" + columns +
         ") VALUES (" + values + ")";
}

template <typename Record>
bool put_table(PgLink& link, const Table<Record>& table, std::string& error) {
  const std::string insert = insert_statement<Record>();
  int32_t highest = 0;
  for (size_t pos = 0; pos < table.items.size(); ++pos) {
    const Record& r = table.items[pos];
    // The position goes first, to match $1 of insert_statement.
    std::vector<std::string> values{std::to_string(pos)};
    for (const Field<Record>& f : FIELDS<Record>) {
      if (f.kind == FieldKind::INTEGER) values.push_back(std::to_string(r.*(f.integer)));
      else values.emplace_back(text_of(r.*(f.text)));
    }
    if (!run(link, insert, values, error)) {
      error = std::string(server_table(table_id_of<Record>())) + " record " +
              std::to_string(pos) + " (id " + std::to_string(r.id) + "): " + error;
      return false;
    }
    highest = std::max(highest, r.id);
  }
  // The highest of the three wins: last_id 5, kept_id 3 and a record with id 9 store 9. An empty
  // table keeps the larger of its own two.
  const int32_t last = std::max({table.last_id, table.kept_id, highest});
  // Positions run from 0, so the item count is the next free one: three records take 0 to 2 and
  // next_pos becomes 3.
  return run(link,
             "UPDATE fishshop_ids SET last_id = $2, kept_id = $3, next_pos = $4 "
             "WHERE table_name = $1",
             {server_table(table_id_of<Record>()), std::to_string(last),
              std::to_string(table.kept_id), std::to_string(table.items.size())},
             error);
}

}  // namespace

bool seed_server(const std::string& uri, const ShopTables& tables,
                 const std::vector<std::string>& history_lines, std::string& error) {
  ServerShop shop;
  std::vector<std::string> notices;
  if (!open_server_shop(uri, shop, notices, error)) return false;
  PgLink& link = shop.link;
  if (!run(link, "BEGIN", {}, error) ||
      !run(link, SHOP_LOCK_SQL, {}, error))
    return false;
  bool put = true;
  // Once `put` is false nothing more is sent. PostgreSQL refuses further statements in a failed
  // transaction, and that refusal would overwrite the error that matters.
  for (TableId id : all_table_ids())
    put = put && with_table(tables, id, [&](const auto& table) { return put_table(link, table, error); });
  for (const std::string& line : history_lines)
    put = put && run(link, "INSERT INTO history (line) VALUES ($1)", {line}, error);
  // The keys and the rule of sold specimens are checked at the commit.
  if (put && run(link, "COMMIT", {}, error)) return true;
  // The rollback reports into a string of its own, so that the caller still gets the first error.
  std::string ignored;
  run(link, "ROLLBACK", {}, ignored);
  return false;
}

bool read_server_tables(const std::string& uri, ShopTables& tables, std::string& error) {
  ServerShop shop;
  // Connects directly and not through open_server_shop, which would make the tables in an empty
  // database.
  return pg_connect(uri, shop.link, error) && load_server_tables(shop, tables, error);
}

bool read_server_history(const std::string& uri, std::vector<std::string>& lines,
                         std::string& error) {
  ServerShop shop;
  lines.clear();
  return pg_connect(uri, shop.link, error) &&
         stream_server_history(
             shop,
             [&lines](std::string_view line) {
               // Copies the text, so `lines` does not depend on how long the view stays valid.
               lines.emplace_back(line);
               return true;
             },
             error);
}
