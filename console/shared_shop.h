// The menus beside other copies of the program on the same folder (see
// storage/shop_sync.h): before every look at the tables (a listing, a pick
// list, a report, an answer checked against a table) the shop's tables are
// brought up to the files, and an entry is committed under the commit lock,
// applied again to the tables as the files hold them at that moment, so that
// its id, the fish an order takes and an aquarium's type are those of the
// shop as it is then, and a rule another copy's record broke meanwhile
// refuses it.
//
// Only a run set up with SharedShop works so. Without one (in-process tests
// and fuzz targets on a folder of their own) the tables are this copy's
// alone: nothing is read again and an entry is saved as it was applied.
#pragma once

#include <optional>
#include <vector>

#include "console/console.h"
#include "storage/folder.h"
#include "storage/save_journal.h"
#include "storage/shop_rules.h"
#include "storage/shop_sync.h"

// Shares the run with the other copies on `folder` for the life of the
// guard, `sync` holding the files the shop's tables were read from; a null
// `sync` shares nothing.
class SharedShop {
 public:
  SharedShop(const Folder& folder, ShopSync* sync);
  ~SharedShop();
  SharedShop(const SharedShop&) = delete;
  SharedShop& operator=(const SharedShop&) = delete;
};

// The shop's tables, first brought up to the files when the run is shared.
// A failure to read them is said on standard error (once, until another
// comes or a refresh succeeds), and the tables stay as they were.
ShopTables& fresh(Console& console);

// Before the save of an applied entry into the tables `saved`, when the run
// is shared: takes the entry back, takes the commit lock into `commit`,
// brings the tables up to the files and applies the entry again; `entry` is
// then what the save stores, and the lock is held until `commit` goes.
// Returns false when the entry does not stand: the lock could not be had in
// time or the tables not read (said as a save that wrote nothing is said),
// or a rule fails on the fresh tables (said as the dialogue says it, see
// refuse_at_commit). Nothing of the entry is then left in the tables.
bool commit_again(Console& console, const std::vector<TableId>& saved, EntryOutcome& entry,
                  std::optional<CommitLock>& commit);

// After the save of an entry that commit_again let through: notes the files
// the save put in place, so that they are not read again.
void note_commit(const std::vector<TableId>& saved, bool with_kept_ids, const SaveResult& result);
