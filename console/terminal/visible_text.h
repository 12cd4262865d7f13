// Texts that come from outside the program (a file's header or field, a
// file or folder name, an option, an environment variable) as a message
// shows them: by the rule stored names are shown by, so that no such text
// can send a sequence to the terminal or turn the line around.
//
// Hidden, and shown as '?', are: control characters other than a tab (C0
// and DEL, as is_control_byte tells them in stored text), the C1 controls
// U+0080-U+009F (an 8-bit terminal takes U+009B for the start of a
// sequence, as it takes ESC [), and the invisible marks that change the
// way a line is laid out: the marks, embeddings, overrides and isolates of
// writing direction (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), and the joiners, separators and the byte-order mark
// (U+200B-U+200D, U+2028, U+2029, U+2060-U+206F, U+FEFF), as the dialogues
// refuse them in a typed answer. So is
// every byte that begins no character of the text's encoding: the raw
// bytes 0x80-0x9F of a text that is not UTF-8 among them, which a terminal
// in an 8-bit codeset may take for C1 controls.
//
// Messages apply visible_text to each outside text they quote; the console
// applies visible_lines to every message it writes as a last guard, for the
// paths that storage puts into its own sentences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/terminal/encoding.h"

// True iff the character of Unicode code `code` is one a message hides.
bool hidden_character(uint32_t code);

// The UTF-8 text with '?' for each hidden character and for each byte
// that begins no well-formed UTF-8 character; the result is UTF-8.
std::string visible_text(std::string_view utf8);
// The same with line feeds kept: for a whole message of several lines.
std::string visible_lines(std::string_view utf8);
// The same for a text in the console's encoding (what the command line and
// the environment hold), in that encoding; line feeds kept if asked.
std::string visible_in(const Encoding& encoding, std::string_view text,
                       bool keep_line_ends = false);
