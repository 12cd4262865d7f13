/*
 * Moves a shop between a folder and a PostgreSQL server, one direction per entry point. Towards
 * the server, the folder is read and checked against the rules in memory, and the server is turned
 * to only when no problem was found. Towards a folder, the server's shop is read into memory first
 * and then handed on as a list of named writers, each producing one file's text when it is called.
 * A failure at any step is said and ends the run with a nonzero status, so the closing message
 * stands for a finished copy.
 */
#include "console/tools/server_move.h"

#include <vector>

#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/terminal/visible_text.h"
#include "console/tools/command_line.h"
#include "storage/messages.h"
#include "storage/pool/thread_pool.h"
#include "storage/russian.h"
#include "storage/rules/shop_check.h"
#include "storage/server/server_move.h"
#include "storage/shop/backup.h"
#include "storage/text/history_text.h"
#include "storage/text/kept_ids.h"
#include "storage/text/table_files.h"
#include "storage/text/table_writer.h"

namespace {

// The files a save of a shop with `tables` and `history` leaves in its
// folder, in the order a backup copies them: the six tables, the kept ids
// where a table keeps one, the history (with its header) where it has
// lines.
std::vector<MadeFile> files_of(const ShopTables& tables, const std::string& history) {
  std::vector<MadeFile> files;
  for (const std::string& name : saved_file_names()) {
    if (name == KEPT_IDS) {
      std::string kept = format_kept_ids(tables);
      if (kept.empty()) continue;
      // `kept` is captured by copy because the string ends with this pass of the loop, while the
      // writer runs after the list is returned.
      files.push_back({name, [kept](const std::function<bool(std::string_view)>& sink) {
                         return sink(kept);
                       }});
      continue;
    }
    for (TableId id : all_table_ids())
      if (name == table_base(id))
        files.push_back({name, [&tables, id](const std::function<bool(std::string_view)>& sink) {
                           // The table is formatted only when the writer is called. It is held by
                           // reference, so `tables` must outlive the returned list; the same goes
                           // for `history` below.
                           return with_table(tables, id, [&](const auto& t) {
                             return write_table(t, sink);
                           });
                         }});
  }
  if (!history.empty())
    files.push_back({HISTORY, [&history](const std::function<bool(std::string_view)>& sink) {
                       // `history` holds the lines without their header, so the header goes first;
                       // if the sink refuses it, the lines are not offered.
                       return sink(std::string(HISTORY_HEADER) + "\n") && sink(history);
                     }});
  return files;
}

}  // namespace

int run_move_to_server(Console& c, const std::string& folder, const std::string& uri) {
  FilesShop shop;
  std::string error;
  std::vector<Problem> problems;
  bool read = false;
  {
    // A large shop is checked on the pool, as --check checks it.
    PoolShare check;
    read = read_files_shop(folder, shop, error);
    // The rules are checked only on a completed read, since tables from a failed one could show
    // problems the shop does not have.
    if (read) problems = check_shop(shop.tables);
  }
  if (!read) {
    say_error(c, fill(storage_msg::MOVE_NOT_MADE, {error}));
    return EXIT_PROBLEMS;
  }
  if (!problems.empty()) {
    const ProblemWords words(shop.tables, folder);
    for (const Problem& p : problems) say_error(c, fill(msg::WARNING, {words.text(p)}));
    say_error(c, fill(msg::MOVE_REFUSED_PROBLEMS,
                      {std::to_string(problems.size()), visible_text(folder)}));
    return EXIT_PROBLEMS;
  }
  std::string where;
  if (!move_to_server(uri, shop, where, error)) {
    say_error(c, fill(storage_msg::MOVE_NOT_MADE, {error}));
    return EXIT_PROBLEMS;
  }
  say_any(c, fill(msg::MOVE_DONE, {visible_text(folder), where}) + "\n");
  flush(c);
  return 0;
}

int run_backup_from_server(Console& c, const std::string& uri, const std::string& target) {
  // Refused before anything is read, and as a usage error, because no state of either shop could
  // make this call work.
  if (names_server(target)) {
    say_error(c, std::string("fishshop: ") + msg::SERVER_TO_SERVER);
    return EXIT_USAGE;
  }
  ShopTables tables;
  std::string history, where, error;
  if (!read_server_shop(uri, tables, history, where, error)) {
    say_error(c, fill(storage_msg::BACKUP_NOT_MADE, {error}));
    return EXIT_PROBLEMS;
  }
  if (!backup_of_made_files(files_of(tables, history), target, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  say_any(c, fill(msg::BACKUP_DONE, {visible_text(target)}) + "\n");
  flush(c);
  return 0;
}
