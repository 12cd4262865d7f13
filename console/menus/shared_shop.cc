#include "console/menus/shared_shop.h"

#include <string>

#include "console/messages.h"
#include "storage/text/history_file.h"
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

namespace {

// Takes the commit lock and brings the tables up to the files. False, with
// each file the unit would have written said to stay old and the reason,
// when either cannot be had: the unit is then as a save that wrote nothing.
bool lock_and_refresh(Console& c, const ShopSession& session, const std::vector<TableId>& saved,
                      bool with_kept_ids, std::optional<CommitLock>& commit) {
  const Folder& folder = session.folder;
  std::string error;
  Refreshed done;
  const bool ready = commit.emplace(folder, error).held() &&
                     refresh_tables(folder, *session.sync, shop, true, done, error);
  say_notices(c, done);
  if (ready) return true;
  commit.reset();
  for (TableId id : saved) say_filled(c, msg::SAVE_FAILED, {table_path(folder.path, id)});
  if (with_kept_ids) say_filled(c, msg::SAVE_FAILED, {join(folder.path, KEPT_IDS)});
  say_error(c, error);
  return false;
}

}  // namespace

bool commit_again(Console& c, ShopSession& session, const std::vector<TableId>& saved,
                  EntryOutcome& entry, std::optional<CommitLock>& commit, Refusal& refused) {
  refused = Refusal::NONE;
  if (session.sync == nullptr) return true;
  const bool with_kept_ids = entry.kept_id_before != 0;
  const EntryRecord record = take_back_entry(shop, entry);
  if (!lock_and_refresh(c, session, saved, with_kept_ids, commit)) {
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

SaveResult save_unit(Console& c, const ShopSession& session, const std::vector<TableId>& saved,
                     bool with_kept_ids, std::vector<HistoryLine> lines) {
  SaveResult result =
      save_tables(session.folder, shop, saved, with_kept_ids, history_append(std::move(lines)));
  if (session.sync != nullptr)
    note_saved_files(session.folder, *session.sync, saved, with_kept_ids, result);
  for (const std::string& path : result.still_old)
    say_filled(c, result.stored ? msg::STORED_FILE_PENDING : msg::SAVE_FAILED, {path});
  if (!result.error.empty()) say_error(c, result.error);
  if (!result.warning.empty()) say_error(c, result.warning);
  return result;
}

HistoryLine entry_line(const ShopTables& t, const EntryOutcome& entry) {
  return with_table(t, entry.table, [&entry](const auto& table) {
    const auto& record = table.items.back();
    HistoryAction what = HistoryAction::ENTERED;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, Order>)
      what = entry.sold_specimen >= 0 ? HistoryAction::ORDERED_SERVED
                                      : HistoryAction::ORDERED_WAITING;
    return record_line(what, record);
  });
}

bool commit_serving(Console& c, ShopSession& session, int32_t order_id, int32_t specimen_id,
                    ServedOrder& done) {
  const std::vector<TableId> saved{TableId::ORDERS, TableId::SPECIMENS};
  std::optional<CommitLock> commit;
  if (session.sync != nullptr && !lock_and_refresh(c, session, saved, false, commit)) {
    say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
    return false;
  }
  done = serve_order(shop, order_id, specimen_id);
  if (!done.served()) {
    say_filled(c, msg::OFFER_GONE, {std::to_string(specimen_id), std::to_string(order_id)});
    return false;
  }
  const Order& served = shop.orders.items[static_cast<size_t>(done.order)];
  if (!save_unit(c, session, saved, false, {record_line(HistoryAction::SERVED, served)}).stored) {
    undo_serving(shop, done);
    say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
    return false;
  }
  return true;
}
