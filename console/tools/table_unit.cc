#include "console/tools/table_unit.h"

#include <functional>
#include <string_view>

#include "console/menus/problems.h"
#include "storage/russian.h"
#include "storage/disk/file_io.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"

namespace {

// A copy of the table file `base`, byte for byte as it is, as "<base>.old":
// streamed, so that a large table is never held twice.
bool keep_old_file(Console& c, const Folder& shop, const std::string& base) {
  std::string read_error;
  FileWrite keep{base + ".old", ""};
  keep.permissions_of = base;
  keep.produce = [&](const std::function<bool(std::string_view)>& sink) {
    bool missing = false;
    return read_file_in_pieces(shop, base, piece_by_piece(sink), missing, read_error);
  };
  SaveResult kept = replace_files(shop, {keep});
  if (!kept.stored) {
    say_error(c, read_error.empty() ? kept.error : read_error);
    return false;
  }
  if (!kept.warning.empty()) say_error(c, kept.warning);
  return true;
}

}  // namespace

bool open_existing_shop(Console& c, const std::string& folder, const char* if_missing,
                        const char* if_empty, Folder& shop, ShopTables& tables,
                        std::vector<std::string>& notices) {
  std::string error;
  bool missing = false;
  if (!holds_table_files(folder, missing, error)) {
    say_error(c, error.empty() ? fill(missing ? if_missing : if_empty, {folder}) : error);
    return false;
  }
  if (!open_shop_files(folder, shop, tables, notices, error, c.on_terminal)) {
    say_error(c, error);
    return false;
  }
  return true;
}

bool save_with_old_copies(Console& c, const Folder& shop, const ShopTables& tables,
                          const std::vector<TableId>& changed, bool with_kept_ids,
                          const FileAppend* history, const char* pending) {
  // The previous files go aside first, byte for byte as they were (not as
  // this program would write them), so that they are there whatever
  // happens to the save after them.
  for (TableId id : changed)
    if (!keep_old_file(c, shop, table_base(id))) return false;
  SaveResult saved = history != nullptr
                         ? save_tables(shop, tables, changed, with_kept_ids, *history)
                         : save_tables(shop, tables, changed, with_kept_ids);
  if (!saved.stored) {
    say_error(c, saved.error);
    return false;
  }
  // Past its commit point the change stands: a file the journal has yet to
  // put in place is said as the menus say it, and the run still succeeds.
  for (const std::string& path : saved.still_old) say_filled(c, pending, {path});
  if (!saved.error.empty()) say_error(c, saved.error);
  if (!saved.warning.empty()) say_error(c, saved.warning);
  return true;
}

void note_old_problems(Console& c, const ShopTables& tables, const std::string& folder,
                       const char* heading, const std::vector<Problem>& staying) {
  if (staying.empty()) return;
  say_error(c, heading);
  warn_about_problems(c, tables, folder, staying);
}
