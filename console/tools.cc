/*
 * Checks a shop folder, writes one of its tables out as CSV, or copies its files into another
 * folder. All three commands start from read_shop, which can fail in two ways: it returns false
 * with one error, or it returns true while single entries of `reading.files` are not loaded. Each
 * command therefore tests both, and problem_of words the second kind. The result is the exit code,
 * 0 or EXIT_PROBLEMS.
 */
#include "console/tools.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "console/command_line.h"
#include "console/csv.h"
#include "console/messages.h"
#include "console/problems.h"
#include "console/russian.h"
#include "storage/file_seam.h"
#include "storage/file_system.h"
#include "storage/rule_book.h"
#include "storage/save_journal.h"
#include "storage/table_files.h"

namespace {

// "1 запись", "3 записи", "12 записей", "21 запись".
std::string records_text(size_t n) {
  return std::to_string(n) + plural(static_cast<int64_t>(n), msg::RECORDS_ONE, msg::RECORDS_FEW,
                                    msg::RECORDS_MANY);
}

// The one reason a table file could not be read, as the start says it.
std::string problem_of(const TableReading& r, const std::string& folder) {
  if (r.missing)
    return std::string(msg::FILE_NOT_FOUND_BEFORE) + table_path(folder, r.id) +
           msg::FILE_NOT_FOUND_AFTER;
  return r.error;
}

}  // namespace

int run_check(Console& c, const std::string& folder) {
  ShopTables tables;
  ShopReading reading;
  std::string error;
  std::vector<std::string> problems;
  bool read = read_shop(folder, all_table_ids(), tables, reading, {}, error);
  if (!read) problems.push_back(error);
  // Starts from `read`, so a failed read that lists no files cannot pass for a complete one.
  bool all_loaded = read;
  for (const TableReading& r : reading.files) {
    std::string line = table_path(folder, r.id);
    if (r.loaded) {
      line += ": " + records_text(r.records);
    } else {
      line += r.missing ? msg::FILE_MISSING : msg::FILE_UNREADABLE;
      problems.push_back(problem_of(r, folder));
      all_loaded = false;
    }
    say(c, line + "\n");
  }
  // A pending journal counts as a problem even when every table loads, so the exit code is then
  // not 0.
  if (reading.journal.state != JournalOutlook::State::NONE)
    problems.push_back(folder + "/" + JOURNAL +
                       (reading.journal.state == JournalOutlook::State::FINISHES
                            ? msg::JOURNAL_WILL_FINISH
                            : msg::JOURNAL_WILL_DROP));
  if (!reading.kept_ids_error.empty()) problems.push_back(reading.kept_ids_error);
  for (const std::string& path : reading.leftovers) problems.push_back(path + msg::LEFTOVER_AFTER);
  for (const std::string& p : problems) say(c, p + "\n");
  // Taken before the warnings are added: one leftover file and two warnings give 1 + 2 = 3.
  size_t found = problems.size();
  // Links are checked only with every table loaded, as records of an absent table would look like
  // broken references. After a failed read its error is already listed, so nothing is said about
  // links.
  if (all_loaded) {
    std::vector<Problem> warnings = check_shop(tables);
    ProblemWords words(tables, folder);
    for (const Problem& p : warnings) say_any(c, msg::WARNING + words.text(p) + "\n");
    found += warnings.size();
  } else if (read) {
    say(c, std::string(msg::LINKS_NOT_CHECKED) + "\n");
  }
  say(c, found == 0 ? std::string(msg::CHECK_CLEAN) + "\n"
                    : msg::CHECK_FOUND + std::to_string(found) + ".\n");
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
  if (!read_shop(folder, {id}, tables, reading, {}, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  // Relies on a successful read_shop listing an entry for the single id asked for; front() on an
  // empty list would be undefined.
  const TableReading& r = reading.files.front();
  if (!r.loaded) {
    say_error(c, problem_of(r, folder));
    return EXIT_PROBLEMS;
  }
  Encoding utf8;
  open_encoding("UTF-8", utf8);
  write_bytes(c, with_table(tables, id, [&](const auto& t) { return csv_of(t, utf8, dialect); }));
  return 0;
}

// Works in a fixed order: refuse a target that holds a table, read the whole source into memory,
// and only then open the target and write. An unreadable source thus ends the command before the
// target is opened.
int run_backup(Console& c, const std::string& folder, const std::string& target) {
  // The copy's folder is locked as a shop's is, so that no copy of the
  // program starts on it while it is written.
  Folder copy;
  bool created = false, busy = false;
  std::string error;
  for (TableId id : all_table_ids()) {
    // Through the file seam, as every other call: a link, even a dangling
    // one, counts as a table file there.
    struct stat st;
    const std::string path = target + "/" + table_base(id);
    if (file_seam().stat_entry(AT_FDCWD, path.c_str(), st) == 0) {
      say_error(c, msg::BACKUP_HOLDS_TABLE_BEFORE + target + msg::BACKUP_HOLDS_TABLE_MIDDLE +
                       table_base(id) + msg::BACKUP_HOLDS_TABLE_AFTER);
      return EXIT_PROBLEMS;
    }
  }
  ShopTables unused;
  ShopReading reading;
  std::vector<FileWrite> files;
  bool read = read_shop(folder, all_table_ids(), unused, reading,
                        [&files](const std::string& name, std::string bytes) {
                          files.push_back(FileWrite{name, std::move(bytes)});
                        },
                        error);
  // The first file not loaded turns the read into a failure; `read` is then false, so later files
  // cannot replace its error.
  for (const TableReading& r : reading.files)
    if (read && !r.loaded) {
      read = false;
      error = problem_of(r, folder);
    }
  if (read && !reading.kept_ids_error.empty()) {
    read = false;
    error = reading.kept_ids_error;
  }
  if (!read) {
    say_error(c, msg::BACKUP_NOT_MADE + error);
    return EXIT_PROBLEMS;
  }
  if (!open_shop_folder(target, copy, created, busy, error)) {
    say_error(c, msg::BACKUP_NOT_MADE + error);
    return EXIT_PROBLEMS;
  }
  for (const FileWrite& f : files) {
    SaveResult saved = replace_files(copy, {f});
    // A file stored with a warning also ends the backup; the message takes the warning in that
    // case and the error otherwise.
    if (!saved.stored || !saved.warning.empty()) {
      say_error(c, msg::BACKUP_NOT_MADE + (saved.stored ? saved.warning : saved.error));
      // Once open_shop_folder has succeeded, every return has to close `copy` first.
      close_folder(copy);
      return EXIT_PROBLEMS;
    }
  }
  close_folder(copy);
  say(c, msg::BACKUP_DONE_BEFORE + target + "\n");
  flush(c);
  return 0;
}
