// Conversion between the stored code page 866 texts and the console's encoding.
//
// Everything the program keeps (table files, text fields, its own messages
// once converted) is code page 866, one byte a character. The console speaks
// whatever the C library locale names (UTF-8, KOI8-R, CP1251, CP866...); a
// plain ASCII locale is taken to mean UTF-8. Conversion goes through iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct EncodingState;  // the iconv handles

struct Encoding {
  std::string codeset;  // as iconv names it, e.g. "UTF-8"
  bool utf8 = false;    // keys and letters may take several bytes
  std::shared_ptr<EncodingState> state;
};

// The codeset of the C library locale (after setlocale(LC_CTYPE, "")).
std::string locale_codeset();

// Opens a converter between code page 866 and `codeset`. An empty or
// ASCII codeset means UTF-8. Returns false if iconv knows no such codeset.
bool open_encoding(const std::string& codeset, Encoding& encoding);

// Code page 866 text in the console's encoding. A character the console
// cannot show is written as '?'.
std::string to_console(const Encoding& encoding, std::string_view cp866);
// The same, added to the end of `out`.
void append_to_console(const Encoding& encoding, std::string_view cp866, std::string& out);

// How the console shows each code page 866 byte, when each shows the same
// way wherever it stands (a UTF-8 console: no shift state): `length[b]`
// bytes of `text[b]`, the same byte for every byte below 0x80.
struct ByteForm {
  unsigned char length[256] = {};
  char text[256][4] = {};
};
// The console's ByteForm, or null when its text must go through iconv whole.
const ByteForm* byte_form(const Encoding& encoding);

// Console text in code page 866. Returns false if the text is not valid in
// the console's encoding or holds a character code page 866 cannot hold.
bool from_console(const Encoding& encoding, std::string_view text, std::string& cp866);

// Like from_console, for the first bytes of a longer text: a character that
// those bytes end in the middle of is left out instead of refused.
bool from_console_start(const Encoding& encoding, std::string_view text, std::string& cp866);

// One of the program's own texts, written in the source as UTF-8, straight
// in the console's encoding, also where it holds characters code page 866
// lacks (« and »). A character the console's encoding lacks is '?', but «
// and » are '"'.
std::string program_text(const Encoding& encoding, std::string_view utf8);

// The character at the start of `text`, in the console's encoding: WHOLE
// gives its `length` in bytes and its Unicode `code`; INVALID says the first
// byte begins no character of the encoding (`length` 1, `code` that byte);
// CUT_SHORT that the text ends inside a character.
// REQUIRES: `text` is not empty.
enum class NextCharacter { WHOLE, INVALID, CUT_SHORT };
NextCharacter next_character(const Encoding& encoding, std::string_view text, size_t& length,
                             uint32_t& code);

// The most bytes one code page 866 character takes in a console encoding
// (UTF-8 needs three for the box-drawing characters, GB18030 up to four), so
// that a text of more than n * MAX_CHARACTER_BYTES bytes holds more than n
// characters.
constexpr size_t MAX_CHARACTER_BYTES = 4;

// The program's own texts are written in the source as UTF-8; this gives
// their code page 866 form. REQUIRES: every character exists in code page 866.
std::string cp866(std::string_view utf8);

// Code page 866 text in UTF-8.
std::string utf8_of_cp866(std::string_view cp866_text);

