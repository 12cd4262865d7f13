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
// and set Console::answer_missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

constexpr int KEY_END = -1;    // no more input
constexpr int KEY_OTHER = 256; // a key that is not one byte: escape sequence, multi-byte letter

int read_key(Console& console);
std::optional<int32_t> read_int(Console& console);
// The next line without its line end and one trailing CR, in the console's encoding.
std::optional<std::string> read_line(Console& console);

// How many leading bytes of `bytes` make one key. 0 means the bytes so far
// may be the start of a longer key and more should be awaited; once no more
// can come (`final`), the answer is never 0 for non-empty bytes.
size_t key_length(std::string_view bytes, bool utf8, bool final);

// The number at the start of `text` (after blanks and line ends, which the
// caller has skipped), by read_int's rules.
enum class NumberScan { NUMBER, NOT_A_NUMBER, OUT_OF_RANGE, NEED_MORE };
NumberScan scan_number(std::string_view text, bool final, int32_t& value, size_t& length);
