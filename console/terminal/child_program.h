// Programs run for the operator on this terminal: the editor of --edit and
// the pager of long listings. The only code that forks and waits.
#pragma once

#include <functional>
#include <string>

// The operator's editor for a file: $VISUAL, else $EDITOR, else `editor`
// where it is on the PATH, else `vi`; the variable's value is a command
// line that may hold arguments ("nano -w").
std::string editor_command();

// Runs `command` on the file `path` through /bin/sh, the file given as a
// positional parameter so that its name is never parsed as shell text, on
// this terminal in its normal mode, and waits for it. Ctrl+C and Ctrl+\ go
// to the editor alone meanwhile. SIGTERM or SIGHUP, which end the program,
// are passed to the editor instead, and the program waits for it to end
// (killing it after two seconds), gives the terminal back the settings it
// had before it, and only then ends by that signal: so the form the editor
// worked on can be removed once no one writes it any more. Returns true iff
// it ended with status 0; otherwise `error` says how it ended (Russian).
bool run_editor(const std::string& command, const std::string& path, std::string& error);

// The operator's pager: $PAGER when set (empty, or "cat": none, ""), else
// "less -F -R -X" where less is on the PATH, else none.
std::string pager_command();

// Runs the pager `command` through /bin/sh (as git does) on this terminal,
// hands `feed` the descriptor of its standard input, then closes that and
// waits for the pager to end. While it runs Ctrl+C and Ctrl+\ go to the
// pager alone, and SIGPIPE is ignored: writes after the pager has quit fail
// and are dropped. The terminal `terminal_fd` gets back its settings
// afterwards. NOT_STARTED if it could not be started, or the shell could
// not find or run it (status 126 or 127): what was fed is then lost.
enum class PagerEnd { SHOWN, NOT_STARTED };
PagerEnd run_pager(const std::string& command, int terminal_fd,
                   const std::function<void(int input_fd)>& feed);
