// The console seam: where the program's text goes and where keys and answers
// come from.
//
// A Console is either a real one over descriptors (standard input, output and
// error) or one over a string, for tests: input is the string, output and
// errors are collected, and nothing waits. All text handed to it is code page
// 866 and is converted to the console's encoding when it is written out.
// Output is buffered and always written out before the program waits for
// input. What say, say_any, say_filled and say_error write passes
// visible_lines (visible_text.h) on its way: a character that would act on
// the terminal, which only an outside text can bring into a message, is
// shown as '?'.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "console/terminal/encoding.h"

struct LineEditor;

struct Console {
  Encoding encoding;

  // Input: bytes already read and not yet taken, then the descriptor.
  int in_fd = -1;  // -1: the buffer is all the input there is
  bool in_terminal = false;
  // Both standard input and standard output are the terminal: a person
  // works the menus. Only then does the program say more than the shop's
  // fixed screen texts (what an entry stored, who holds the folder...);
  // through a pipe every byte stays as the texts fix it. String consoles
  // may set it to show those lines in tests.
  bool on_terminal = false;
  std::string in_buffer;
  size_t in_pos = 0;
  bool in_ended = false;        // the source has no more bytes
  bool rest_of_line = false;    // read_int took a number and left the rest of its line
  bool answer_missing = false;  // input ended while an answer was awaited
  // The operator cancelled an answer in the editor: with Ctrl+C, or with
  // Ctrl+D on an empty answer (cancelled_by_end_key).
  bool answer_cancelled = false;
  bool cancelled_by_end_key = false;
  // Answers typed on a terminal come through this editor when it is set;
  // its prompt is the last line queued for output.
  LineEditor* editor = nullptr;
  std::string history_key;  // the prompt of the answer being read

  // Output: text already in the console's encoding, then code page 866
  // text after it, converted as a whole when it is written out (or when
  // text of the first kind follows it).
  int out_fd = -1;
  int err_fd = -1;
  std::string* out_capture = nullptr;  // string consoles collect output here
  std::string* err_capture = nullptr;
  std::string out_ready;
  std::string out_buffer;
  // The errno of the first write to standard output or error that failed
  // (0: none). After it nothing more is written there; the program ends
  // with status 1 saying so (see finish_output).
  int out_failed = 0;
  int err_failed = 0;
};

// A console over descriptors, speaking the encoding of the C library locale.
// Returns false with a message if that encoding cannot be converted.
bool open_console(int in_fd, int out_fd, int err_fd, Console& console, std::string& error);

// A console over a string, speaking `codeset`; output and errors are
// collected, converted, into `out` and `err`.
Console string_console(std::string input, std::string* out, std::string* err = nullptr,
                       const std::string& codeset = "UTF-8");

// Queues code page 866 text for standard output.
void write_text(Console& console, std::string_view cp866_text);
// Queues a stored text field (at most its first 99 bytes, up to its zero
// byte) with '?' in place of every control character but a tab, so that no
// stored text can send a sequence to the terminal. The file keeps its bytes.
void write_stored_text(Console& console, const char* field);
// A stored text field as write_stored_text shows it, still in code page 866.
std::string shown_text(const char* field);
// Queues one of the program's own texts, written in the source as UTF-8.
void say(Console& console, std::string_view utf8_text);
// Queues UTF-8 text that may hold characters code page 866 lacks (see
// program_text).
void say_any(Console& console, std::string_view utf8_text);
// Queues text already in the console's encoding, after what is queued.
void write_console_text(Console& console, std::string_view console_text);
// Converts what is queued in code page 866 into `out_ready`, so that
// out_ready holds all that is queued, in the console's encoding.
void settle_output(Console& console);
// Queues one of the program's own UTF-8 texts with its %1, %2, ... filled
// in by `values`, which are already in the console's encoding. The text goes
// straight to the console's encoding, so it may hold characters code page
// 866 lacks (see program_text).
void say_filled(Console& console, const char* utf8_pattern,
                std::initializer_list<std::string> values);
// A stored text field as write_stored_text shows it, in the console's
// encoding: a value for say_filled.
std::string console_form(const Console& console, const char* field);
// Writes out what is queued.
void flush(Console& console);
// Writes bytes to standard output as they are, after what is queued: for
// output in an encoding of its own (CSV is always UTF-8).
void write_bytes(Console& console, std::string_view bytes);
// Writes a line to standard error at once (after what is queued for
// output); it may hold characters code page 866 lacks.
void say_error(Console& console, std::string_view utf8_text);

// The end of every run: writes out what is queued and closes standard
// output, so that a write the system could not finish shows too. If any
// write to standard output or error failed, says so on standard error
// ("fishshop: ошибка записи: ...", where it still can) and gives 1 in place
// of a status of 0; otherwise gives `status`.
int finish_output(Console& console, int status);
