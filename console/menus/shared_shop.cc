#include "console/menus/shared_shop.h"

#include <string>

#include "console/messages.h"
#include "storage/text/kept_ids.h"
#include "storage/text/table_files.h"

namespace {

void say_notices(Console& c, const Refreshed& done) {
  for (const std::string& notice : done.notices) say_error(c, notice);
}

}  // namespace

ShopTables& read_changed_files(Console& c, ShopSession& session) {
  if (session.sync == nullptr) return shop;
  Refreshed done;
  std::string error;
  bool refreshed = refresh_tables(session.folder, *session.sync, shop, false, done, error);
  say_notices(c, done);
  if (refreshed) {
    session.last_error.clear();
  } else if (error != session.last_error) {
    say_error(c, error);
    session.last_error = error;
  }
  return shop;
}

bool commit_again(Console& c, ShopSession& session, const std::vector<TableId>& saved,
                  EntryOutcome& entry, std::optional<CommitLock>& commit, Refusal& refused) {
  refused = Refusal::NONE;
  if (session.sync == nullptr) return true;
  const Folder& folder = session.folder;
  const bool with_kept_ids = entry.kept_id_before != 0;
  const EntryRecord record = take_back_entry(shop, entry);
  std::string error;
  Refreshed done;
  bool ready = commit.emplace(folder, error).held() &&
               refresh_tables(folder, *session.sync, shop, true, done, error);
  say_notices(c, done);
  if (!ready) {
    // As a save that wrote nothing: every file it would write stays old.
    commit.reset();
    for (TableId id : saved) say_filled(c, msg::SAVE_FAILED, {table_path(folder.path, id)});
    if (with_kept_ids) say_filled(c, msg::SAVE_FAILED, {join(folder.path, KEPT_IDS)});
    say_error(c, error);
    say(c, msg::ENTRY_NOT_ADDED);
    return false;
  }
  EntryOutcome again = enter_again(shop, record);
  if (!again.applied()) {
    commit.reset();
    refused = again.refusal;
    return false;
  }
  entry = again;
  return true;
}

void note_commit(const ShopSession& session, const std::vector<TableId>& saved,
                 bool with_kept_ids, const SaveResult& result) {
  if (session.sync != nullptr)
    note_saved_files(session.folder, *session.sync, saved, with_kept_ids, result);
}

bool commit_serving(Console& c, ShopSession& session, int32_t order_id, int32_t specimen_id,
                    ServedOrder& done) {
  const Folder& folder = session.folder;
  const std::vector<TableId> saved{TableId::ORDERS, TableId::SPECIMENS};
  std::optional<CommitLock> commit;
  if (session.sync != nullptr) {
    std::string error;
    Refreshed fresh;
    bool ready = commit.emplace(folder, error).held() &&
                 refresh_tables(folder, *session.sync, shop, true, fresh, error);
    say_notices(c, fresh);
    if (!ready) {
      commit.reset();
      for (TableId id : saved) say_filled(c, msg::SAVE_FAILED, {table_path(folder.path, id)});
      say_error(c, error);
      say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
      return false;
    }
  }
  done = serve_order(shop, order_id, specimen_id);
  if (!done.served()) {
    say_filled(c, msg::OFFER_GONE, {std::to_string(specimen_id), std::to_string(order_id)});
    return false;
  }
  SaveResult result = save_tables(folder, shop, saved, false);
  note_commit(session, saved, false, result);
  for (const std::string& path : result.still_old)
    say_filled(c, result.stored ? msg::STORED_FILE_PENDING : msg::SAVE_FAILED, {path});
  if (!result.error.empty()) say_error(c, result.error);
  if (!result.warning.empty()) say_error(c, result.warning);
  if (!result.stored) {
    undo_serving(shop, done);
    say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
    return false;
  }
  return true;
}
