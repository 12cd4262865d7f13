// The shop's start: the recovery of an interrupted save, the reading of the
// six tables and the kept ids (on several threads when they are large), the
// look at the folder before anything in it is changed, the files a new shop
// lacks, and the note of what was read for a copy that shares the folder.
// It sits above everything else in storage that touches the files.
#pragma once

#include <string>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/records.h"

struct ShopSync;

// Loads the six tables of the folder `path` (and its kept ids) into
// `tables`, in load order. Returns true iff all six loaded; otherwise
// `tables` is unchanged.
bool load_all_tables(const std::string& path, ShopTables& tables, std::string& error);

// Finishes or drops a journal left in the folder by an interrupted save and
// clears temporary files no journal names (see recover_interrupted_saves).
bool recover_shop_folder(const std::string& path, std::vector<std::string>& notices,
                         std::string& error);

// Start-up: creates the folder if missing, locks it against a second copy
// for as long as `folder` keeps it open (the saves of this run go through
// it), finishes an interrupted save, cuts a torn last line of the history
// back (see repair_history_tail), loads the six tables into `tables` and
// creates each missing file as an empty table. A shop without a history
// opens as before; its first change makes one. A folder that cannot be
// written opens for viewing: nothing in it is changed, a missing file gives
// an empty table, and a notice says that entries will not be saved. Notices
// (created folder and files, a dropped journal, a read-only folder) go to
// `notices`. Returns true iff the shop is open; on failure nothing was
// loaded and no table file was changed. With `name_holder`, a folder held
// by another copy is refused naming that copy (see open_shop_folder). With
// `sync`, the folder is shared with the other copies running the menus
// (its shared lock, see open_shop_folder): the recovery, the reading and the
// files created are made under the commit lock, and `sync` then holds the
// files read (see shop_sync.h).
bool open_shop_files(const std::string& path, Folder& folder, ShopTables& tables,
                     std::vector<std::string>& notices, std::string& error,
                     bool name_holder = false, ShopSync* sync = nullptr);
