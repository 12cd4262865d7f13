/*
 * Carries the menus' looks and commits to wherever the shop is kept, with the one `shop` in memory
 * as the working copy. A non-null `server` sends the work to the server, a non-null `sync` to the
 * shared folder, and with neither the tables are used as they stand. A look first refreshes or
 * fetches rows and then prints them. An entry on files passes through commit_again and then
 * save_unit, while the caller's CommitLock stays held. `last_error` is shared by the looks, so
 * that a lasting failure is not repeated at every menu step.
 */
#include "console/menus/shared_shop.h"

#include <string>

#include "console/menus/listings.h"
#include "console/menus/reports.h"
#include "console/messages.h"
#include "console/terminal/pager.h"
#include "storage/text/history_file.h"
#include "storage/text/kept_ids.h"
#include "storage/text/table_files.h"

namespace {

void say_notices(Console& c, const Refreshed& done) {
  for (const std::string& notice : done.notices) say_error(c, notice);
}

}  // namespace

// Failures A, A, B, A in a row are said as A, B, A, because only the last one is remembered. A
// success clears it, so the same failure coming back later is said again. Notices are said whether
// or not the refresh succeeded.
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
  // The lock comes first, and && skips the refresh when it is not held. Refreshing before locking
  // would let another copy save in between, and the unit would then be applied to outdated tables.
  const bool ready = commit.emplace(folder, error).held() &&
                     refresh_tables(folder, *session.sync, shop, true, done, error);
  say_notices(c, done);
  if (ready) return true;
  // Gives the lock up before the messages are written and leaves `commit` empty for the caller.
  commit.reset();
  for (TableId id : saved) say_filled(c, msg::SAVE_FAILED, {table_path(folder.path, id)});
  if (with_kept_ids) say_filled(c, msg::SAVE_FAILED, {join(folder.path, KEPT_IDS)});
  say_error(c, error);
  return false;
}

}  // namespace

// A false return with `refused` still NONE means the lock or the refresh failed, which has been
// said already; any other value is a broken rule the caller has yet to say. On either failure
// `entry` still describes the application already taken back, so the caller must not undo it
// again.
bool commit_again(Console& c, ShopSession& session, const std::vector<TableId>& saved,
                  EntryOutcome& entry, std::optional<CommitLock>& commit, Refusal& refused) {
  refused = Refusal::NONE;
  if (session.sync == nullptr) return true;
  const bool with_kept_ids = entry.kept_id_before != 0;
  // The entry leaves the tables before the refresh, so that they hold no unsaved record while they
  // are brought up to the files and enter_again does not apply it a second time. `record` keeps
  // what is needed to repeat it.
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
  // The new outcome replaces the old one because its id or its specimen may differ from what the
  // dialogue first got.
  entry = again;
  return true;
}

// Does not undo anything: when `stored` is false the caller has to take its change out of the
// tables, as commit_serving does with undo_serving.
SaveResult save_unit(Console& c, const ShopSession& session, const std::vector<TableId>& saved,
                     bool with_kept_ids, std::vector<HistoryLine> lines) {
  SaveResult result =
      save_tables(session.folder, shop, saved, with_kept_ids, history_append(std::move(lines)));
  if (session.sync != nullptr)
    note_saved_files(session.folder, *session.sync, saved, with_kept_ids, result);
  // The same list has two meanings: once the unit is stored these files are merely waiting,
  // otherwise they were not written.
  for (const std::string& path : result.still_old)
    say_filled(c, result.stored ? msg::STORED_FILE_PENDING : msg::SAVE_FAILED, {path});
  if (!result.error.empty()) say_error(c, result.error);
  if (!result.warning.empty()) say_error(c, result.warning);
  return result;
}

// Reads the last record of the entry's table, so it must be called while the applied entry is
// still there and before anything is added after it.
HistoryLine entry_line(const ShopTables& t, const EntryOutcome& entry) {
  return with_table(t, entry.table, [&entry](const auto& table) {
    const auto& record = table.items.back();
    HistoryAction what = HistoryAction::ENTERED;
    // Only orders have the served and waiting forms. A sold_specimen of 0 counts as a fish taken;
    // only a negative value means that the order waits.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, Order>)
      what = entry.sold_specimen >= 0 ? HistoryAction::ORDERED_SERVED
                                      : HistoryAction::ORDERED_WAITING;
    return record_line(what, record);
  });
}

