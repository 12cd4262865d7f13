// fishshop: the records program of an aquarium-fish shop. With no options it
// runs the shop's menus on its folder (db/ in the working folder by default);
// options name another folder, run one of the tools beside the shop, or
// correct a table in the operator's editor.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "console/tools/command_line.h"
#include "console/terminal/console.h"
#include "console/tools/edit_table.h"
#include "console/tools/history_report.h"
#include "console/tools/import_table.h"
#include "console/terminal/line_editor.h"
#include "console/menus/main_loop.h"
#include "console/terminal/terminal.h"
#include "console/tools/sales.h"
#include "console/tools/tools.h"
#include "console/tools/waiting.h"
#include "storage/server/pg_link.h"
#include "storage/text/history_file.h"

namespace {

// The mode's own work; main makes sure that what it wrote got out.
int run(Console& console, const Options& options) {
  switch (options.mode) {
    case Mode::HELP:
      say(console, usage_text());
      return 0;
    case Mode::VERSION:
      say(console, version_text());
      return 0;
    case Mode::CHECK: return run_check(console, options.folder);
    case Mode::EXPORT:
      return run_export(console, options.folder, options.table,
                        options.csv.value_or(CsvDialect::COMMA));
    case Mode::BACKUP: return run_backup(console, options.folder, options.target);
    case Mode::EDIT: return run_edit(console, options.folder, options.tables);
    case Mode::IMPORT:
      return run_import(console, options.folder, options.table, options.file, options.csv,
                        options.encoding, options.allow_repeats);
    case Mode::WAITING: return run_waiting(console, options.folder);
    case Mode::FILL: return run_fill(console, options.folder, options.order);
    case Mode::CANCEL: return run_cancel(console, options.folder, options.order);
    case Mode::SALES:
      return run_sales(console, options.folder,
                       {options.from, options.to, options.by.value_or(SalesBy::DAY), options.csv, 0});
    case Mode::HISTORY:
      return run_history(console, options.folder, options.table, options.record);
    case Mode::SHOP: break;
  }
  if (console.in_terminal) install_terminal_guards(STDIN_FILENO);
  // Answers are edited as in a shell when both ends are the terminal; from
  // a pipe or into a file the bytes stay exactly as read and written.
  LineEditorPtr editor;
  if (console.on_terminal) editor = open_line_editor(STDIN_FILENO, STDOUT_FILENO);
  console.editor = editor.get();
  return run_shop(console, options.folder);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setlocale(LC_CTYPE, "");
  Console console;
  std::string error;
  if (!open_console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, console, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Options options;
  if (!parse_command_line(argc, argv, std::getenv("FISHSHOP_DB"), options, error)) {
    say_error(console, "fishshop: " + error);
    say_error(console, MORE_HELP);
    return finish_output(console, EXIT_USAGE);
  }
  // The history's lines say when and where each change was made: a fixed
  // clock (tests through pipes) is refused at once if it is no time, as a
  // bad option is.
  if (!set_history_clock(std::getenv("FISHSHOP_CLOCK"), error)) {
    say_error(console, "fishshop: " + error);
    return finish_output(console, EXIT_USAGE);
  }
  if (!set_server_wait(std::getenv("FISHSHOP_SERVER_WAIT"), error)) {
    say_error(console, "fishshop: " + error);
    return finish_output(console, EXIT_USAGE);
  }
  const std::string tty = terminal_name(STDIN_FILENO);
  set_history_counter(tty.empty() ? "pipe" : tty);
  return finish_output(console, run(console, options));
}

#if defined(__SANITIZE_ADDRESS__)
// Under LeakSanitizer: libpq brings in p11-kit, whose constructor makes a
// locale that glibc's newlocale never frees in part when LOCPATH is set (a
// one-off allocation at load, not the program's). The stack LeakSanitizer
// takes of it ends in glibc, so it is told by glibc's function, and
// silently: tests compare what the program writes on standard error.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
