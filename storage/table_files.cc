#include "storage/table_files.h"

#include "storage/file_system.h"
#include "storage/table_text.h"

const char* const DB_FOLDER = "db";

namespace {

struct TableFile {
  TableId id;
  const char* path;
  const char* base;
};

const TableFile FILES[] = {
    {TableId::AQUARIUMS, "db/aquarium", "aquarium"}, {TableId::FEEDS, "db/feed", "feed"},
    {TableId::FISHES, "db/fish", "fish"},            {TableId::SPECIMENS, "db/speciment", "speciment"},
    {TableId::CLIENTS, "db/client", "client"},       {TableId::ORDERS, "db/order", "order"},
};

template <typename Record>
bool load_any(Table<Record>& table, const std::string& path, std::string& error) {
  // Read piece by piece, not mapped: a file mapped into memory that something
  // else cuts short while it is parsed would kill the program instead of
  // being refused.
  ParseError parse_error;
  bool parsed = read_file_in_pieces(
      path,
      [&](size_t size, const PieceReader& read) {
        return parse_table(TextSource{size, read}, table, parse_error);
      },
      error);
  if (parsed) return true;
  if (!parse_error.unreadable && !parse_error.reason.empty())
    error = "Ошибка в файле " + path + ", строка " + std::to_string(parse_error.line) + ": " +
            parse_error.reason;
  return false;
}

// The table's file content, formatted piece by piece as it is written, so
// that a save never holds a whole table as text.
template <typename Record>
FileWrite table_write(const Table<Record>& table, const std::string& path) {
  FileWrite w;
  w.path = path;
  w.produce = [&table](const TextSink& sink) { return write_table(table, sink); };
  return w;
}

template <typename Record>
bool save_any(const Table<Record>& table, const std::string& path, std::string& error) {
  SaveResult result = replace_files({table_write(table, path)});
  error = result.stored ? result.warning : result.error;
  return result.stored;
}

FileWrite global_write(TableId id) {
  const char* path = table_path(id);
  switch (id) {
    case TableId::AQUARIUMS: return table_write(aquariums, path);
    case TableId::FEEDS: return table_write(feeds, path);
    case TableId::FISHES: return table_write(fishes, path);
    case TableId::SPECIMENS: return table_write(specimens, path);
    case TableId::CLIENTS: return table_write(clients, path);
    case TableId::ORDERS: return table_write(orders, path);
  }
  return FileWrite{path, {}, {}};
}

bool load_one(ShopTables& t, TableId id, std::string& error) {
  const char* path = table_path(id);
  switch (id) {
    case TableId::AQUARIUMS: return load_table(t.aquariums, path, error);
    case TableId::FEEDS: return load_table(t.feeds, path, error);
    case TableId::FISHES: return load_table(t.fishes, path, error);
    case TableId::SPECIMENS: return load_table(t.specimens, path, error);
    case TableId::CLIENTS: return load_table(t.clients, path, error);
    case TableId::ORDERS: return load_table(t.orders, path, error);
  }
  return false;
}

void install(ShopTables& t) { shop = std::move(t); }

}  // namespace

const char* table_path(TableId id) {
  for (const TableFile& f : FILES)
    if (f.id == id) return f.path;
  return "";
}

const std::vector<TableId>& all_table_ids() {
  static const std::vector<TableId> ids = {TableId::AQUARIUMS, TableId::FEEDS,   TableId::FISHES,
                                           TableId::SPECIMENS, TableId::CLIENTS, TableId::ORDERS};
  return ids;
}

bool load_table(Table<Aquarium>& t, const std::string& p, std::string& e) { return load_any(t, p, e); }
bool load_table(Table<Feed>& t, const std::string& p, std::string& e) { return load_any(t, p, e); }
bool load_table(Table<Fish>& t, const std::string& p, std::string& e) { return load_any(t, p, e); }
bool load_table(Table<Specimen>& t, const std::string& p, std::string& e) { return load_any(t, p, e); }
bool load_table(Table<Client>& t, const std::string& p, std::string& e) { return load_any(t, p, e); }
bool load_table(Table<Order>& t, const std::string& p, std::string& e) { return load_any(t, p, e); }

bool save_table(const Table<Aquarium>& t, const std::string& p, std::string& e) { return save_any(t, p, e); }
bool save_table(const Table<Feed>& t, const std::string& p, std::string& e) { return save_any(t, p, e); }
bool save_table(const Table<Fish>& t, const std::string& p, std::string& e) { return save_any(t, p, e); }
bool save_table(const Table<Specimen>& t, const std::string& p, std::string& e) { return save_any(t, p, e); }
bool save_table(const Table<Client>& t, const std::string& p, std::string& e) { return save_any(t, p, e); }
bool save_table(const Table<Order>& t, const std::string& p, std::string& e) { return save_any(t, p, e); }

SaveResult save_tables(const std::vector<TableId>& ids) {
  std::vector<FileWrite> writes;
  for (TableId id : ids) writes.push_back(global_write(id));
  return replace_files(writes);
}

bool load_all_tables(std::string& error) {
  // Loaded aside, so that a refused file changes nothing.
  ShopTables loaded;
  for (TableId id : all_table_ids())
    if (!load_one(loaded, id, error)) return false;
  install(loaded);
  return true;
}

bool open_shop_files(std::vector<std::string>& notices, std::string& error) {
  bool created = false;
  if (!ensure_folder(DB_FOLDER, created, error)) return false;
  if (created) notices.push_back(std::string("Создана папка ") + DB_FOLDER);
  bool busy = false;
  if (!lock_folder(DB_FOLDER, busy, error)) return false;

  std::vector<std::string> bases;
  for (const TableFile& f : FILES) bases.push_back(f.base);
  if (!recover_interrupted_saves(DB_FOLDER, bases, error)) return false;

  // Every existing file is read before any missing one is created, so that a
  // refused file leaves the folder exactly as it was; the tables are loaded
  // aside, so that it leaves them as they were too.
  ShopTables loaded;
  std::vector<TableId> missing;
  for (TableId id : all_table_ids()) {
    std::string look_error;
    if (path_exists(table_path(id), look_error)) {
      if (!load_one(loaded, id, error)) return false;
    } else if (!look_error.empty()) {
      error = look_error;
      return false;
    } else {
      missing.push_back(id);
    }
  }
  for (TableId id : missing) {
    SaveResult created_file = replace_files({FileWrite{table_path(id), "0\n", {}}});
    if (!created_file.stored) {
      error = created_file.error;
      return false;
    }
    notices.push_back(std::string("Файл ") + table_path(id) + " не найден, создана пустая таблица");
  }
  install(loaded);
  return true;
}
