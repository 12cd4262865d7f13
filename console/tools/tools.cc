#include "console/tools/tools.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "console/tools/command_line.h"
#include "console/tools/csv.h"
#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/terminal/visible_text.h"
#include "storage/russian.h"
#include "storage/shop/backup.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/disk/save_journal.h"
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

}  // namespace

int run_check(Console& c, const std::string& folder) {
  ShopTables tables;
  ShopReading reading;
  std::string error;
  std::vector<std::string> problems;
  bool read = read_shop(folder, all_table_ids(), tables, reading, error);
  if (!read) problems.push_back(error);
  bool all_loaded = read;
  for (const TableReading& r : reading.files) {
    const std::string path = table_path(folder, r.id);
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
    std::vector<Problem> warnings = check_shop(tables);
    if (!warnings.empty()) {
      ProblemWords words(tables, folder);
      for (const Problem& p : warnings) say_any(c, fill(msg::WARNING, {words.text(p)}) + "\n");
    }
    found += warnings.size();
  } else if (read) {
    say(c, std::string(msg::LINKS_NOT_CHECKED) + "\n");
  }
  say(c, found == 0 ? std::string(msg::CHECK_CLEAN) + "\n"
                    : fill(msg::CHECK_FOUND, {std::to_string(found)}) + "\n");
  flush(c);
  return found == 0 ? 0 : EXIT_PROBLEMS;
}

int run_export(Console& c, const std::string& folder, const std::string& table,
               CsvDialect dialect) {
  TableId id;
  if (!table_named(table, id)) return EXIT_PROBLEMS;
  ShopTables tables;
  ShopReading reading;
  std::string error;
  if (!read_shop(folder, {id}, tables, reading, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  const TableReading& r = reading.files.front();
  if (!r.loaded) {
    say_error(c, reading_problem(r, folder));
    return EXIT_PROBLEMS;
  }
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
    say_error(c, fill(msg::EXPORT_NO_MEMORY, {table_path(folder, id)}));
    return EXIT_PROBLEMS;
  }
  // The records are looked through only when the rows written held one.
  const ProblemWords words(tables, folder);
  const bool clean = !control_written || with_table(tables, id, [&](const auto& t) {
    return said_control_bytes(c, t, words);
  });
  return clean ? 0 : EXIT_PROBLEMS;
}

int run_backup(Console& c, const std::string& folder, const std::string& target) {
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
