#include "storage/table_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "storage/file_seam.h"
#include "storage/file_system.h"
#include "storage/kept_ids.h"
#include "storage/messages.h"
#include "storage/parallel_load.h"
#include "storage/table_text.h"

const char* const DB_FOLDER = "db";

namespace {

using namespace storage_msg;

std::string in_folder_path(const Folder& folder, const std::string& name) {
  return folder.path + "/" + name;
}

// The message for a text the reader refused or had no memory for (a
// failed read has named the file itself).
void explain(const ParseError& parse_error, const Folder& folder, const std::string& name,
             std::string& error) {
  switch (parse_error.failure) {
    case ParseFailure::REFUSED:
      error = ERROR_IN_FILE + in_folder_path(folder, name) + LINE +
              std::to_string(parse_error.line) + ": " + parse_error.reason;
      break;
    case ParseFailure::OUT_OF_MEMORY:
      error = std::string(CANNOT_READ_FILE) + " " + in_folder_path(folder, name) + ": " +
              parse_error.reason;
      break;
    case ParseFailure::SOURCE_FAILED:  // the read error names the file itself
    case ParseFailure::NONE: break;
  }
}

// Reads the table from `name` in `dir` piece by piece, not mapped: a file
// mapped into memory that something else cuts short while it is parsed would
// kill the program instead of being refused.
// With a journal's outlook, the table is read as that journal will leave it.
template <typename Record>
bool load_in(Table<Record>& table, const Folder& folder, const std::string& name, bool& missing,
             std::string& error, const JournalOutlook& outlook = {}) {
  ParseError parse_error;
  bool parsed = read_file_after_journal(
      folder, outlook, name,
      [&](size_t size, const PieceReader& read) {
        return parse_table(TextSource{size, read}, table, parse_error);
      },
      missing, error);
  if (parsed) return true;
  explain(parse_error, folder, name, error);
  return false;
}

// The six files loaded into `tables` (on several threads when they are
// large, see parallel_load.h). False at the first file that failed, a
// missing one too if `missing_stops`; `missing` lists those that did not.
bool load_six(const Folder& folder, ShopTables& tables, bool missing_stops,
              std::vector<TableId>& missing, std::string& error) {
  std::vector<FileLoad> loads = load_shop_tables(folder, tables, missing_stops);
  for (size_t i = 0; i < loads.size(); ++i) {
    const FileLoad& load = loads[i];
    if (load.loaded) continue;
    if (load.missing && !missing_stops) {
      missing.push_back(all_table_ids()[i]);
      continue;
    }
    error = load.error;
    explain(load.parse_error, folder, table_base(all_table_ids()[i]), error);
    return false;
  }
  return true;
}

// The table's file content, formatted piece by piece as it is written, so
// that a save never holds a whole table as text.
template <typename Record>
FileWrite table_write(const Table<Record>& table, const std::string& name) {
  FileWrite w;
  w.name = name;
  w.produce = [&table](const TextSink& sink) { return write_table(table, sink); };
  return w;
}

// One line per table: its id, its file's name and its member of ShopTables.
struct TableFile {
  TableId id;
  const char* base;
  bool (*load)(ShopTables& tables, const Folder& folder, const std::string& name, bool& missing,
               std::string& error, const JournalOutlook& outlook);
  size_t (*count)(const ShopTables& tables);
  FileWrite (*write)(const ShopTables& tables, const std::string& name);
};

template <auto Member>
constexpr TableFile table_file(TableId id, const char* base) {
  return {id, base,
          [](ShopTables& t, const Folder& f, const std::string& name, bool& missing,
             std::string& error, const JournalOutlook& outlook) {
            return load_in(t.*Member, f, name, missing, error, outlook);
          },
          [](const ShopTables& t) { return (t.*Member).items.size(); },
          [](const ShopTables& t, const std::string& name) { return table_write(t.*Member, name); }};
}

const TableFile FILES[] = {
    table_file<&ShopTables::aquariums>(TableId::AQUARIUMS, "aquarium"),
    table_file<&ShopTables::feeds>(TableId::FEEDS, "feed"),
    table_file<&ShopTables::fishes>(TableId::FISHES, "fish"),
    table_file<&ShopTables::specimens>(TableId::SPECIMENS, "speciment"),
    table_file<&ShopTables::clients>(TableId::CLIENTS, "client"),
    table_file<&ShopTables::orders>(TableId::ORDERS, "order"),
};

const TableFile& file_of(TableId id) {
  for (const TableFile& f : FILES)
    if (f.id == id) return f;
  return FILES[0];
}

// Every file of the shop a save writes: the tables and the file of kept ids.
// Only these are ever named by a journal or recovered.
std::vector<std::string> saved_names() {
  std::vector<std::string> names;
  for (const TableFile& f : FILES) names.push_back(f.base);
  names.push_back(KEPT_IDS);
  return names;
}

// The same and the copies an edit keeps beside the tables: the names whose
// temporary files a start clears away.
std::vector<std::string> written_names() {
  std::vector<std::string> names = saved_names();
  for (const TableFile& f : FILES) names.push_back(std::string(f.base) + ".old");
  return names;
}

// Reads the file of kept ids of the folder (as the journal of `outlook`
// will leave it) into the tables' kept ids; a missing file keeps none.
bool load_kept_ids(ShopTables& tables, const Folder& folder, std::string& error,
                   const JournalOutlook& outlook = {}) {
  // Most shops never had an edit take a highest id: a look, not an open.
  bool replaced = false;
  for (const std::string& r : outlook.replaced) replaced = replaced || r == KEPT_IDS;
  if (!replaced && !something_at(folder, KEPT_IDS)) return true;
  std::string text;
  bool missing = false;
  bool too_long = false;
  bool read = read_file_after_journal(
      folder, outlook, KEPT_IDS,
      [&](size_t size, const PieceReader& reader) {
        too_long = size > MAX_KEPT_IDS;
        return !too_long && whole_into(text)(size, reader);
      },
      missing, error);
  if (!read) {
    if (missing) {
      error.clear();
      return true;
    }
    if (too_long)
      error = std::string(CANNOT_READ_FILE) + " " + in_folder_path(folder, KEPT_IDS) + ": " +
              KEPT_IDS_TOO_LONG;
    return false;
  }
  int64_t line = 0;
  std::string reason;
  if (parse_kept_ids(text, tables, line, reason)) return true;
  error = ERROR_IN_FILE + in_folder_path(folder, KEPT_IDS) + LINE + std::to_string(line) + ": " +
          reason;
  return false;
}

// A lone table's path split into its folder and its name there.
bool open_folder_of(const std::string& path, Folder& folder, std::string& name,
                    std::string& error) {
  size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  return open_folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
                     folder, error);
}

