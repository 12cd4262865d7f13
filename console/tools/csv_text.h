// The texts of a CSV file as a spreadsheet saves them (UTF-8, or code page
// 1251 when they are not UTF-8; KOI8-R or code page 866 from older
// machines) turned into the code page 866 bytes the tables store, and the
// small readings of a field the import makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class Charset { UNKNOWN, UTF8, CP1251, KOI8R, CP866 };

// The names --encoding takes ("utf-8", "cp1251", "koi8-r", "cp866", in
// either case), and the name a message gives ("KOI8-R"; UTF-8 for UNKNOWN,
// a file of ASCII alone).
inline constexpr const char* CHARSET_NAMES = "utf-8, cp1251, koi8-r, cp866";
std::optional<Charset> charset_named(std::string_view name);
const char* charset_shown(Charset charset);

// Which of the one-byte encodings a text that is not UTF-8 is in, by its
// letters: CP1251 unless they clearly say KOI8-R or code page 866 (see the
// code for what clearly means).
Charset guess_one_byte_charset(std::string_view text);

// True iff the bytes are well-formed UTF-8 (no overlong form, surrogate or
// code point above U+10FFFF).
bool valid_utf8(std::string_view s);
bool all_ascii(std::string_view s);

// A field's bytes in code page 866, into `out`; nullptr, or why not, with
// the character at fault in `bad` (UTF-8; one that visible_text hides is
// named by its code, "U+202E") where there is one.
const char* decode(std::string_view bytes, Charset charset, std::string& out, std::string& bad);

// Bytes of the file as a message shows them: UTF-8 as it is, else taken
// for code page 1251; then as visible_text shows them.
std::string shown(std::string_view bytes);

// True iff the text is one to nine digits, the usual number, read here at
// once; anything else goes to the form's reader.
bool plain_number(std::string_view s, int32_t& value);

// The text without the blanks and tabs around it.
std::string_view trimmed(std::string_view s);
