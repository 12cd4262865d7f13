// The platform side of the console: the only code that touches termios,
// poll, signals, raw descriptors and child processes.
//
// Menu keys are read with the terminal in key mode (no line editing, no
// echo, no signal keys) for exactly one key; the previous settings come back
// right after, and also when a signal ends or stops the program meanwhile.
// Answers are read in the terminal's own line mode.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

bool is_terminal(int fd);

// Installs the handlers that give the terminal its settings back before any
// catchable signal whose default action ends the program takes that action
// (the program then ends by the signal, as it would have), and before
// SIGTSTP, SIGTTIN or SIGTTOU stops it; SIGCONT brings key mode back if it
// was on. A signal that was ignored at start stays ignored. Call once.
void install_terminal_guards(int terminal_fd);

// Key mode for the life of the guard (none for a descriptor that is no
// terminal). Type-ahead is never discarded.
struct KeyModeGuard {
  explicit KeyModeGuard(int fd);
  ~KeyModeGuard();
  KeyModeGuard(const KeyModeGuard&) = delete;
  KeyModeGuard& operator=(const KeyModeGuard&) = delete;
  bool active = false;
};

enum class ReadResult { DATA, END, TIMEOUT, ERROR };

// Reads at most `size` bytes, waiting at most `timeout_ms` (-1: no limit).
// `got` is the number of bytes read when the result is DATA.
ReadResult read_some(int fd, char* buffer, size_t size, int timeout_ms, size_t& got);

// Writes everything, retrying short writes and interruptions.
bool write_fully(int fd, const char* data, size_t size);

// While it lives, SIGINT only marks itself caught (a blocking read it
// interrupts fails with EINTR) instead of ending the program.
struct InterruptCatcher {
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
  bool caught() const;
};

// The operator's editor for a file: $VISUAL, else $EDITOR, else `editor`
// where it is on the PATH, else `vi`; the variable's value is a command
// line that may hold arguments ("nano -w").
std::string editor_command();

// Runs `command` on the file `path` through /bin/sh, the file given as a
// positional parameter so that its name is never parsed as shell text, on
// this terminal in its normal mode, and waits for it. Ctrl+C and Ctrl+\ go
// to the editor alone meanwhile. Returns true iff it ended with status 0;
// otherwise `error` says how it ended (Russian).
bool run_editor(const std::string& command, const std::string& path, std::string& error);

// The terminal's height and width in lines and columns; false if `fd` is no
// terminal or does not know its size.
bool terminal_size(int fd, size_t& rows, size_t& columns);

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
