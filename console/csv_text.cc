#include "console/csv_text.h"

#include <array>
#include <cstdio>
#include <memory>

#include "console/encoding.h"
#include "console/messages.h"
#include "console/visible_text.h"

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

// The code page 866 byte of each code page 1251 byte, 0 where it has none.
const std::array<uint8_t, 256>& cp866_of_cp1251() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    Encoding cp1251;
    if (!open_encoding("CP1251", cp1251)) return t;
    for (int b = 1; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      std::string stored;
      if (from_console(cp1251, std::string_view(&ch, 1), stored) && stored.size() == 1)
        t[static_cast<size_t>(b)] = static_cast<uint8_t>(stored[0]);
    }
    return t;
  }();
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
  if (charset == Charset::CP1251) {
    const auto& table = cp866_of_cp1251();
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

