#include "storage/text/table_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "storage/disk/file_seam.h"
#include "storage/text/history_text.h"
#include "storage/text/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/text/table_text.h"

namespace {

using namespace storage_msg;

// Reads the table from `name` of the folder piece by piece, not mapped: a
// file mapped into memory that something else cuts short while it is
// parsed would kill the program instead of being refused. With a journal's
// outlook, the table is read as that journal will leave it.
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
  explain_parse_error(parse_error, folder, name, error);
  return false;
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

// A lone table's path split into its folder and its name there.
bool open_folder_of(const std::string& path, Folder& folder, std::string& name,
                    std::string& error) {
  name = name_of(path);
  return open_folder(parent_of(path), folder, error);
}

template <typename Record>
bool load_any(Table<Record>& table, const std::string& path, std::string& error) {
  Folder folder;
  std::string name;
  bool missing = false;
  return open_folder_of(path, folder, name, error) && load_in(table, folder, name, missing, error);
}

template <typename Record>
bool save_any(const Table<Record>& table, const std::string& path, std::string& error) {
  Folder folder;
  std::string name;
  if (!open_folder_of(path, folder, name, error)) return false;
  SaveResult result = replace_files(folder, {table_write(table, name)});
  error = result.stored ? result.warning : result.error;
  return result.stored;
}

}  // namespace

void explain_parse_error(const ParseError& parse_error, const Folder& folder,
                         const std::string& name, std::string& error) {
  switch (parse_error.failure) {
    case ParseFailure::REFUSED:
      error = fill(ERROR_IN_FILE, {join(folder.path, name), std::to_string(parse_error.line),
                                   parse_error.reason});
      break;
    case ParseFailure::OUT_OF_MEMORY:
      failed_as(error, CANNOT_READ_FILE, join(folder.path, name), parse_error.reason.c_str());
      break;
    case ParseFailure::SOURCE_FAILED:  // the read error names the file itself
    case ParseFailure::NONE: break;
  }
}

std::string table_path(const std::string& folder, TableId id) { return join(folder, table_base(id)); }

const std::vector<std::string>& saved_file_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (TableId id : all_table_ids()) all.push_back(table_base(id));
    all.push_back(KEPT_IDS);
    return all;
  }();
  return names;
}

const std::vector<std::string>& journalled_file_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = saved_file_names();
    all.push_back(HISTORY);
    return all;
  }();
  return names;
}

const std::vector<std::string>& written_file_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = journalled_file_names();
    for (TableId id : all_table_ids()) all.push_back(std::string(table_base(id)) + ".old");
    return all;
  }();
  return names;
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

namespace {

// The table's file opened for its reader: its name looked at first
// (nothing is read through a link that no save would follow), then the
// file, or the temporary file the journal of `outlook` will put in its
// place.
bool open_table_after_journal(TableId id, const Folder& folder, const JournalOutlook& outlook,
                              const OffsetUser& use, bool& missing, std::string& error) {
  const std::string name = table_base(id);
  Place place;
  if (!resolve(folder, name, place, error)) return false;
  if (std::ranges::find(outlook.replaced, name) == outlook.replaced.end())
    return read_file_at_offsets(folder, name, use, missing, error);
  return read_file_at_offsets(place.dir, place.temp(), place.shown_temp(), use, missing, error);
}

}  // namespace

std::vector<FileLoad> load_tables_together(const Folder& folder, const std::vector<TableId>& ids,
                                           ShopTables& tables, bool each_apart,
                                           const JournalOutlook& outlook) {
  auto open_file = [&](TableId id, const OffsetUser& use, bool& missing, std::string& error) {
    return open_table_after_journal(id, folder, outlook, use, missing, error);
  };
  auto stops = [each_apart](const FileLoad& load) { return !each_apart && !load.loaded; };
  std::vector<FileLoad> loads = load_table_files(folder, ids, open_file, stops, tables);
  for (size_t i = 0; i < loads.size(); ++i)
    if (!loads[i].loaded)
      explain_parse_error(loads[i].parse_error, folder, table_base(ids[i]), loads[i].error);
  return loads;
}

bool load_table_file(TableId id, const Folder& folder, ShopTables& tables, bool& missing,
                     std::string& error, const JournalOutlook& outlook) {
  const FileLoad load = load_tables_together(folder, {id}, tables, false, outlook).front();
  missing = load.missing;
  error = load.error;
  return load.loaded;
}

bool load_kept_ids(const Folder& folder, ShopTables& tables, std::string& error,
                   const JournalOutlook& outlook) {
  // Most shops never had an edit take a highest id: a look, not an open.
  const bool replaced = std::ranges::find(outlook.replaced, KEPT_IDS) != outlook.replaced.end();
  if (!replaced && !something_at(folder, KEPT_IDS)) return true;
  // A link there is read through by nothing; one that a journal's rename
  // will replace does not matter.
  if (!replaced && !no_link_at(folder, KEPT_IDS, error)) return false;
  std::string text;
  bool missing = false;
  bool read = read_file_after_journal(folder, outlook, KEPT_IDS, whole_into(text, MAX_KEPT_IDS),
                                      missing, error);
  if (!read && missing) {
    error.clear();
    return true;
  }
  if (!read) return false;
  if (text.size() > MAX_KEPT_IDS)
    return failed_as(error, CANNOT_READ_FILE, join(folder.path, KEPT_IDS), KEPT_IDS_TOO_LONG);
  int64_t line = 0;
  std::string reason;
  if (parse_kept_ids(text, tables, line, reason)) return true;
  error = fill(ERROR_IN_FILE, {join(folder.path, KEPT_IDS), std::to_string(line), reason});
  return false;
}

namespace {

// The writes of a save_tables, in its order.
std::vector<FileWrite> table_writes(const ShopTables& tables, const std::vector<TableId>& ids,
                                    bool with_kept_ids) {
  std::vector<FileWrite> writes;
  for (TableId id : ids)
    writes.push_back(with_table(tables, id, [id](const auto& t) { return table_write(t, table_base(id)); }));
  if (with_kept_ids) writes.push_back(FileWrite{KEPT_IDS, format_kept_ids(tables)});
  return writes;
}

}  // namespace

SaveResult save_tables(const Folder& folder, const ShopTables& tables,
                       const std::vector<TableId>& ids, bool with_kept_ids) {
  return replace_files(folder, table_writes(tables, ids, with_kept_ids));
}

SaveResult save_tables(const Folder& folder, const ShopTables& tables,
                       const std::vector<TableId>& ids, bool with_kept_ids,
                       const FileAppend& history) {
  return replace_files(folder, table_writes(tables, ids, with_kept_ids), &history);
}

bool holds_table_files(const std::string& path, bool& missing, std::string& error) {
  FileSeam& seam = file_seam();
  missing = false;
  error.clear();
  int fd = seam.open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) {
    missing = fd == -ENOENT;
    if (!missing) failed(error, CANNOT_OPEN_FOLDER, path, -fd);
    return false;
  }
  Folder folder(path, fd);
  for (TableId id : all_table_ids())
    if (something_at(folder, table_base(id))) return true;
  return false;
}
