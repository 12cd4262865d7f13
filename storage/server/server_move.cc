#include "storage/server/server_move.h"

#include <charconv>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/server/pg_link.h"
#include "storage/server/server_rows.h"
#include "storage/server/server_schema.h"
#include "storage/shop/backup.h"
#include "storage/text/history_text.h"
#include "storage/text/kept_ids.h"
#include "storage/text/table_files.h"
#include "storage/text/table_reader.h"

namespace {

using namespace storage_msg;

// The tables in the order they are copied: each after the ones its rows
// name, so that a specimen finds its species' type (a trigger reads it).
constexpr TableId COPY_ORDER[] = {TableId::AQUARIUMS, TableId::FEEDS,     TableId::FISHES,
                                  TableId::CLIENTS,   TableId::SPECIMENS, TableId::ORDERS};

std::string num(int64_t value) { return std::to_string(value); }

void append_number(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A specimen comes with its species' type, which the server keeps beside
// it (for the key of an aquarium's one type): given here, no trigger looks
// it up a row at a time, and the key on the species' id and type judges it.
using SpeciesTypes = std::unordered_map<int32_t, int32_t>;

template <typename Record>
std::string copy_statement() {
  std::string sql = std::string("COPY ") + server_table(table_id_of<Record>()) + " (pos";
  for (const Field<Record>& f : FIELDS<Record>) sql += std::string(", ") + f.name;
  if constexpr (std::is_same_v<Record, Specimen>) sql += ", fish_type";
  return sql + ") FROM STDIN";
}

// The rows of `table` in COPY's text format, a few thousand at a time.
template <typename Record>
bool copy_rows(const Table<Record>& table, const SpeciesTypes& types,
               const std::function<bool(std::string_view)>& sink) {
  std::string rows;
  for (size_t pos = 0; pos < table.items.size(); ++pos) {
    const Record& r = table.items[pos];
    append_number(rows, static_cast<int64_t>(pos));
    for (const Field<Record>& f : FIELDS<Record>) {
      rows += '\t';
      if (f.kind == FieldKind::INTEGER) append_number(rows, r.*(f.integer));
      else append_copy_text(rows, text_of(r.*(f.text)));
    }
    if constexpr (std::is_same_v<Record, Specimen>) {
      // A species that is not there (which the rule book has refused) is
      // left to the server's key.
      const auto type = types.find(r.fish_id);
      rows += '\t';
      if (type != types.end()) append_number(rows, type->second);
      else rows += "\\N";
    }
    rows += '\n';
    if (rows.size() >= 64 * 1024) {
      if (!sink(rows)) return false;
      rows.clear();
    }
  }
  return rows.empty() || sink(rows);
}

// The history's lines (each ending in a line feed) as rows of one column.
bool copy_lines(std::string_view lines, const std::function<bool(std::string_view)>& sink) {
  std::string rows;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    append_copy_text(rows, lines.substr(0, end));
    rows += '\n';
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (rows.size() >= 64 * 1024) {
      if (!sink(rows)) return false;
      rows.clear();
    }
  }
  return rows.empty() || sink(rows);
}

// Parses the folder's files into `shop` as a start reads them: the kept
// ids first, so that a record stored with id 0 gets its id above them.
bool parse_files(const std::string& path, const std::vector<ShopFile>& files, FilesShop& shop,
                 std::string& error) {
  const Folder shown(path, -1);
  for (const ShopFile& f : files) {
    if (f.name != KEPT_IDS) continue;
    int64_t line = 0;
    std::string reason;
    if (!parse_kept_ids(f.bytes, shop.tables, line, reason)) {
      error = fill(ERROR_IN_FILE, {join(path, KEPT_IDS), num(line), reason});
      return false;
    }
  }
  for (TableId id : all_table_ids()) {
    const ShopFile* file = nullptr;
    for (const ShopFile& f : files)
      if (f.name == table_base(id)) file = &f;
    if (file == nullptr) {
      error = fill(TABLE_FILE_NOT_FOUND, {table_path(path, id)});
      return false;
    }
    ParseError parse_error;
    const bool parsed = with_table(shop.tables, id, [&](auto& table) {
      return parse_table(std::string_view(file->bytes), table, parse_error);
    });
    if (!parsed) {
      explain_parse_error(parse_error, shown, file->name, error);
      return false;
    }
  }
  return true;
}

// The history's lines after its header, as the file holds them.
bool take_history(const std::string& path, std::string& bytes, FilesShop& shop,
                  std::string& error) {
  const std::string shown = join(path, HISTORY);
  const std::string header = std::string(HISTORY_HEADER) + "\n";
  if (bytes.empty()) return true;
  if (bytes.compare(0, header.size(), header) != 0) {
    error = fill(ERROR_IN_FILE, {shown, "1", fill(HISTORY_BAD_HEADER, {HISTORY_HEADER})});
    return false;
  }
  int64_t lines = 0;
  for (size_t at = header.size(); at < bytes.size(); ++lines) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      error = fill(MOVE_HISTORY_TORN_CUT,
                   {fill(ERROR_IN_FILE, {shown, num(lines + 2), HISTORY_LINE_TORN})});
      return false;
    }
    at = end + 1;
  }
  bytes.erase(0, header.size());
  shop.history = std::move(bytes);
  shop.history_lines = lines;
  return true;
}

