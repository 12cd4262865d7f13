// fishshop: the records program of an aquarium-fish shop, run from the
// folder that holds (or will hold) its db/ folder.
#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "console/console.h"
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
  return run_shop(console);
}
