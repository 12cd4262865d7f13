// Reading menu keys and answers from the console.
//
// read_key takes one key press: on a terminal in key mode, without echo and
// without Enter. One key is one press: a multi-byte letter of the console's
// encoding, or a whole escape sequence (ESC [ or ESC O, parameter bytes, one
// final byte) such as an arrow or F5, counts once and is no digit. A lone ESC
// is told from the start of a sequence by a short wait.
//
// read_int and read_line read answers from the same stream (on a terminal in
// its own line mode, with echo). read_int skips blanks and line ends and takes
// an optionally signed decimal number; what follows it on its line stays for
// the next read_int, and is dropped before the next read_line or read_key. No
// number (or one outside 32 bits) gives 0 and drops the rest of the line.
//
// End of input: read_key gives KEY_END; read_int and read_line give nothing
// and set Console::answer_missing. On a terminal with the line editor,
// Ctrl+C in an answer, and Ctrl+D on an empty one, cancel it instead: they
// give nothing and set Console::answer_cancelled.
//
// An answer of any length is read in time linear in its length and held in
// little memory: the digits of a number are taken as they come (enough of
// them to know it is out of range), and of a line only as much is kept as
// its caller's check needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal/console.h"

constexpr int KEY_END = -1;    // no more input
constexpr int KEY_OTHER = 256; // a key that is not one byte: escape sequence, multi-byte letter

int read_key(Console& console);
std::optional<int32_t> read_int(Console& console);
// A line answer, in the console's encoding, without its line end and one
// trailing CR.
struct Line {
  std::string text;  // at most `keep` bytes of it
  bool cut = false;  // the line was longer than `keep` bytes: the rest was read and dropped
};
std::optional<Line> read_line(Console& console, size_t keep);
// On a terminal, after a refusal is shown: writes out what is queued and
// drops every key typed ahead (at the terminal and in the console's
// buffer), so that none of it is read as the next answer or menu key.
void drop_typed_ahead(Console& console);
// The console's input as a reader of pieces (for a file given as "-"): what
// the console has taken already, then its descriptor (none for a console
// over a string). Gives the bytes read, 0 at the end, -1 with errno set.
long read_console_input(Console& console, char* into, size_t room);

// How many leading bytes of `bytes` make one key. 0 means the bytes so far
// may be the start of a longer key and more should be awaited; once no more
// can come (`final`), the answer is never 0 for non-empty bytes.
size_t key_length(std::string_view bytes, bool utf8, bool final);

// The number at the start of the input (after blanks and line ends, which
// the caller has skipped), by read_int's rules, scanned piece by piece as
// the input comes: `so_far` holds what the earlier pieces gave (fresh for
// the first), `text` is the next piece and `final` says no more will come.
// `used` is how many bytes of `text` belong to the number: all of them for
// NEED_MORE, and for OUT_OF_RANGE those up to the digit that settled it.
// `value` is set for NUMBER.
enum class NumberScan { NUMBER, NOT_A_NUMBER, OUT_OF_RANGE, NEED_MORE };
struct NumberSoFar {
  bool started = false;  // a piece has begun the number
  bool negative = false;
  bool digits = false;
  int64_t magnitude = 0;  // at most 2^31: past that the number is out of range
};
NumberScan scan_number(std::string_view text, bool final, NumberSoFar& so_far, int32_t& value,
                       size_t& used);
