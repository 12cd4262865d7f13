#include "console/tools/tools.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <string_view>
#include <vector>

#include "console/tools/command_line.h"
#include "console/tools/csv.h"
#include "console/tools/history_report.h"
#include "console/tools/server_move.h"
#include "console/tools/shop_source.h"
#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/terminal/visible_text.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/server/pg_link.h"
#include "storage/shop/backup.h"
#include "storage/pool/thread_pool.h"
#include "storage/rules/id_index.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/history_reading.h"
#include "storage/shop/shop_reading.h"
#include "storage/text/table_files.h"
#include "storage/shop/within_folder.h"

namespace {

// "1 запись", "3 записи", "12 записей", "21 запись".
std::string records_text(size_t n) {
  return std::to_string(n) + plural(static_cast<int64_t>(n), msg::RECORDS_ONE, msg::RECORDS_FEW,
                                    msg::RECORDS_MANY);
}

// Says on standard error each record of the table whose text holds a
// control byte, which the export wrote as '?'; true iff there was none.
template <typename Record>
bool said_control_bytes(Console& c, const Table<Record>& table, const ProblemWords& words) {
  bool none = true;
  for (const Record& r : table.items)
    for (const FieldFault& f : own_faults(r)) {
      if (f.rule != Rule::TEXT_CONTROL) continue;
      const Problem p = make_problem(Rule::TEXT_CONTROL, table_id_of<Record>(), {r.id},
                                     static_cast<int32_t>(f.field));
      say_error(c, fill(msg::EXPORT_CONTROL_WRITTEN, {words.text(p)}));
      none = false;
    }
  return none;
}

// The history's part of the check, gathered as the lines are read: each
// damaged line (a problem) and each line that names a record the tables
// lack while the history never removed it (a note: a table file put back
// from its .old copy does that).
struct HistoryCheck {
  // The tables the lines are compared with, or null when they could not
  // all be read; looked at from the first line on, so that a source that
  // reads the tables and the lines in one go can set it before.
  const ShopTables* tables = nullptr;
  std::string path;  // of the history, for the messages
  std::vector<std::string> problems;
  // The records named by lines and missing from the tables, by table and
  // id: the last line that names each, and whether it took the record away.
  struct Gone {
    int64_t line = 0;
    bool removed = false;
  };
  std::unordered_map<uint64_t, Gone> gone;
  std::vector<IdIndex> indexes;
  bool indexed = false;

  static uint64_t key(TableId table, int32_t id) {
    return static_cast<uint64_t>(table) << 32 | static_cast<uint32_t>(id);
  }
  void named(TableId table, int32_t id, int64_t number, bool removed) {
    if (indexes[static_cast<size_t>(table)].exists(id)) return;
    gone[key(table, id)] = {number, removed};
  }
  void line(const HistoryLine& line, int64_t number) {
    if (!indexed && tables != nullptr)
      for (TableId id : all_table_ids())
        indexes.push_back(with_table(*tables, id, [](const auto& t) { return IdIndex(t); }));
    indexed = true;
    if (indexes.empty()) return;
    bool removed = line.what == HistoryAction::REMOVED || line.what == HistoryAction::CANCELLED;
    for (const FieldChange& ch : line.changes) {
      // A correction of the id takes the record to its new id.
      int32_t new_id = 0;
      if (ch.field != "id" ||
          std::from_chars(ch.after.data(), ch.after.data() + ch.after.size(), new_id).ec !=
              std::errc())
        continue;
      named(line.table, new_id, number, false);
      removed = true;
    }
    named(line.table, line.id, number, removed);
  }
  HistoryVisitor visitor() {
    HistoryVisitor visit;
    visit.damaged = [this](int64_t number, const std::string& reason) {
      problems.push_back(fill(storage_msg::ERROR_IN_FILE, {path, std::to_string(number), reason}));
    };
    visit.line = [this](const HistoryLine& l, int64_t number) { line(l, number); };
    return visit;
  }
};

// Says the history's part of the check: its number of lines, its problems
// and its notes. A shop without a history says nothing of it. Gives the
// number of problems.
size_t say_history_check(Console& c, const HistoryCheck& check, const HistoryReading& reading) {
  if (reading.missing) return check.problems.size();
  const int64_t lines = reading.lines + reading.damaged;
  say_any(c, fill(msg::FILE_RECORDS, {check.path, std::to_string(lines) +
                                                      plural(lines, msg::HISTORY_LINES_ONE,
                                                             msg::HISTORY_LINES_FEW,
                                                             msg::HISTORY_LINES_MANY)}) + "\n");
  for (const std::string& p : check.problems) say_any(c, p + "\n");
  std::vector<std::pair<int64_t, uint64_t>> notes;
  for (const auto& [k, g] : check.gone)
    if (!g.removed) notes.emplace_back(g.line, k);
  std::sort(notes.begin(), notes.end());
  for (const auto& [line, k] : notes)
    say_any(c, fill(msg::HISTORY_NOTE_GONE,
                    {check.path, std::to_string(line),
                     std::to_string(static_cast<int32_t>(k & 0xffffffffu)),
                     table_base(static_cast<TableId>(k >> 32))}) + "\n");
  return check.problems.size();
}

// The tables --check reads. Like the menus' shop they go with the process:
// letting go of a large shop's records a page at a time costs a third of
// the check, and the system takes them back at the exit at once.
ShopTables& checked_tables() {
  static ShopTables& tables = *new ShopTables;
  return tables;
}

}  // namespace

