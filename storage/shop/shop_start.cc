#include "storage/shop/shop_start.h"

#include <optional>

#include "storage/shop/backup.h"
#include "storage/messages.h"
#include "storage/text/parallel_load.h"
#include "storage/russian.h"
#include "storage/shop/shop_sync.h"
#include "storage/text/history_file.h"
#include "storage/text/table_files.h"

namespace {

using namespace storage_msg;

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
    explain_parse_error(load.parse_error, folder, table_base(all_table_ids()[i]), error);
    return false;
  }
  return true;
}

// Creates each missing table file as an empty table (in a folder that can
// be written), with a notice for each.
bool create_missing(const Folder& folder, const std::vector<TableId>& missing, bool writable,
                    std::vector<std::string>& said, std::string& error) {
  for (TableId id : missing) {
    const std::string shown = table_path(folder.path, id);
    if (!writable) {
      said.push_back(fill(MISSING_FILE_NOT_CREATED, {shown}));
      continue;
    }
    SaveResult made = replace_files(folder, {FileWrite{table_base(id), "0\n"}});
    if (!made.stored) {
      error = made.error;
      return false;
    }
    said.push_back(fill(MISSING_FILE_CREATED, {shown}));
  }
  return true;
}

// Every table's name looked at before anything is changed or read: a link
// at one that is another user's, or that leads nowhere, stops the start (see
// resolve), so that no table is read, created or saved through it.
bool table_links_sound(const Folder& folder, std::string& error) {
  for (TableId id : all_table_ids()) {
    Place place;
    if (!resolve(folder, table_base(id), place, error)) return false;
  }
  return true;
}

}  // namespace

bool load_all_tables(const std::string& path, ShopTables& tables, std::string& error) {
  Folder folder;
  if (!open_folder(path, folder, error)) return false;
  // Loaded aside, so that a refused file changes nothing.
  ShopTables loaded;
  std::vector<TableId> missing;
  if (!load_kept_ids(folder, loaded, error) || !load_six(folder, loaded, true, missing, error))
    return false;
  tables = std::move(loaded);
  return true;
}

bool recover_shop_folder(const std::string& path, std::vector<std::string>& notices,
                         std::string& error) {
  Folder folder;
  return open_folder(path, folder, error) &&
         recover_interrupted_saves(folder, journalled_file_names(), written_file_names(),
                                   folder_writable(folder), notices, error);
}

bool open_shop_files(const std::string& path, Folder& folder, ShopTables& tables,
                     std::vector<std::string>& notices, std::string& error, bool name_holder,
                     ShopSync* sync) {
  Folder opened;
  bool created = false;
  if (!open_shop_folder(path, opened, created, error, name_holder, sync != nullptr)) return false;
  if (is_unfinished_backup(opened, path)) {
    error = fill(UNFINISHED_BACKUP, {path});
    return false;
  }
  // Beside other copies: no save of theirs while the folder is recovered
  // and read, and no two copies creating the same missing file.
  std::optional<CommitLock> commit;
  if (sync != nullptr && !commit.emplace(opened, error).held()) return false;
  std::vector<std::string> said;
  if (created) said.push_back(fill(CREATED_FOLDER, {path}));
  if (open_to_others(opened)) said.push_back(fill(FOLDER_OPEN_TO_OTHERS, {path}));
  const bool writable = folder_writable(opened);
  if (!writable) said.push_back(fill(READ_ONLY_FOLDER, {path}));
  if (!table_links_sound(opened, error) ||
      !recover_interrupted_saves(opened, journalled_file_names(), written_file_names(), writable, said,
                                 error) ||
      !repair_history_tail(opened, writable, said, error))
    return false;

  // Every existing file is read before any missing one is created, so that a
  // refused file leaves the folder exactly as it was; the tables are loaded
  // aside, so that it leaves them as they were too.
  ShopTables loaded;
  if (!load_kept_ids(opened, loaded, error)) return false;
  std::vector<TableId> missing;
  if (!load_six(opened, loaded, false, missing, error)) return false;
  // No table yet: this start would make a new shop, which never belongs in
  // the system's own folders (FISHSHOP_DB=/ as root). One already there
  // opens as any other.
  std::string resolved;
  if (missing.size() == all_table_ids().size() && system_place(path, resolved)) {
    error = fill(SHOP_IN_SYSTEM_FOLDER, {path, resolved});
    return false;
  }
  if (!create_missing(opened, missing, writable, said, error)) return false;
  if (sync != nullptr) note_all_files(opened, *sync);
  commit.reset();
  tables = std::move(loaded);
  notices.insert(notices.end(), said.begin(), said.end());
  folder = std::move(opened);
  return true;
}
