#include "console/tools/csv_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "console/terminal/encoding.h"
#include "console/messages.h"
#include "console/terminal/visible_text.h"

namespace {

// The code point of the UTF-8 character at `i`, which moves past it; false
// for anything but a well-formed character (no overlong form, surrogate or
// code point above U+10FFFF).
bool next_code_point(std::string_view s, size_t& i, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    ++i;
    return true;
  }
  const size_t n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;  // bytes after the first
  if (n == 0 || b > 0xF4 || s.size() - i <= n) return false;
  cp = b & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr uint32_t LOWEST[] = {0, 0x80, 0x800, 0x10000};
  if (cp < LOWEST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

// The code page 866 byte of each character of the Basic Multilingual Plane,
// 0 where code page 866 has none (U+0000 is handled apart), asked of the
// converter once, so that a text converts by lookups.
const std::array<uint8_t, 0x10000>& cp866_of_code_point() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<uint8_t, 0x10000>>();
    t->fill(0);
    for (int b = 1; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      std::string utf8 = utf8_of_cp866(std::string_view(&ch, 1));
      size_t i = 0;
      uint32_t cp = 0;
      if (next_code_point(utf8, i, cp) && i == utf8.size() && cp < 0x10000 && (*t)[cp] == 0)
        (*t)[cp] = static_cast<uint8_t>(b);
    }
    return t;
  }();
  return *table;
}

// The code page 866 byte of each byte of a one-byte encoding, 0 where it
// has none.
std::array<uint8_t, 256> cp866_of_one_byte(const char* codeset) {
  std::array<uint8_t, 256> t{};
  Encoding from;
  if (!open_encoding(codeset, from)) return t;
  for (int b = 1; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    std::string stored;
    if (from_console(from, std::string_view(&ch, 1), stored) && stored.size() == 1)
      t[static_cast<size_t>(b)] = static_cast<uint8_t>(stored[0]);
  }
  return t;
}

const std::array<uint8_t, 256>& cp866_of_cp1251() {
  static const std::array<uint8_t, 256> table = cp866_of_one_byte("CP1251");
  return table;
}

const std::array<uint8_t, 256>& cp866_of_koi8r() {
  static const std::array<uint8_t, 256> table = cp866_of_one_byte("KOI8-R");
  return table;
}

// A character a message cannot show as itself, by its Unicode code: "U+202E".
std::string code_name(uint32_t cp) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
  return name;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();)
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

const char* decode(std::string_view bytes, Charset charset, std::string& out, std::string& bad) {
  out.clear();
  if (charset == Charset::CP866) {
    out = bytes;  // what the tables store
    return nullptr;
  }
  if (charset == Charset::CP1251 || charset == Charset::KOI8R) {
    const auto& table = charset == Charset::CP1251 ? cp866_of_cp1251() : cp866_of_koi8r();
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out += c;
        continue;
      }
      if (table[b] == 0) return msg::FORM_UNSTORABLE;
      out += static_cast<char>(table[b]);
    }
    return nullptr;
  }
  const auto& table = cp866_of_code_point();
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    const size_t from = i;
    uint32_t cp = 0;
    if (!next_code_point(bytes, i, cp)) return msg::IMPORT_NOT_UTF8;
    if (cp >= 0x10000 || table[cp] == 0) {
      bad = hidden_character(cp) ? code_name(cp) : std::string(bytes.substr(from, i - from));
      return msg::IMPORT_NOT_IN_CP866;
    }
    out += static_cast<char>(table[cp]);
  }
  return nullptr;
}

std::string shown(std::string_view bytes) {
  if (valid_utf8(bytes)) return visible_text(bytes);
  std::string cp866_text;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const uint8_t stored = b < 0x80 ? b : cp866_of_cp1251()[b];
    cp866_text += stored == 0 ? '?' : static_cast<char>(stored);
  }
  return visible_text(utf8_of_cp866(cp866_text));
}