int run_check(Console& c, const std::string& folder) {
  ServerShop server;
  ShopSource source;
  if (!open_source(c, folder, server, source)) return EXIT_PROBLEMS;
  ShopTables& tables = checked_tables();
  tables = ShopTables{};  // nothing of an earlier check in this process
  ShopReading reading;
  std::string error;
  std::vector<std::string> problems;
  bool read = false;
  std::vector<Problem> warnings;
  HistoryCheck history;
  history.path = join(source.place, HISTORY);
  HistoryReading history_reading;
  {
    // A large shop is read and checked on the same threads, as a start
    // does, and they are joined before anything is said.
    PoolShare check;
    if (source.server != nullptr) {
      // The tables and the history in one snapshot: the lines are
      // compared with the tables as they are read.
      history.tables = &tables;
      if (!read_tables_and_lines(source, all_table_ids(), tables, history.visitor(),
                                 history_reading, error)) {
        say_error(c, error);
        return EXIT_PROBLEMS;
      }
      read = true;
      for (TableId id : all_table_ids())
        reading.files.push_back({id, true, false, "",
                                 with_table(tables, id, [](const auto& t) { return t.items.size(); })});
    } else {
      read = read_shop(folder, all_table_ids(), tables, reading, error);
    }
    if (read && std::ranges::all_of(reading.files, &TableReading::loaded))
      warnings = check_shop(tables);
  }
  if (!read) problems.push_back(error);
  bool all_loaded = read;
  for (const TableReading& r : reading.files) {
    const std::string path = table_path(source.place, r.id);
    if (r.loaded) {
      say_any(c, fill(msg::FILE_RECORDS, {path, records_text(r.records)}) + "\n");
      continue;
    }
    say_any(c, fill(r.missing ? msg::FILE_MISSING : msg::FILE_UNREADABLE, {path}) + "\n");
    problems.push_back(reading_problem(r, folder));
    all_loaded = false;
  }
  if (reading.journal.state != JournalOutlook::State::NONE)
    problems.push_back(fill(reading.journal.state == JournalOutlook::State::FINISHES
                                ? msg::JOURNAL_WILL_FINISH
                                : msg::JOURNAL_WILL_DROP,
                            {join(folder, JOURNAL)}));
  if (!reading.kept_ids_error.empty()) problems.push_back(reading.kept_ids_error);
  for (const std::string& path : reading.leftovers) problems.push_back(fill(msg::LEFTOVER, {path}));
  for (const std::string& p : problems) say_any(c, p + "\n");
  size_t found = problems.size();
  if (all_loaded) {
    if (!warnings.empty()) {
      ProblemWords words(tables, source.place);
      for (const Problem& p : warnings) say_any(c, fill(msg::WARNING, {words.text(p)}) + "\n");
    }
    found += warnings.size();
  } else if (read) {
    say(c, std::string(msg::LINKS_NOT_CHECKED) + "\n");
  }
  if (read && source.server == nullptr) {
    // A folder's history is read after its tables, as far as it reached
    // when it was opened.
    history.tables = all_loaded ? &tables : nullptr;
    ShopTables none;
    if (!read_tables_and_history(folder, {}, none, history.visitor(), history_reading, error))
      history.problems.push_back(error);
  }
  if (read) found += say_history_check(c, history, history_reading);
  say(c, found == 0 ? std::string(msg::CHECK_CLEAN) + "\n"
                    : fill(msg::CHECK_FOUND, {std::to_string(found)}) + "\n");
  flush(c);
  return found == 0 ? 0 : EXIT_PROBLEMS;
}

int run_export(Console& c, const std::string& folder, const std::string& table,
               CsvDialect dialect) {
  if (table == HISTORY) return run_export_history(c, folder, dialect);
  TableId id;
  if (!table_named(table, id)) return EXIT_PROBLEMS;
  ServerShop server;
  ShopSource source;
  if (!open_source(c, folder, server, source)) return EXIT_PROBLEMS;
  ShopTables tables;
  if (!read_tables(c, source, {id}, tables)) return EXIT_PROBLEMS;
  Encoding utf8;
  open_encoding("UTF-8", utf8);
  // The shared lock is gone: a reader that takes the rows slowly (a pager,
  // a pipe) holds no copy's save. The rows go out as they are formatted,
  // until standard output refuses one.
  bool control_written = false;
  try {
    with_table(tables, id, [&](const auto& t) {
      return write_csv(t, utf8, dialect, [&c](std::string_view piece) {
        write_bytes(c, piece);
        return c.out_failed == 0;
      }, &control_written);
    });
  } catch (const std::bad_alloc&) {
    say_error(c, fill(msg::EXPORT_NO_MEMORY, {table_path(source.place, id)}));
    return EXIT_PROBLEMS;
  }
  // The records are looked through only when the rows written held one.
  const ProblemWords words(tables, source.place);
  const bool clean = !control_written || with_table(tables, id, [&](const auto& t) {
    return said_control_bytes(c, t, words);
  });
  return clean ? 0 : EXIT_PROBLEMS;
}

int run_backup(Console& c, const std::string& folder, const std::string& target) {
  // Between a folder and a server: the move there, or the copy back.
  if (names_server(folder)) return run_backup_from_server(c, folder, target);
  if (names_server(target)) return run_move_to_server(c, folder, target);
  std::string error;
  // The tools never write into the shop's folder.
  if (within_folder(target, folder)) {
    say_error(c, "fishshop: " + fill(msg::BACKUP_INSIDE_SHOP,
                                     {visible_text(target), visible_text(folder)}));
    return EXIT_USAGE;
  }
  if (!backup_shop(folder, target, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  say_any(c, fill(msg::BACKUP_DONE, {visible_text(target)}) + "\n");
  flush(c);
  return 0;
}
