#include "storage/shop/shop_reading.h"

#include "storage/text/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"

namespace {

using namespace storage_msg;

TableReading read_table(TableId id, const Folder& folder, ShopTables& tables,
                        const JournalOutlook& journal) {
  TableReading r;
  r.id = id;
  r.loaded = load_table_file(id, folder, tables, r.missing, r.error, journal);
  if (r.loaded) r.records = with_table(tables, id, [](const auto& t) { return t.items.size(); });
  return r;
}

}  // namespace

bool read_shop(const std::string& path, const std::vector<TableId>& ids, ShopTables& tables,
               ShopReading& reading, std::string& error) {
  reading = ShopReading{};
  Folder folder;
  if (!open_folder(path, folder, error)) return false;
  SaveLock lock(folder, true, error);
  if (!lock.held()) return false;
  if (!examine_journal(folder, journalled_file_names(), reading.journal, error)) return false;
  reading.leftovers = leftover_temporaries(folder, written_file_names(), reading.journal);
  load_kept_ids(folder, tables, reading.kept_ids_error, reading.journal);
  for (TableId id : ids) reading.files.push_back(read_table(id, folder, tables, reading.journal));
  return true;
}

std::string reading_problem(const TableReading& r, const std::string& folder) {
  if (r.missing) return fill(TABLE_FILE_NOT_FOUND, {table_path(folder, r.id)});
  return r.error;
}