// A transaction of the move under the shop's lock, rolled back unless
// committed.
struct MoveTransaction {
  PgLink& link;
  bool open = false;
  explicit MoveTransaction(PgLink& l) : link(l) {}
  ~MoveTransaction() {
    PgError ignored;
    if (open && pg_alive(link)) pg_do(link, "ROLLBACK", ignored);
  }
};

// What stands in the database's schema already, as psql's \d lists it.
bool database_empty(PgLink& link, const std::string& database, std::string& error) {
  PgResult r;
  PgError e;
  if (!pg_run(link, "SELECT current_setting('server_encoding'), current_schema()", {}, r, e)) {
    error = server_error(link, e);
    return false;
  }
  const std::string encoding(pg_text(r.get(), 0, 0));
  if (encoding != "UTF8" && encoding != "WIN866") {
    error = fill(SERVER_BAD_ENCODING, {database, link.where, encoding});
    return false;
  }
  if (pg_null(r.get(), 0, 1)) {
    error = fill(SERVER_NO_SCHEMA, {database, link.where});
    return false;
  }
  if (!pg_run(link,
              "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
              "WHERE n.nspname = current_schema() AND c.relkind IN ('r','p','v','m','f','S') "
              "ORDER BY c.relname",
              {}, r, e)) {
    error = server_error(link, e);
    return false;
  }
  const int found = pg_rows(r.get());
  if (found == 0) return true;
  std::string named;
  for (int i = 0; i < found && i < 5; ++i)
    named += (i > 0 ? ", " : "") + std::string(pg_text(r.get(), i, 0));
  if (found > 5) named += " и ещё " + num(found - 5);
  error = fill(MOVE_DATABASE_NOT_EMPTY, {database, link.where, named});
  return false;
}

bool run(PgLink& link, const char* sql, const std::vector<std::string>& params,
         std::string& error) {
  PgError e;
  if (pg_do(link, sql, e, param_pointers(params))) return true;
  error = server_error(link, e);
  return false;
}

// Sets each table's ids as the folder has them and makes sure that the
// server's count of them came out as the folder's: statement triggers
// fire once for a whole COPY, and a row count or an id that came out
// otherwise is a fault of the move, not a shop to keep.
bool settle_ids(PgLink& link, const FilesShop& shop, std::string& error) {
  for (TableId id : all_table_ids()) {
    const bool set = with_table(shop.tables, id, [&](const auto& t) {
      return run(link,
                 "UPDATE fishshop_ids SET last_id = $2, kept_id = $3, next_pos = $4 "
                 "WHERE table_name = $1",
                 {server_table(id), num(t.last_id), num(t.kept_id), num(t.count())}, error);
    });
    if (!set) return false;
  }
  PgResult r;
  PgError e;
  if (!pg_run(link, "SELECT table_name, last_id, kept_id, next_pos, rows FROM fishshop_ids", {},
              r, e)) {
    error = server_error(link, e);
    return false;
  }
  for (int i = 0; i < pg_rows(r.get()); ++i)
    for (TableId id : all_table_ids()) {
      if (pg_text(r.get(), i, 0) != server_table(id)) continue;
      const bool same = with_table(shop.tables, id, [&](const auto& t) {
        if (pg_int(r.get(), i, 1) == t.last_id && pg_int(r.get(), i, 2) == t.kept_id &&
            pg_long(r.get(), i, 3) == t.count() && pg_long(r.get(), i, 4) == t.count())
          return true;
        error = fill(MOVE_IDS_DIFFER,
                     {server_table(id), std::string(pg_text(r.get(), i, 1)), num(t.last_id),
                      std::string(pg_text(r.get(), i, 2)), num(t.kept_id),
                      std::string(pg_text(r.get(), i, 4)), num(t.count())});
        return false;
      });
      if (!same) return false;
    }
  if (!pg_run(link, "SELECT count(*) FROM history", {}, r, e)) {
    error = server_error(link, e);
    return false;
  }
  if (pg_long(r.get(), 0, 0) != shop.history_lines) {
    error = fill(MOVE_HISTORY_DIFFERS,
                 {std::string(pg_text(r.get(), 0, 0)), num(shop.history_lines)});
    return false;
  }
  return true;
}

