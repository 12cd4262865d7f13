/*
 * Keeps one file-wide record of the shared run, filled and cleared by the guard; the other
 * functions do their sharing work only while its sync pointer is set. A save passes through
 * commit_again, which on success leaves the lock in the caller's optional, and then note_commit.
 */
#include "console/shared_shop.h"

#include <string>

#include "console/dialogues.h"
#include "console/messages.h"
#include "storage/kept_ids.h"
#include "storage/table_files.h"

namespace {

// The shared run, while a SharedShop stands.
struct SharedRun {
  const Folder* folder = nullptr;
  ShopSync* sync = nullptr;
  std::string last_error;  // said already, not said again
};

SharedRun run;

void say_notices(Console& c, const Refreshed& done) {
  for (const std::string& notice : done.notices) say_error(c, notice);
}

}  // namespace

SharedShop::SharedShop(const Folder& folder, ShopSync* sync) {
  // Cleared before the null check, so that a guard without a sync leaves no earlier pointers
  // behind.
  run = SharedRun{};
  if (sync == nullptr) return;
  run.folder = &folder;
  run.sync = sync;
}

SharedShop::~SharedShop() { run = SharedRun{}; }

ShopTables& fresh(Console& c) {
  if (run.sync == nullptr) return shop;
  Refreshed done;
  std::string error;
  bool refreshed = refresh_tables(*run.folder, *run.sync, shop, false, done, error);
  say_notices(c, done);
  if (refreshed) {
    // A success forgets the message, so the same failure is said again if it returns later.
    run.last_error.clear();
  } else if (error != run.last_error) {
    say_error(c, error);
    run.last_error = error;
  }
  return shop;
}

bool commit_again(Console& c, const std::vector<TableId>& saved, EntryOutcome& entry,
                  std::optional<CommitLock>& commit) {
  if (run.sync == nullptr) return true;
  const bool with_kept_ids = entry.kept_id_before != 0;
  const EntryRecord record = take_back_entry(shop, entry);
  std::string error;
  Refreshed done;
  // The tables are read only once the lock is held, so that no copy taking the same lock commits
  // between this reading and the save; without the lock the refresh is skipped.
  bool ready = commit.emplace(*run.folder, error).held() &&
               refresh_tables(*run.folder, *run.sync, shop, true, done, error);
  say_notices(c, done);
  if (!ready) {
    // As a save that wrote nothing: every file it would write stays old.
    commit.reset();
    for (TableId id : saved) say_filled(c, msg::SAVE_FAILED, {table_path(run.folder->path, id)});
    if (with_kept_ids) say_filled(c, msg::SAVE_FAILED, {join(run.folder->path, KEPT_IDS)});
    say_error(c, error);
    say(c, msg::ENTRY_NOT_ADDED);
    return false;
  }
  EntryOutcome again = enter_again(shop, record);
  if (!again.applied()) {
    // Released before the refusal is said, so that other copies need not wait for the output.
    commit.reset();
    refuse_at_commit(c, again.refusal);
    return false;
  }
  entry = again;
  return true;
}

void note_commit(const std::vector<TableId>& saved, bool with_kept_ids, const SaveResult& result) {
  if (run.sync != nullptr) note_saved_files(*run.folder, *run.sync, saved, with_kept_ids, result);
}