// On a server the whole unit is handed to serve_on_server. On files it is lock and refresh, serve,
// save, and undo if the save was not stored.
bool commit_serving(Console& c, ShopSession& session, int32_t order_id, int32_t specimen_id,
                    ServedOrder& done) {
  const std::vector<TableId> saved{TableId::ORDERS, TableId::SPECIMENS};
  if (session.server != nullptr) {
    std::string error;
    switch (serve_on_server(*session.server, shop, order_id, specimen_id, done, error)) {
      case ServerCommit::STORED: return true;
      case ServerCommit::REFUSED:
        say_filled(c, msg::OFFER_GONE, {std::to_string(specimen_id), std::to_string(order_id)});
        return false;
      // Leaves the switch for the "not stored" line below. UNKNOWN returns by itself instead,
      // since the order may in fact have been served.
      case ServerCommit::FAILED: say_error(c, error); break;
      case ServerCommit::UNKNOWN:
        say_error(c, error);
        say(c, msg::ENTRY_UNKNOWN);
        return false;
    }
    say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
    return false;
  }
  // Declared at this level so that the lock lasts through the save and a possible undo, until the
  // function returns.
  std::optional<CommitLock> commit;
  if (session.sync != nullptr && !lock_and_refresh(c, session, saved, false, commit)) {
    say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
    return false;
  }
  // Serving is tried on the refreshed tables, so a fish or an order taken meanwhile shows up here,
  // before anything is written.
  done = serve_order(shop, order_id, specimen_id);
  if (!done.served()) {
    say_filled(c, msg::OFFER_GONE, {std::to_string(specimen_id), std::to_string(order_id)});
    return false;
  }
  const Order& served = shop.orders.items[static_cast<size_t>(done.order)];
  if (!save_unit(c, session, saved, false, {record_line(HistoryAction::SERVED, served)}).stored) {
    // Without this the menus would go on showing an order as served that the files still hold as
    // waiting.
    undo_serving(shop, done);
    say_filled(c, msg::OFFER_NOT_STORED, {std::to_string(order_id)});
    return false;
  }
  return true;
}

namespace {

// An empty folder for a session that has none: a shop on a server.
const Folder& no_folder() {
  // Static because the session keeps only a reference, which has to outlive it.
  static const Folder none;
  return none;
}

// A failure of the server, said once until another comes.
void say_server_error(Console& c, ShopSession& session, const std::string& error) {
  if (error == session.last_error) return;
  say_error(c, error);
  session.last_error = error;
}

void server_answered(ShopSession& session) { session.last_error.clear(); }

}  // namespace

ShopSession::ShopSession(ServerShop& server_shop) : folder(no_folder()), sync(nullptr),
                                                    server(&server_shop) {}

ShopTables& rows_for(Console& c, ShopSession& session,
                     const std::vector<std::pair<TableId, int32_t>>& records) {
  if (session.server == nullptr) return read_changed_files(c, session);
  std::string error;
  if (fetch_records(*session.server, records, shop, error)) server_answered(session);
  else say_server_error(c, session, error);
  return shop;
}

// On files `folded_part` is not used and the whole table comes back, so the caller still has to
// pick out the matching names.
ShopTables& named_rows(Console& c, ShopSession& session, TableId id,
                       const std::string& folded_part) {
  if (session.server == nullptr) return read_changed_files(c, session);
  std::string error;
  if (fetch_named(*session.server, id, folded_part, shop, error)) server_answered(session);
  else say_server_error(c, session, error);
  return shop;
}

// Unlike the looks, this says the error even if it is a repeat, because it stops the operator's
// entry. It is remembered all the same, so that the next look does not say it again.
bool rows_for_entry(Console& c, ShopSession& session, const EntryRecord& record) {
  if (session.server == nullptr) return true;
  std::string error;
  if (fetch_entry_rows(*session.server, record, shop, error)) {
    server_answered(session);
    return true;
  }
  say_error(c, error);
  session.last_error = error;
  return false;
}