template <typename Record>
bool load_any(Table<Record>& table, const std::string& path, std::string& error) {
  Folder folder;
  std::string name;
  bool missing = false;
  if (!open_folder_of(path, folder, name, error)) return false;
  bool loaded = load_in(table, folder, name, missing, error);
  close_folder(folder);
  return loaded;
}

template <typename Record>
bool save_any(const Table<Record>& table, const std::string& path, std::string& error) {
  Folder folder;
  std::string name;
  if (!open_folder_of(path, folder, name, error)) return false;
  SaveResult result = replace_files(folder, {table_write(table, name)});
  close_folder(folder);
  error = result.stored ? result.warning : result.error;
  return result.stored;
}

// Whether a temporary file of an old journal loads as the table it would
// replace (the old journal gives no size or checksum to go by).
bool loads_as_table(const std::string& base, int dir, const std::string& shown,
                    const std::string& temp_name) {
  for (const TableFile& f : FILES) {
    if (base != f.base) continue;
    size_t slash = shown.rfind('/');
    Folder folder{slash == std::string::npos ? "." : shown.substr(0, slash), dir};
    ShopTables scratch;
    bool missing = false;
    std::string ignored;
    return f.load(scratch, folder, temp_name, missing, ignored, {});
  }
  return false;
}

Folder& shop_folder() {
  static Folder folder;
  return folder;
}

}  // namespace