bool plain_number(std::string_view s, int32_t& value) {
  if (s.empty() || s.size() > 9) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<Charset> charset_named(std::string_view name) {
  std::string lower;
  for (char c : name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "utf-8") return Charset::UTF8;
  if (lower == "cp1251") return Charset::CP1251;
  if (lower == "koi8-r") return Charset::KOI8R;
  if (lower == "cp866") return Charset::CP866;
  return std::nullopt;
}

const char* charset_shown(Charset charset) {
  switch (charset) {
    case Charset::CP1251: return "CP1251";
    case Charset::KOI8R: return "KOI8-R";
    case Charset::CP866: return "CP866";
    case Charset::UNKNOWN:
    case Charset::UTF8: break;
  }
  return "UTF-8";
}

// The three one-byte encodings put the Cyrillic letters in different
// places:
//   code page 1251: capitals 0xC0-0xDF, small letters 0xE0-0xFF;
//   KOI8-R:         small letters 0xC0-0xDF, capitals 0xE0-0xFF;
//   code page 866:  capitals 0x80-0x9F, small letters 0xA0-0xAF and
//                   0xE0-0xEF, Ё and ё at 0xF0 and 0xF1; 0xB0-0xDF is
//                   box drawing, which no list of clients or fish holds.
// Code page 866 is clear when at most one byte in ten of its letters'
// blocks lies in 0xB0-0xDF and at least a quarter lie in 0x80-0xAF: every
// Russian text has more than half its letters there (а-п and the
// capitals), while a code page 1251 text in small letters only has none.
// Between 1251 and KOI8-R, which share their blocks, two counts must both
// say KOI8-R. The letters inside a word (whose byte before is a letter
// too) are small in ordinary text, capitals only in words written in
// capitals: three times as many of them must lie in 0xC0-0xDF as in
// 0xE0-0xFF. And read as KOI8-R the letters must be likelier Russian than
// read as 1251 (by the letters' frequencies in Russian text, capitals as
// small ones), so that a list written in capitals, in 1251, stays 1251.
// Either encoding needs MIN_LETTERS letters of its own: a shorter or an
// ambiguous text is read as code page 1251, as a Russian spreadsheet saves
// it; --encoding tells it otherwise.
Charset guess_one_byte_charset(std::string_view text) {
  constexpr uint64_t MIN_LETTERS = 16;
  // The natural logarithm of each letter's share of Russian text, in
  // percent, for the bytes 0xC0-0xFF read in each encoding.
  struct Likelihood {
    std::array<double, 64> cp1251{}, koi8r{};
  };
  static const Likelihood likely = [] {
    // а б в г д е ж з и й к л м н о п р с т у ф х ц ч ш щ ъ ы ь э ю я
    static constexpr double PERCENT[32] = {
        8.01, 1.59, 4.54, 1.70, 2.98, 8.45, 0.94, 1.65, 7.35, 1.21, 3.49,
        4.40, 3.21, 6.70, 10.97, 2.81, 4.73, 5.47, 6.26, 2.62, 0.26, 0.97,
        0.48, 1.44, 0.73, 0.36, 0.04, 1.90, 1.74, 0.32, 0.64, 2.01};
    // The letter of a code page 866 byte: а-п, р-я and their capitals.
    const auto log_share = [](uint8_t b) {
      int letter = b >= 0x80 && b <= 0x9F   ? b - 0x80
                   : b >= 0xA0 && b <= 0xAF ? b - 0xA0
                   : b >= 0xE0 && b <= 0xEF ? b - 0xE0 + 16
                                            : -1;
      return std::log(letter < 0 ? 0.04 : PERCENT[letter]);  // ё and anything else: rare
    };
    Likelihood l;
    for (size_t b = 0xC0; b < 0x100; ++b) {
      l.cp1251[b - 0xC0] = log_share(cp866_of_cp1251()[b]);
      l.koi8r[b - 0xC0] = log_share(cp866_of_koi8r()[b]);
    }
    return l;
  }();
  uint64_t low_866 = 0, high_866 = 0, box_866 = 0;  // 0x80-0xAF, 0xE0-0xF1, 0xB0-0xDF
  uint64_t inner_c0 = 0, inner_e0 = 0;               // letters after a letter, by half
  double likely_1251 = 0, likely_koi8 = 0;
  bool after_letter = false;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b <= 0xAF) ++low_866;
    else if (b >= 0xB0 && b <= 0xDF) ++box_866;
    else if (b >= 0xE0 && b <= 0xF1) ++high_866;
    const bool letter = b >= 0xC0;
    if (letter && after_letter) ++(b < 0xE0 ? inner_c0 : inner_e0);
    after_letter = letter;
    if (letter) {
      likely_1251 += likely.cp1251[b - 0xC0];
      likely_koi8 += likely.koi8r[b - 0xC0];
    }
  }
  const uint64_t letters_866 = low_866 + high_866;
  if (letters_866 >= MIN_LETTERS && box_866 * 10 <= letters_866 && low_866 * 4 >= letters_866)
    return Charset::CP866;
  if (inner_c0 >= MIN_LETTERS && inner_c0 >= 3 * inner_e0 && likely_koi8 > likely_1251)
    return Charset::KOI8R;
  return Charset::CP1251;
}
