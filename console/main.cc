// fishshop: the records program of an aquarium-fish shop, run from the
// folder that holds (or will hold) its db/ folder.
#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/main_loop.h"
#include "console/terminal.h"

int main() {
  std::setlocale(LC_CTYPE, "");
  Console console;
  std::string error;
  if (!open_console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, console, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (console.in_terminal) install_terminal_guards(STDIN_FILENO);
  // Answers are edited as in a shell when both ends are the terminal; from
  // a pipe or into a file the bytes stay exactly as read and written.
  LineEditorPtr editor;
  if (console.in_terminal && is_terminal(STDOUT_FILENO))
    editor = open_line_editor(STDIN_FILENO, STDOUT_FILENO);
  console.editor = editor.get();
  return run_shop(console);
}
