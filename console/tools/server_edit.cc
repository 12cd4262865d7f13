#include "console/tools/server_edit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "console/menus/problems.h"
#include "console/messages.h"
#include "console/terminal/console_input.h"
#include "console/tools/command_line.h"
#include "console/tools/csv_import.h"
#include "console/tools/edit_table.h"
#include "console/tools/import_table.h"
#include "console/tools/shop_source.h"
#include "console/tools/table_form.h"
#include "storage/disk/folder.h"
#include "storage/russian.h"
#include "storage/server/server_changes.h"
#include "storage/text/table_files.h"

namespace {

// The folder of the form's file: $TMPDIR, else /tmp (a shop on a server
// has no folder of its own to keep it out of).
std::string form_dir() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

// Opens the shop on `uri` for a change; false with the failure said (a
// database without the shop's tables with `if_empty`).
bool open_for_change(Console& c, const std::string& uri, const char* if_empty, ServerShop& shop) {
  std::string error;
  switch (open_server_shop_for_change(uri, shop, error)) {
    case ServerShopState::SHOP: return true;
    case ServerShopState::EMPTY:
      say_error(c, fill(if_empty, {shop.database, shop.link.where}));
      return false;
    case ServerShopState::FAILED: break;
  }
  say_error(c, error);
  return false;
}

// BEGIN under the shop's lock; a connection the server dropped while the
// editor was open is made again once.
bool begin_change(ServerShop& shop, std::optional<ServerTablesChange>& change, std::string& error) {
  change.emplace(shop);
  if (change->begin(error)) return true;
  if (pg_alive(shop.link)) return false;
  change.reset();
  std::string again;
  if (!pg_reconnect(shop.link, again)) return false;
  change.emplace(shop);
  return change->begin(error);
}

// A record the edit stands on that a counter changed meanwhile.
struct Conflict {
  bool found = false;
  TableId table = TableId::AQUARIUMS;
  int32_t id = 0;
};

// What the edit learns of one of its tables under the lock.
struct TablePlan {
  int32_t last_id = 0;  // the highest id the table issued, as the server says
  int64_t next_pos = 0;  // the position its next record takes
  int64_t shift = 0;     // what the ids the form gave move up by
};

// Calls `each(table, id)` for every record the record names.
template <typename Each>
void each_reference(const Aquarium&, Each&&) {}
template <typename Each>
void each_reference(const Feed&, Each&&) {}
template <typename Each>
void each_reference(const Client&, Each&&) {}
template <typename Each>
void each_reference(const Fish& r, Each&& each) {
  each(TableId::FEEDS, r.feed_id);
}
template <typename Each>
void each_reference(const Specimen& r, Each&& each) {
  each(TableId::FISHES, r.fish_id);
  each(TableId::AQUARIUMS, r.aquarium_id);
  each(TableId::CLIENTS, r.is_sold);
}
template <typename Each>
void each_reference(const Order& r, Each&& each) {
  each(TableId::FISHES, r.fish_id);
  each(TableId::CLIENTS, r.client_id);
  each(TableId::SPECIMENS, r.is_exicuted);
}

// The check of one edited table under the lock: each record whose fields
// the edit changes, or that it removes, must be on the server as shown
// (one it only moves keeps what a counter gave it meanwhile: only its
// position is written), and each it adds under an id the operator typed
// must still be absent. The ids the form gave after `snapshot_last`, the
// table's last id as shown, follow the server's last id instead (a counter
// may have issued some meanwhile). True with `conflict` found when the
// edit must not be stored; false on a failure of the server.
template <typename Record>
bool check_table(ServerTablesChange& change, const Table<Record>& before, const Table<Record>& after,
                 const std::vector<int32_t>& given, int32_t snapshot_last, TablePlan& plan,
                 Conflict& conflict, std::string& error) {
  constexpr TableId TABLE = table_id_of<Record>();
  if (!change.ids_of(TABLE, plan.last_id, plan.next_pos, error)) return false;
  auto conflict_at = [&](int32_t id) {
    conflict = {true, TABLE, id};
    return true;
  };
  std::unordered_map<int32_t, const Record*> shown, made;  // `before`, `after` by id
  for (const Record& r : before.items) shown.emplace(r.id, &r);
  for (const Record& r : after.items) made.emplace(r.id, &r);
  const std::unordered_set<int32_t> given_ids(given.begin(), given.end());
  std::vector<int32_t> asked;
  std::unordered_set<int32_t> typed;
  for (const Record& r : before.items)
    if (auto to = made.find(r.id); to == made.end() || !same_record(r, *to->second))
      asked.push_back(r.id);
  const size_t changed = asked.size();
  for (const Record& r : after.items)
    if (shown.count(r.id) == 0 && given_ids.count(r.id) == 0) {
      asked.push_back(r.id);
      typed.insert(r.id);
    }
  ShopTables now;
  if (!change.fetch(TABLE, asked, now, error)) return false;
  std::unordered_set<int32_t> present;
  for (const Record& r : table_in<Record>(now).items) {
    auto was = shown.find(r.id);
    if (was == shown.end() || !same_record(*was->second, r)) return conflict_at(r.id);
    present.insert(r.id);
  }
  for (size_t i = 0; i < changed; ++i)
    if (present.count(asked[i]) == 0) return conflict_at(asked[i]);
  plan.shift = given.empty() ? 0 : std::max<int64_t>(0, int64_t{plan.last_id} - snapshot_last);
  if (plan.shift > 0)
    for (int32_t g : given) {
      const int64_t id = g + plan.shift;
      if (id > MAX_ID || typed.count(static_cast<int32_t>(id)) > 0)
        return conflict_at(static_cast<int32_t>(std::min<int64_t>(id, MAX_ID)));
    }
  return true;
}

// One edited table's part of the edit, written in `change`: the ids the
// form gave moved up by the plan's shift (in the records and the history's
// lines), then the records removed, changed, moved and added. `edited` is
// the table as the form made it, `from` the place from which its records
// take new positions. False on a failure of the server.
template <typename Record>
bool write_table(ServerTablesChange& change, Table<Record>& edited, const Table<Record>& before,
                 Table<Record>& after, const std::vector<int32_t>& given, size_t from,
                 const TablePlan& plan, std::vector<HistoryLine>& lines, std::string& error) {
  constexpr TableId TABLE = table_id_of<Record>();
  if (plan.shift > 0) {
    const std::unordered_set<int32_t> given_ids(given.begin(), given.end());
    auto follow = [&](int32_t& id) {
      if (given_ids.count(id) > 0) id = static_cast<int32_t>(id + plan.shift);
    };
    for (Record& r : edited.items) follow(r.id);
    for (Record& r : after.items) follow(r.id);
    for (HistoryLine& line : lines)
      if (line.table == TABLE && line.what == HistoryAction::ENTERED) follow(line.id);
  }
  std::unordered_map<int32_t, const Record*> shown, made;  // `before`, `after` by id
  for (const Record& r : before.items) shown.emplace(r.id, &r);
  for (const Record& r : after.items) made.emplace(r.id, &r);
  std::vector<int32_t> removed;
  for (const Record& r : before.items)
    if (made.count(r.id) == 0) removed.push_back(r.id);
  if (!change.remove(TABLE, removed, error)) return false;
  if constexpr (std::is_same_v<Record, Order>) {
    // An order whose specimen changes lets go of the old one first, so
    // that two orders may trade theirs (no two orders hold one at a time).
    std::vector<Order> freed;
    for (const Record& old : before.items) {
      auto now_made = made.find(old.id);
      if (now_made == made.end() || old.is_exicuted == 0 ||
          now_made->second->is_exicuted == old.is_exicuted)
        continue;
      freed.push_back(old);
      freed.back().is_exicuted = 0;
    }
    if (!change.update(freed, error)) return false;
  }
  std::vector<Record> changed;
  for (const Record& old : before.items)
    if (auto now_made = made.find(old.id);
        now_made != made.end() && !same_record(old, *now_made->second))
      changed.push_back(*now_made->second);
  if (!change.update(changed, error)) return false;
  // From `from` on, every record takes a position after the table's last,
  // in the form's order: shown ones move there, new ones are added there.
  auto is_new = [&](int32_t id) { return made.count(id) > 0 && shown.count(id) == 0; };
  const size_t n = edited.items.size();
  std::vector<std::pair<int32_t, int64_t>> places;
  for (size_t i = from; i < n;) {
    const int64_t pos = plan.next_pos + static_cast<int64_t>(i - from);
    if (!is_new(edited.items[i].id)) {
      places.emplace_back(edited.items[i].id, pos);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && is_new(edited.items[end].id)) ++end;
    if (!change.insert(edited.items, i, end, pos, error)) return false;
    i = end;
  }
  return change.move(TABLE, places, error) &&
         change.settle(TABLE, plan.next_pos + static_cast<int64_t>(n - from), error);
}

// Stores a taken form on the server (see server_edit.h); says what came of
// it and gives the exit status.
int save_on_server(Console& c, ServerShop& shop, const std::string& name,
                   const std::vector<TableId>& ids, ShopTables& tables, FormReader& form,
                   std::vector<HistoryLine> lines) {
  auto dropped = [&] {
    say_error(c, fill(ids.size() > 1 ? msg::EDIT_DROPPED_MANY : msg::EDIT_DROPPED_ONE,
                      {tables_shown(name, ids)}));
    return EXIT_PROBLEMS;
  };
  // What the form does, read off it as shown; then the tables as edited
  // again, for the order of their records.
  form.undo(tables);
  FormEffect effect;
  form.effect(effect);
  int32_t snapshot_last[6] = {};
  for (TableId id : ids)
    with_table(tables, id,
               [&](const auto& t) { snapshot_last[static_cast<size_t>(id)] = t.last_id; });
  form.apply(tables);

  std::optional<ServerTablesChange> change;
  std::string error;
  if (!begin_change(shop, change, error)) {
    say_error(c, error);
    return dropped();
  }
  // Every edited table checked first, then written: a record the edit
  // adds may be named by another it adds, in any of its tables.
  Conflict conflict;
  TablePlan plans[6];
  auto refused = [&] {
    change.reset();  // rolled back
    form.undo(tables);
    const ProblemWords words(tables, name);
    say_error(c, fill(msg::EDIT_CHANGED_MEANWHILE, {words.record(conflict.table, conflict.id)}));
    return dropped();
  };
  auto failed = [&] {
    say_error(c, change->refused_by_rule() ? fill(msg::EDIT_BROKEN_MEANWHILE, {error}) : error);
    return dropped();
  };
  for (TableId id : ids) {
    if (!form.changes(id)) continue;
    const auto t = static_cast<size_t>(id);
    const bool checked = with_table(effect.after, id, [&](const auto& after) {
      using Record = record_of<decltype(after)>;
      return check_table(*change, table_in<Record>(effect.before), after, effect.given[t],
                         snapshot_last[t], plans[t], conflict, error);
    });
    if (!checked) return failed();
    if (conflict.found) return refused();
  }
  // A record the edit adds that names another it adds under a given id
  // would name a counter's record once that id moves up: refused as well.
  for (TableId id : ids)
    with_table(effect.after, id, [&](const auto& after) {
      for (const auto& r : after.items)
        each_reference(r, [&](TableId table, int32_t named) {
          const auto t = static_cast<size_t>(table);
          const std::vector<int32_t>& given = effect.given[t];
          if (!conflict.found && plans[t].shift > 0 &&
              std::find(given.begin(), given.end(), named) != given.end())
            conflict = {true, table, named};
        });
    });
  if (conflict.found) return refused();
  for (TableId id : ids) {
    if (!form.changes(id)) continue;
    const auto t = static_cast<size_t>(id);
    const bool written = with_table(tables, id, [&](auto& edited) {
      using Record = record_of<decltype(edited)>;
      return write_table(*change, edited, table_in<Record>(effect.before),
                         table_in<Record>(effect.after), effect.given[t], effect.reordered_from[t],
                         plans[t], lines, error);
    });
    if (!written) return failed();
  }
  if (!lines.empty() &&
      !change->store_history(
          [&lines](const std::function<bool(std::string_view)>& sink) {
            for (const HistoryLine& line : lines)
              if (!sink(history_line_text(line))) return false;
            return true;
          },
          error)) {
    say_error(c, error);
    return dropped();
  }
  switch (change->commit(error)) {
    case ServerCommit::STORED: break;
    case ServerCommit::REFUSED:
      say_error(c, fill(msg::EDIT_BROKEN_MEANWHILE, {error}));
      return dropped();
    case ServerCommit::FAILED: say_error(c, error); return dropped();
    case ServerCommit::UNKNOWN:
      say_error(c, error);
      say_error(c, msg::EDIT_UNKNOWN);
      return EXIT_PROBLEMS;
  }
  for (TableId id : ids) {
    if (!form.changes(id)) continue;
    const FormChanges n = form.counts(id);
    say(c, fill(msg::EDIT_SAVED_ON_SERVER, {table_path(name, id), std::to_string(n.added),
                                            std::to_string(n.changed),
                                            std::to_string(n.removed)}) +
               "\n");
  }
  flush(c);
  return 0;
}

}  // namespace

