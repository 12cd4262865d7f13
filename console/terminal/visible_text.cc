#include "console/terminal/visible_text.h"

namespace {

// The code of the well-formed UTF-8 character at `s[i]` and its length in
// bytes; 0 where none begins there.
size_t utf8_character(std::string_view s, size_t i, uint32_t& code) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 4;
  if (n == 4 || b > 0xF4 || s.size() - i <= n) return 0;
  code = n == 0 ? b : b & (0x3Fu >> n);
  for (size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = code << 6 | (c & 0x3F);
  }
  static constexpr uint32_t LOWEST[] = {0, 0x80, 0x800, 0x10000};
  if (code < LOWEST[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n + 1;
}

std::string visible_utf8(std::string_view s, bool keep_line_ends) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t code = 0;
    const size_t length = utf8_character(s, i, code);
    if (length == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (hidden_character(code) && !(keep_line_ends && code == '\n')) out += '?';
    else out.append(s.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

bool hidden_character(uint32_t code) {
  if (code < 0x20) return code != '\t';
  if (code >= 0x7F && code <= 0x9F) return true;
  return code == 0x061C || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
}

std::string visible_text(std::string_view utf8) { return visible_utf8(utf8, false); }

std::string visible_lines(std::string_view utf8) { return visible_utf8(utf8, true); }

std::string visible_in(const Encoding& encoding, std::string_view text, bool keep_line_ends) {
  if (encoding.utf8) return visible_utf8(text, keep_line_ends);
  // Another codeset is asked character by character what each one is:
  // whether a byte 0x80-0x9F is a letter (KOI8-R, CP1251, CP866) or a C1
  // control (ISO 8859-5) depends on it.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    uint32_t code = static_cast<unsigned char>(text[i]);
    const bool whole =
        next_character(encoding, text.substr(i), length, code) == NextCharacter::WHOLE;
    if (!whole || (hidden_character(code) && !(keep_line_ends && code == '\n'))) {
      out += '?';
      i += whole ? length : 1;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}
