/*
 * Opens the folder, locks it and examines its journal, ending at the first failure; after that a
 * table's failure is only noted in its own entry, which reading_problem can word.
 */
#include "storage/shop/shop_reading.h"

#include "storage/text/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"

bool read_shop(const std::string& path, const std::vector<TableId>& ids, ShopTables& tables,
               ShopReading& reading, std::string& error) {
  // Emptied first, since the loop below appends to `files` and a reused reading would keep old
  // entries.
  reading = ShopReading{};
  Folder folder;
  if (!open_folder(path, folder, error)) return false;
  SaveLock lock(folder, true, error);
  if (!lock.held()) return false;
  // Comes before the reads: the leftovers, kept ids and tables below all depend on this outlook.
  if (!examine_journal(folder, journalled_file_names(), reading.journal, error)) return false;
  reading.leftovers = leftover_temporaries(folder, written_file_names(), reading.journal);
  load_kept_ids(folder, tables, reading.kept_ids_error, reading.journal);
  // Read as a start reads them: together, in pieces on the pool when large.
  std::vector<FileLoad> loads = load_tables_together(folder, ids, tables, true, reading.journal);
  // loads[i] belongs to ids[i]; a refused table does not end the loop.
  for (size_t i = 0; i < ids.size(); ++i) {
    TableReading r;
    r.id = ids[i];
    r.loaded = loads[i].loaded;
    r.missing = loads[i].missing;
    r.error = loads[i].error;
    if (r.loaded) r.records = with_table(tables, r.id, [](const auto& t) { return t.items.size(); });
    reading.files.push_back(std::move(r));
  }
  return true;
}

std::string reading_problem(const TableReading& r, const std::string& folder) {
  // A missing file is worded here with its path, whatever `error` holds.
  if (r.missing) return fill(storage_msg::TABLE_FILE_NOT_FOUND, {table_path(folder, r.id)});
  return r.error;
}