bool copy_tables(PgLink& link, const FilesShop& shop, std::string& error) {
  SpeciesTypes types;
  for (const Fish& f : shop.tables.fishes.items) types.emplace(f.id, f.type);
  for (TableId id : COPY_ORDER) {
    PgError e;
    const bool copied = with_table(shop.tables, id, [&](const auto& t) {
      using Record = record_of<decltype(t)>;
      if (t.items.empty()) return true;
      return pg_copy_in(link, copy_statement<Record>().c_str(),
                        [&t, &types](const std::function<bool(std::string_view)>& sink) {
                          return copy_rows(t, types, sink);
                        },
                        e);
    });
    if (!copied) {
      error = server_error(link, e);
      return false;
    }
  }
  if (shop.history.empty()) return true;
  PgError e;
  if (pg_copy_in(link, "COPY history (line) FROM STDIN",
                 [&shop](const std::function<bool(std::string_view)>& sink) {
                   return copy_lines(shop.history, sink);
                 },
                 e))
    return true;
  error = server_error(link, e);
  return false;
}

}  // namespace

bool read_files_shop(const std::string& path, FilesShop& shop, std::string& error) {
  std::vector<ShopFile> files;
  if (!read_shop_files(path, files, error)) return false;
  if (!parse_files(path, files, shop, error)) return false;
  for (ShopFile& f : files)
    if (f.name == HISTORY) return take_history(path, f.bytes, shop, error);
  return true;
}

bool move_to_server(const std::string& uri, const FilesShop& shop, std::string& where,
                    std::string& error) {
  PgLink link;
  if (!pg_connect(uri, link, error)) return false;
  PgResult r;
  PgError e;
  std::string database = "?";
  if (pg_run(link, "SELECT current_database()", {}, r, e) && pg_rows(r.get()) == 1)
    database = std::string(pg_text(r.get(), 0, 0));
  where = database + " (" + link.where + ")";
  MoveTransaction t(link);
  if (!pg_do(link, "BEGIN", e)) {
    error = server_error(link, e);
    return false;
  }
  t.open = true;
  // The lock first, then the look: a second move onto the same database
  // waits here and then finds the first one's tables.
  if (!run(link, SHOP_LOCK_SQL, {}, error) ||
      !database_empty(link, database, error))
    return false;
  if (!pg_script(link, schema_sql(), e)) {
    error = server_error(link, e);
    return false;
  }
  if (!copy_tables(link, shop, error) || !settle_ids(link, shop, error)) return false;
  t.open = false;
  if (!pg_do(link, "COMMIT", e)) {
    error = server_error(link, e);
    return false;
  }
  return true;
}

bool read_server_shop(const std::string& uri, ShopTables& tables, std::string& history,
                      std::string& where, std::string& error) {
  ServerShop server;
  if (!pg_connect(uri, server.link, error)) return false;
  PgResult r;
  PgError e;
  // A copy never writes: an empty database is no shop to copy, and is
  // left without the tables a start would make in it.
  if (!pg_run(server.link,
              "SELECT current_database(), to_regclass('fishshop_schema') IS NOT NULL", {}, r, e)) {
    error = server_error(server.link, e);
    return false;
  }
  server.database = std::string(pg_text(r.get(), 0, 0));
  where = server.database + " (" + server.link.where + ")";
  if (pg_text(r.get(), 0, 1) != "t") {
    error = fill(SERVER_NO_SHOP, {server.database, server.link.where});
    return false;
  }
  if (prepare_schema(server.link, error) != SchemaState::READY) return false;
  history.clear();
  return load_server_snapshot(server, tables,
                              [&history](std::string_view line) {
                                history.append(line);
                                history += '\n';
                                return true;
                              },
                              error);
}