void show_pick_list(Console& c, ShopSession& session, TableId id) {
  if (session.server == nullptr) {
    // Specimens and orders are left out at compile time, so print_pick_list is never instantiated
    // for them and nothing is printed.
    with_table(read_changed_files(c, session), id, [&c](const auto& table) {
      if constexpr (!std::is_same_v<record_of<decltype(table)>, Specimen> &&
                    !std::is_same_v<record_of<decltype(table)>, Order>)
        print_pick_list(c, table);
    });
    return;
  }
  ServerShop& server = *session.server;
  std::string error;
  int64_t counts[6] = {};
  const size_t at = static_cast<size_t>(id);
  // On a terminal lower than the list, only its last rows, as on files.
  if (c.on_terminal && server_counts(server, counts, error)) {
    const size_t rows = static_cast<size_t>(counts[at]);
    // With 100 rows of which 20 fit, the header and a line counting 80 left out come first, then
    // the last 20 rows.
    const size_t shown = pick_rows_shown(c, id, rows);
    if (shown < rows) {
      print_header(c, id);
      print_pick_list_cut(c, rows - shown);
      if (fetch_records(server, {}, shop, error) &&
          fetch_last_records(server, id, static_cast<int64_t>(shown), shop, error))
        with_table(shop, id, [&c](const auto& table) { print_rows(c, table); });
      else
        say_server_error(c, session, error);
      return;
    }
  }
  // Also reached when the counting failed. That error is not said, as the full listing is tried
  // next and reports its own.
  print_header(c, id);
  if (stream_server_table(server, id, shop,
                          [&c, id](ShopTables& batch) {
                            with_table(batch, id, [&c](const auto& t) { print_rows(c, t); });
                            // Tells the stream after each batch whether the output still takes
                            // rows.
                            return c.out_failed == 0;
                          },
                          error))
    server_answered(session);
  else
    say_server_error(c, session, error);
}

void show_listing(Console& c, ShopSession& session, TableId id) {
  if (session.server == nullptr) {
    with_table(read_changed_files(c, session), id, [&c](const auto& table) {
      // The 3 is the header's height: an empty line, the title and the column names. Five records
      // make 8 lines.
      show_paged(c, table.items.size() + 3, [&table](Console& out) { print_table(out, table); });
    });
    return;
  }
  ServerShop& server = *session.server;
  std::string error;
  int64_t counts[6] = {};
  // Stays at the header's 3 when the output is no terminal or the count failed; the listing itself
  // is still complete.
  size_t lines = 3;
  if (c.on_terminal && server_counts(server, counts, error))
    lines += static_cast<size_t>(counts[static_cast<size_t>(id)]);
  show_paged(c, lines, [&](Console& out) {
    // Rows go to `out`, which need not be `c`; a server error is said on `c`.
    print_header(out, id);
    if (stream_server_table(server, id, shop,
                            [&out, id](ShopTables& batch) {
                              with_table(batch, id, [&out](const auto& t) { print_rows(out, t); });
                              return out.out_failed == 0;
                            },
                            error))
      server_answered(session);
    else
      say_server_error(c, session, error);
  });
}

void show_stock(Console& c, ShopSession& session, int32_t aquarium_id) {
  if (session.server == nullptr) {
    read_changed_files(c, session);
  } else {
    std::string error;
    if (!fetch_stock(*session.server, aquarium_id, shop, error)) {
      say_server_error(c, session, error);
      // Stops here because the tables lack the rows, and going on would report an existing
      // aquarium as missing.
      return;
    }
    server_answered(session);
  }
  // Away from a terminal a missing aquarium goes to show_available_fish, which prints nothing for
  // it.
  if (c.on_terminal && !aquariums.exists(aquarium_id))
    say_filled(c, msg::NO_SUCH_AQUARIUM, {std::to_string(aquarium_id)});
  else
    show_available_fish(c, aquarium_id);
}

void show_top(Console& c, ShopSession& session) {
  if (session.server == nullptr) {
    read_changed_files(c, session);
    show_top10(c);
    return;
  }
  std::string error;
  std::vector<int32_t> counts;
  // The server does the ranking, since the tables in memory hold only fetched rows and counting
  // orders in them would give wrong numbers.
  if (!fetch_top_species(*session.server, shop, counts, error)) {
    say_server_error(c, session, error);
    return;
  }
  server_answered(session);
  print_top10(c, shop.fishes, counts);
}

// Passes entry_line as a function, so that the history line can be made from the entry as it is
// committed. A refusal prints nothing here, and an unknown outcome is never called "not added",
// which could lead the operator to enter the record twice.
bool commit_on_server(Console& c, ShopSession& session, EntryOutcome& entry, Refusal& refused) {
  std::string error;
  switch (commit_server_entry(*session.server, shop, entry, entry_line, refused, error)) {
    case ServerCommit::STORED: server_answered(session); return true;
    case ServerCommit::REFUSED: return false;
    case ServerCommit::FAILED:
      say_error(c, error);
      say(c, msg::ENTRY_NOT_ADDED);
      return false;
    case ServerCommit::UNKNOWN:
      say_error(c, error);
      say(c, msg::ENTRY_UNKNOWN);
      return false;
  }
  return false;
}
