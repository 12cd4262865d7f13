// The menus beside other copies of the program on the same folder (see
// storage/shop/shop_sync.h): before every look at the tables (a listing, a pick
// list, a report, an answer checked against a table) the shop's tables are
// brought up to the files, and an entry is committed under the commit lock,
// applied again to the tables as the files hold them at that moment, so that
// its id, the fish an order takes and an aquarium's type are those of the
// shop as it is then, and a rule another copy's record broke meanwhile
// refuses it.
//
// Only a session made with the files the tables were read from works so.
// Without them (in-process tests and fuzz targets on a folder of their own)
// the tables are this copy's alone: nothing is read again and an entry is
// saved as it was applied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/rules/shop_rules.h"
#include "storage/server/server_shop.h"
#include "storage/shop/shop_sync.h"
#include "storage/text/history_text.h"

// The open shop as the menus reach it, made by the start and passed by hand
// to the loop and the dialogues: the folder entries are saved into and,
// when the folder is shared with other copies, the files the shop's tables
// were read from. Both stay the start's; the session only refers to them.
struct ShopSession {
  explicit ShopSession(const Folder& folder, ShopSync* sync = nullptr)
      : folder(folder), sync(sync) {}
  // A shop on a server: the shop's tables in memory then hold only the
  // rows the look or the entry at hand fetched (server_shop.h).
  explicit ShopSession(ServerShop& server);

  const Folder& folder;
  ShopSync* sync;          // null: the tables are this copy's alone
  ServerShop* server = nullptr;
  std::string last_error;  // the last failed refresh, said already
};

// ---- what differs on a shop on a server ----
//
// Each gives the shop's tables holding what the caller is about to look
// at; on files, the whole tables brought up to the files
// (read_changed_files). A failure of the server is said on standard error
// (once, until another comes), and the tables then hold none of the rows.

// The records (table, id) that the check of an answer reads.
ShopTables& rows_for(Console& console, ShopSession& session,
                     const std::vector<std::pair<TableId, int32_t>>& records);
// The records of table `id` whose name holds `folded_part` (see the search
// by a part of a name), and maybe others.
ShopTables& named_rows(Console& console, ShopSession& session, TableId id,
                       const std::string& folded_part);
// The rows the entry of `record` stands on, before it is applied in the
// dialogue. False when the server failed (said).
bool rows_for_entry(Console& console, ShopSession& session, const EntryRecord& record);

// The pick list of table `id`, as print_pick_list shows it.
void show_pick_list(Console& console, ShopSession& session, TableId id);
// The listing of the view menu, through the pager when it is long.
void show_listing(Console& console, ShopSession& session, TableId id);
// The unsold fish of the aquarium (the stock report; on a terminal, a line
// that there is no such aquarium), and the TOP10.
void show_stock(Console& console, ShopSession& session, int32_t aquarium_id);
void show_top(Console& console, ShopSession& session);

// The entry applied in the dialogue, committed on the server in one
// transaction on the rows as they are then, with its history line. As
// commit_again and save_unit together: true iff it stands; a refusal by a
// rule is left in `refused` for the caller to say.
bool commit_on_server(Console& console, ShopSession& session, EntryOutcome& entry,
                      Refusal& refused);

// The shop's tables, first brought up to the files when the session is
// shared: each table file another copy saved since is read again. A
// failure to read them is said on standard error (once, until another
// comes or a refresh succeeds), and the tables stay as they were.
ShopTables& read_changed_files(Console& console, ShopSession& session);

// Before the save of an applied entry into the tables `saved`, when the
// session is shared: takes the entry back, takes the commit lock into
// `commit`, brings the tables up to the files and applies the entry again;
// `entry` is then what the save stores, and the lock is held until `commit`
// goes. Returns false when the entry does not stand: the lock could not be
// had in time or the tables not read (said here, as a save that wrote
// nothing is said), or a rule fails on the fresh tables (`refused` then
// names it, for the caller to say as the dialogue would, see
// refuse_at_commit). Nothing of the entry is then left in the tables.
bool commit_again(Console& console, ShopSession& session, const std::vector<TableId>& saved,
                  EntryOutcome& entry, std::optional<CommitLock>& commit, Refusal& refused);

// The save of a unit that commit_again (or commit_serving) let through:
// writes the tables `saved` (and the kept ids) and appends `lines` to the
// shop's history in the same unit, notes the files it put in place, so that
// they are not read again, and says each file that stays old or waits for
// the next start, and why. Past its commit point a unit stands, though a
// file may wait for the next start to be finished: nothing here may make
// the operator enter it again.
SaveResult save_unit(Console& console, const ShopSession& session,
                     const std::vector<TableId>& saved, bool with_kept_ids,
                     std::vector<HistoryLine> lines);

// The history's line of an applied entry, as the tables hold it now: its
// record with its id and, for an order, the specimen it took (served at
// once) or none (it waits).
HistoryLine entry_line(const ShopTables& tables, const EntryOutcome& entry);

// A waiting order served with a fish at the operator's word, after the
// fish's own entry was saved: a unit of its own, committed as an entry is
// (beside other copies under the commit lock, on the tables as the files
// hold them then), saved with the orders and the specimens. True iff it was
// saved; otherwise nothing of it is left in the tables, and why is said
// here: another copy took the fish or served the order meanwhile, the lock
// or the tables could not be had, or the save did not get through.
bool commit_serving(Console& console, ShopSession& session, int32_t order_id,
                    int32_t specimen_id, ServedOrder& done);
