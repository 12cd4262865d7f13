// Saving corrected or imported tables as one unit with their .old copies.
//
// --edit and --import change whole tables outside the menus. Both save the
// same way: each changed table's previous file is first copied aside as
// "<name>.old", byte for byte, so that the change can be undone by hand;
// then the changed tables (and the file of kept ids where it changed) are
// saved as one unit through the journal, as an entry's pair is. Both also
// tell the problems the change brings from those the shop had before and
// still has, which are listed once and do not stop the save.
#pragma once

#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/messages.h"
#include "storage/disk/folder.h"
#include "storage/rules/rule_book.h"
#include "storage/text/table_files.h"

// Opens the shop in `folder` for a change to whole tables, locked alone
// until `shop` closes. A folder that is not a shop (a typo in --db) is not
// made one: a missing folder is refused with `if_missing`, one that holds no
// table file with `if_empty` (each filled with the folder). Every failure is
// said on the console's errors; the start's notices are left in `notices`.
bool open_existing_shop(Console& console, const std::string& folder, const char* if_missing,
                        const char* if_empty, Folder& shop, ShopTables& tables,
                        std::vector<std::string>& notices);

// Copies each table file of `changed` in the open folder `shop` to
// "<name>.old", then saves those tables of `tables` and, with
// `with_kept_ids`, the file of kept ids, as one unit with the change's
// lines appended to the history (`history`, see history_file.h; null: a
// change that changes no record, such as records only moved). Every failure is said
// on the console's errors. Returns true iff the save passed its commit point
// (see SaveResult); a fault after it is said as a warning and still counts
// as saved. A file the save could not put in place yet (the next start
// finishes it) is said on the output with `pending` (its path for %1), as
// the menus say it of an entry, then the reason on the errors.
// REQUIRES: `shop` is open and locked; `changed` is not empty.
bool save_with_old_copies(Console& console, const Folder& shop, const ShopTables& tables,
                          const std::vector<TableId>& changed, bool with_kept_ids,
                          const FileAppend* history,
                          const char* pending = msg::EDIT_FILE_PENDING);

// The problems the shop had before and still has, listed once on the
// console's errors after the line `heading`, in the start's words; they do
// not block. Nothing is said when there are none.
void note_old_problems(Console& console, const ShopTables& tables, const std::string& folder,
                       const char* heading, const std::vector<Problem>& staying);