const char* table_base(TableId id) { return file_of(id).base; }

std::string table_path(const std::string& folder, TableId id) {
  return folder + "/" + table_base(id);
}

const char* table_path(TableId id) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (const TableFile& f : FILES) p.push_back(std::string(DB_FOLDER) + "/" + f.base);
    return p;
  }();
  for (size_t i = 0; i < std::size(FILES); ++i)
    if (FILES[i].id == id) return paths[i].c_str();
  return "";
}

bool table_named(const std::string& base, TableId& id) {
  for (const TableFile& f : FILES)
    if (base == f.base) {
      id = f.id;
      return true;
    }
  return false;
}

const std::vector<TableId>& all_table_ids() {
  static const std::vector<TableId> ids = [] {
    std::vector<TableId> all;
    for (const TableFile& f : FILES) all.push_back(f.id);
    return all;
  }();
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

std::vector<FileWrite> table_writes(const ShopTables& tables, const std::vector<TableId>& ids,
                                    bool with_kept_ids) {
  std::vector<FileWrite> writes;
  for (TableId id : ids) writes.push_back(file_of(id).write(tables, table_base(id)));
  if (with_kept_ids) writes.push_back(FileWrite{KEPT_IDS, format_kept_ids(tables)});
  return writes;
}

SaveResult save_tables(const Folder& folder, const ShopTables& tables,
                       const std::vector<TableId>& ids, bool with_kept_ids) {
  return replace_files(folder, table_writes(tables, ids, with_kept_ids));
}

SaveResult save_tables(const std::vector<TableId>& ids, bool with_kept_ids) {
  if (shop_folder().fd >= 0) return save_tables(shop_folder(), shop, ids, with_kept_ids);
  Folder folder;
  SaveResult result;
  if (!open_folder(DB_FOLDER, folder, result.error)) {
    for (TableId id : ids) result.still_old.push_back(table_path(id));
    return result;
  }
  result = save_tables(folder, shop, ids, with_kept_ids);
  close_folder(folder);
  return result;
}

bool load_all_tables(const std::string& path, ShopTables& tables, std::string& error) {
  Folder folder;
  if (!open_folder(path, folder, error)) return false;
  // Loaded aside, so that a refused file changes nothing.
  ShopTables loaded;
  std::vector<TableId> missing;
  bool all = load_kept_ids(loaded, folder, error) && load_six(folder, loaded, true, missing, error);
  close_folder(folder);
  if (all) tables = std::move(loaded);
  return all;
}

bool load_all_tables(std::string& error) { return load_all_tables(DB_FOLDER, shop, error); }

bool recover_shop_folder(const std::string& path, std::vector<std::string>& notices,
                         std::string& error) {
  Folder folder;
  if (!open_folder(path, folder, error)) return false;
  bool recovered = recover_interrupted_saves(folder, saved_names(), written_names(),
                                             loads_as_table, folder_writable(folder), notices,
                                             error);
  close_folder(folder);
  return recovered;
}

bool open_shop_files(const std::string& path, ShopTables& tables,
                     std::vector<std::string>& notices, std::string& error) {
  Folder folder;
  bool created = false;
  bool busy = false;
  if (!open_shop_folder(path, folder, created, busy, error)) return false;
  std::vector<std::string> said;
  if (created) said.push_back(CREATED_FOLDER + path);
  const bool writable = folder_writable(folder);
  if (!writable) said.push_back(READ_ONLY_BEFORE + path + READ_ONLY_AFTER);
  auto give_up = [&folder] {
    close_folder(folder);
    return false;
  };
  if (!recover_interrupted_saves(folder, saved_names(), written_names(), loads_as_table,
                                 writable, said, error))
    return give_up();

  // Every existing file is read before any missing one is created, so that a
  // refused file leaves the folder exactly as it was; the tables are loaded
  // aside, so that it leaves them as they were too.
  ShopTables loaded;
  if (!load_kept_ids(loaded, folder, error)) return give_up();
  std::vector<TableId> absent;
  if (!load_six(folder, loaded, false, absent, error)) return give_up();
  std::vector<const TableFile*> missing;
  for (TableId id : absent) missing.push_back(&file_of(id));
  for (const TableFile* f : missing) {
    const std::string shown = table_path(path, f->id);
    if (!writable) {
      said.push_back(FILE_WORD + shown + MISSING_FILE_NOT_CREATED);
      continue;
    }
    SaveResult made = replace_files(folder, {FileWrite{f->base, "0\n", {}}});
    if (!made.stored) {
      error = made.error;
      return give_up();
    }
    said.push_back(FILE_WORD + shown + MISSING_FILE_CREATED);
  }
  tables = std::move(loaded);
  notices.insert(notices.end(), said.begin(), said.end());
  close_folder(shop_folder());
  shop_folder() = folder;
  return true;
}

bool open_shop_files(std::vector<std::string>& notices, std::string& error) {
  return open_shop_files(DB_FOLDER, shop, notices, error);
}

const Folder& shop_folder_in_use() { return shop_folder(); }

void close_shop_files() { close_folder(shop_folder()); }

bool read_shop(const std::string& path, const std::vector<TableId>& ids, ShopTables& tables,
               ShopReading& reading, const ContentUser& keep, std::string& error) {
  reading = ShopReading{};
  Folder folder;
  if (!open_folder(path, folder, error)) return false;
  if (!lock_saves(folder, true, error)) {
    close_folder(folder);
    return false;
  }
  bool looked = examine_journal(folder, saved_names(), loads_as_table, reading.journal, error);
  if (looked) reading.leftovers = leftover_temporaries(folder, written_names(), reading.journal);
  if (looked && keep) {
    // Taken as it is, but only if it reads as a file of kept ids.
    std::string bytes;
    bool missing = false;
    ShopTables scratch;
    if (read_file_after_journal(folder, reading.journal, KEPT_IDS, whole_into(bytes), missing,
                                reading.kept_ids_error) &&
        load_kept_ids(scratch, folder, reading.kept_ids_error, reading.journal))
      keep(KEPT_IDS, std::move(bytes));
    else if (missing)
      reading.kept_ids_error.clear();
  } else if (looked) {
    load_kept_ids(tables, folder, reading.kept_ids_error, reading.journal);
  }
  for (TableId id : looked ? ids : std::vector<TableId>{}) {
    const TableFile& f = file_of(id);
    TableReading r;
    r.id = id;
    if (keep) {
      std::string bytes;
      r.loaded = read_file_after_journal(folder, reading.journal, f.base, whole_into(bytes),
                                         r.missing, r.error);
      if (r.loaded) keep(f.base, std::move(bytes));
    } else {
      r.loaded = f.load(tables, folder, f.base, r.missing, r.error, reading.journal);
      if (r.loaded) r.records = f.count(tables);
    }
    reading.files.push_back(std::move(r));
  }
  unlock_saves(folder, true);
  close_folder(folder);
  return looked;
}

bool holds_table_files(const std::string& path, bool& missing, std::string& error) {
  FileSeam& seam = file_seam();
  missing = false;
  error.clear();
  int fd = seam.open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) {
    missing = fd == -ENOENT;
    if (!missing) error = std::string(CANNOT_OPEN_FOLDER) + " " + path + ": " + reason_text(-fd);
    return false;
  }
  bool any = false;
  for (const TableFile& f : FILES) {
    struct stat st;
    any = any || seam.stat_entry(fd, f.base, st) == 0;
  }
  seam.close(fd);
  return any;
}