int run_server_edit(Console& c, const std::string& uri, const std::vector<TableId>& ids) {
  ServerShop shop;
  if (!open_for_change(c, uri, msg::EDIT_NOT_A_SERVER_SHOP, shop)) return EXIT_PROBLEMS;
  ShopTables tables;
  std::string error;
  // One snapshot; no transaction stays open while the editor runs.
  if (!load_server_tables(shop, tables, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  const std::string name = server_place(shop);
  const EditSave save = [&](FormReader& form, const std::vector<int32_t>&,
                            std::vector<HistoryLine> lines) {
    return save_on_server(c, shop, name, ids, tables, form, std::move(lines));
  };
  return edit_in_editor(c, name, form_dir(), ids, tables, save);
}

int run_server_import(Console& c, const std::string& uri, TableId id, const std::string& file,
                      std::optional<CsvDialect> dialect, Charset charset, bool allow_repeats) {
  ServerShop shop;
  if (!open_for_change(c, uri, msg::IMPORT_NOT_A_SERVER_SHOP, shop)) return EXIT_PROBLEMS;
  const std::string name = server_place(shop);
  const std::string path = table_path(name, id);
  // Standard input is read whole before the lock is taken.
  std::string input;
  if (file == "-") {
    std::vector<char> piece(64 * 1024);
    for (;;) {
      const long n = read_console_input(c, piece.data(), piece.size());
      if (n < 0) {
        say_error(c, msg::IMPORT_INPUT_UNREADABLE + reason_text(errno));
        return EXIT_PROBLEMS;
      }
      if (n == 0) break;
      input.append(piece.data(), static_cast<size_t>(n));
    }
  }
  ServerTablesChange change(shop);
  ShopTables tables;
  std::string error;
  if (!change.begin(error) || !change.load(tables, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  ImportOutcome out;
  if (file == "-") {
    CsvImport import(tables, id, dialect, name, input.size(), charset, allow_repeats);
    import.feed(input);
    std::string().swap(input);
    import.finish(out);
  } else if (!read_import_rows(c, file, tables, id, dialect, charset, allow_repeats, name, out)) {
    return EXIT_PROBLEMS;
  }
  if (int said = say_import_outcome(c, out, tables, name, file, path); said >= 0) return said;

  int32_t last_id = 0;
  int64_t next_pos = 0;
  const bool written =
      change.ids_of(id, last_id, next_pos, error) &&
      with_table(tables, id,
                 [&](const auto& table) {
                   return change.insert(table.items, table.items.size() - out.added,
                                        table.items.size(), next_pos, error);
                 }) &&
      change.settle(id, next_pos + static_cast<int64_t>(out.added), error) &&
      change.store_history(imported_lines(tables, id, out.added), error);
  ServerCommit end = written ? change.commit(error) : ServerCommit::FAILED;
  switch (end) {
    case ServerCommit::STORED: break;
    case ServerCommit::REFUSED:
    case ServerCommit::FAILED:
      say_error(c, error);
      say_error(c, fill(msg::IMPORT_DROPPED, {path}));
      return EXIT_PROBLEMS;
    case ServerCommit::UNKNOWN:
      say_error(c, error);
      say_error(c, msg::IMPORT_UNKNOWN);
      return EXIT_PROBLEMS;
  }
  say_any(c, fill(msg::IMPORT_SAVED_ON_SERVER, {path, std::to_string(out.added),
                                                std::to_string(out.first_id),
                                                std::to_string(out.last_id)}) +
                 " " + fill(msg::IMPORT_READ_AS, {charset_shown(out.charset)}) + "\n");
  flush(c);
  return 0;
}
