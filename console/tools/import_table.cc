/*
 * Brings the rows of a CSV file or of standard input into one table of a shop and saves them
 * together with their history lines. The rows are first read into tables in memory, then the
 * outcome is told to the user, and only an outcome with rows to keep goes on to the save. Reading,
 * telling and history lines are separate steps that take the tables as an argument, while
 * run_import puts them in order for a shop in a folder and hands a shop on a server to
 * run_server_import.
 */
#include "console/tools/import_table.h"

#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "console/tools/command_line.h"
#include "console/terminal/console_input.h"
#include "console/tools/csv_import.h"
#include "console/tools/server_edit.h"
#include "console/messages.h"
#include "console/tools/table_unit.h"
#include "console/terminal/visible_text.h"
#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/russian.h"
#include "storage/server/pg_link.h"
#include "storage/text/history_file.h"
#include "storage/text/table_files.h"

bool read_import_rows(Console& c, const std::string& file, ShopTables& tables, TableId id,
               std::optional<CsvDialect> dialect, Charset charset, bool allow_repeats,
               const std::string& folder, ImportOutcome& outcome) {
  // All the reader gives, fed to the import; false iff a read failed.
  auto import_all = [&](size_t size, const PieceReader& reader) {
    CsvImport import(tables, id, dialect, folder, size, charset, allow_repeats);
    const std::function<bool(std::string_view)> feed = [&import](std::string_view piece) {
      import.feed(piece);
      // Bad rows do not stop the reading: what the import found comes out of finish, so one run
      // can report many problems.
      return true;
    };
    // A failed read returns before finish, so the outcome is not filled from half a file.
    if (!piece_by_piece(feed)(size, reader)) return false;
    import.finish(outcome);
    return true;
  };
  if (file == "-") {
    if (!import_all(0, [&c](char* into, size_t room) { return read_console_input(c, into, room); })) {
      say_error(c, msg::IMPORT_INPUT_UNREADABLE + reason_text(errno));
      return false;
    }
    return true;
  }
  std::string error;
  bool changed = false;
  const bool read = read_file_in_pieces(file, import_all, error, changed);
  // A file that changed while it was read gets its own message, since `error` is for the other
  // failures.
  if (!read) say_error(c, changed ? fill(msg::IMPORT_FILE_CHANGED, {file}) : error);
  return read;
}

std::function<bool(const std::function<bool(std::string_view)>&)> imported_lines(
    const ShopTables& tables, TableId id, size_t added) {
  // One moment for the whole import, as it is one change.
  const HistoryLine stamp = history_line(HistoryAction::IMPORTED, id, 0);
  // The tables are held by reference and read only when the function is called, so they must
  // outlive it and still end with the imported records.
  return [&tables, id, added, stamp](const std::function<bool(std::string_view)>& sink) {
    return with_table(tables, id, [&](const auto& table) {
      HistoryLine line = stamp;
      // The new records are the last `added` ones: with 10 items and 3 added, places 7, 8 and 9.
      // `added` must not exceed the size, or the unsigned start would wrap.
      for (size_t i = table.items.size() - added; i < table.items.size(); ++i) {
        line.id = table.items[i].id;
        line.values = record_values(table.items[i]);
        if (!sink(history_line_text(line))) return false;
      }
      return true;
    });
  };
}

namespace {

void say_listed(Console& c, const std::vector<FormProblem>& listed, size_t more,
                const char* more_text) {
  for (const FormProblem& p : listed) say_error(c, describe(p));
  if (more > 0) say_error(c, fill(more_text, {std::to_string(more)}));
}

}  // namespace

std::string import_source(const std::string& file) {
  return file == "-" ? msg::IMPORT_FROM_STANDARD_INPUT
                     : fill(msg::IMPORT_FROM_FILE, {visible_text(file)});
}

int say_import_outcome(Console& c, const ImportOutcome& out, const ShopTables& tables,
                       const std::string& folder, const std::string& file,
                       const std::string& path) {
  const std::string shown_file = import_source(file);
  // Refusal is tested before the count, so a file with problems is never reported as merely empty.
  if (!out.taken()) {
    say_error(c, fill(msg::IMPORT_REFUSED, {shown_file, path}));
    say_listed(c, out.problems, out.unlisted_problems, msg::IMPORT_MORE_PROBLEMS);
    return EXIT_PROBLEMS;
  }
  if (out.added == 0) {
    say_any(c, fill(msg::IMPORT_NOTHING, {shown_file, path}) + "\n");
    flush(c);
    return 0;
  }
  if (!out.notes.empty()) {
    say_error(c, msg::IMPORT_NOTES);
    say_listed(c, out.notes, out.unlisted_notes, msg::IMPORT_MORE_NOTES);
  }
  note_old_problems(c, tables, folder, msg::IMPORT_OLD_PROBLEMS, out.staying);
  return -1;
}

int run_import(Console& c, const std::string& folder, const std::string& table,
               const std::string& file, std::optional<CsvDialect> dialect, Charset charset,
               bool allow_repeats) {
  TableId id;
  if (!table_named(table, id)) return EXIT_USAGE;
  // A server's shop is told by its name and leaves here, before anything is opened as a folder.
  if (names_server(folder))
    return run_server_import(c, folder, id, file, dialect, charset, allow_repeats);
  ShopTables tables;
  std::vector<std::string> notices;
  // The folder's lock lasts as long as it stays open: the whole import.
  Folder shop;
  if (!open_existing_shop(c, folder, msg::IMPORT_NOT_A_SHOP_MISSING, msg::IMPORT_NOT_A_SHOP_EMPTY,
                          shop, tables, notices))
    return EXIT_PROBLEMS;
  const std::string path = table_path(folder, id);
  // Tested before the rows are read, so that a long file is not gone through for a table that
  // cannot be saved.
  if (!folder_writable(shop)) {
    say_error(c, fill(msg::IMPORT_READ_ONLY, {path}));
    return EXIT_PROBLEMS;
  }
  for (const std::string& notice : notices) say_error(c, notice);

  ImportOutcome out;
  if (!read_import_rows(c, file, tables, id, dialect, charset, allow_repeats, folder, out))
    return EXIT_PROBLEMS;
  // Zero or more is a final exit status; -1 means there are rows to save.
  if (int said = say_import_outcome(c, out, tables, folder, file, path); said >= 0) return said;
  // No history text is made yet: the lines are produced from `tables` when the append asks for
  // them.
  const FileAppend history = history_append(imported_lines(tables, id, out.added));
  // The history append goes into the same save as the table, and kept_id_changed tells it whether
  // the kept id moved too.
  if (!save_with_old_copies(c, shop, tables, {id}, out.kept_id_changed, &history,
                            msg::IMPORT_FILE_PENDING)) {
    say_error(c, fill(msg::IMPORT_DROPPED, {path}));
    return EXIT_PROBLEMS;
  }
  say_any(c, fill(msg::IMPORT_SAVED, {path, path + ".old", std::to_string(out.added),
                                  std::to_string(out.first_id), std::to_string(out.last_id)}) +
             " " + fill(msg::IMPORT_READ_AS, {charset_shown(out.charset)}) + "\n");
  flush(c);
  return 0;
}
