// The terminal and the signals: the only code that touches termios and
// signal handlers.
//
// Menu keys are read with the terminal in key mode (no line editing, no
// echo, no signal keys) for exactly one key; the previous settings come back
// right after, and also when a signal ends or stops the program meanwhile.
// Answers are read in the terminal's own line mode.
#pragma once

#include <cstddef>
#include <string>

bool is_terminal(int fd);
// The name of the terminal `fd` is ("/dev/pts/3"), or empty when it is none.
std::string terminal_name(int fd);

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

// While it lives, SIGINT only marks itself caught (a blocking read it
// interrupts fails with EINTR) instead of ending the program.
//
// A Ctrl+C that comes while the program is not waiting in a read (drawing
// the key just typed, say, or held in a write while the operator paused the
// output with Ctrl+S) would interrupt nothing, and the read that follows
// would wait for the next key. So the handler also points `reading_fd` at
// `ended_fd`, a descriptor at the end of its input: a read that starts after
// the key finds the end at once. The destructor points `reading_fd` back at
// `source_fd`. With -1 for any of them (no pipe could be made) nothing is
// pointed anywhere. (The line editor keeps libedit's own reader rather than
// one of ours that could wait on a pipe as well: only libedit's reader puts
// its handlers back after a stop or a resize.)
struct InterruptCatcher {
  InterruptCatcher(int reading_fd, int source_fd, int ended_fd);
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
  bool caught() const;

 private:
  int reading_fd_;
  int source_fd_;
};

// The terminal's height and width in lines and columns; false if `fd` is no
// terminal or does not know its size.
bool terminal_size(int fd, size_t& rows, size_t& columns);

// A private file that a signal ending the program (hang-up, Ctrl+C, Ctrl+\,
// kill, a closed pipe) must not leave behind: while a FileSweeper lives, the
// ending signals remove the file it was given, then end the program as they
// would have. They are held back while the file is made (between hold() and
// sweep()), so that there is no moment when it could be left. A signal
// ignored at start stays ignored.
class FileSweeper {
 public:
  FileSweeper() = default;
  ~FileSweeper() { stop(); }
  FileSweeper(const FileSweeper&) = delete;
  FileSweeper& operator=(const FileSweeper&) = delete;

  // Holds the ending signals back and puts the handlers in place. False if
  // `longest` (the file's path) could not be kept for a handler.
  bool hold(size_t longest);
  // The file to remove is `path` from now on, and the signals come again.
  void sweep(const std::string& path);
  // No file to remove any more; the earlier handlers come back.
  void stop();

 private:
  bool held_ = false;
  bool installed_ = false;
};
