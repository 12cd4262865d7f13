// The listings give the same rows on every console: a UTF-8 console takes
// its rows written straight in its encoding, any other through iconv, and
// both must show exactly what the stored bytes say, control bytes as '?'.
#include <iconv.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console/terminal/console.h"
#include "console/menus/listings.h"
#include "console/messages.h"
#include "console/terminal/encoding.h"

namespace {

// `cp866` in `codeset`, byte by byte, '?' for a byte the codeset lacks:
// what the console is to show, worked out apart from the program's code.
std::string in_codeset(const std::string& cp866, const char* codeset) {
  iconv_t cd = iconv_open(codeset, "CP866");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << codeset;
  std::string out;
  for (char ch : cp866) {
    char in[1] = {ch};
    char got[8];
    char* src = in;
    char* dst = got;
    size_t src_left = 1, dst_left = sizeof got;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1))
      out += '?';
    else
      out.append(got, static_cast<size_t>(dst - got));
  }
  iconv_close(cd);
  return out;
}

void set_name(Fish& f, const std::string& bytes) {
  std::memset(f.name, 0, sizeof f.name);
  std::memcpy(f.name, bytes.data(), std::min(bytes.size(), sizeof f.name));
}

TEST(Listings, EveryConsoleShowsTheStoredBytesRowByRow) {
  Table<Fish> fish;
  std::string expected = "\n=== Таблица Рыба ===\nid\tname\tfeed_id\ttype\n";
  std::string expected_rows;  // in code page 866
  // Every byte from 1 to 255 in some name, the control bytes among them.
  for (int first = 1; first < 256; first += 50) {
    Fish f;
    f.id = first;
    f.feed_id = -first;
    f.type = 2;
    std::string name, shown;
    for (int b = first; b < std::min(first + 50, 256); ++b) {
      name += static_cast<char>(b);
      shown += is_control_byte(static_cast<char>(b)) ? '?' : static_cast<char>(b);
    }
    set_name(f, name);
    fish.items.push_back(f);
    expected_rows += std::to_string(f.id) + "\t" + shown + "\t" + std::to_string(f.feed_id) + "\t2\n";
  }
  // The longest name, of 99 letters that take two bytes each in UTF-8; the
  // extreme numbers; an empty name.
  Fish longest;
  longest.id = 2147483647;
  longest.feed_id = -2147483647 - 1;
  longest.type = 0;
  set_name(longest, std::string(99, '\xE0'));
  fish.items.push_back(longest);
  expected_rows += "2147483647\t" + std::string(99, '\xE0') + "\t-2147483648\t0\n";
  Fish empty;
  empty.id = 7;
  fish.items.push_back(empty);
  expected_rows += "7\t\t0\t0\n";
  // So many rows that the listing goes out in several writes.
  for (int i = 0; i < 3000; ++i) {
    Fish f;
    f.id = 1000 + i;
    set_name(f, std::string(60, static_cast<char>(0x80 + i % 128)));
    fish.items.push_back(f);
    expected_rows += std::to_string(f.id) + "\t" + std::string(60, static_cast<char>(0x80 + i % 128)) + "\t0\t0\n";
  }
  for (const char* codeset : {"UTF-8", "KOI8-R"}) {
    SCOPED_TRACE(codeset);
    std::string out;
    Console c = string_console("", &out, nullptr, codeset);
    print_table(c, fish);
    flush(c);
    EXPECT_EQ(out, program_text(c.encoding, expected) +
                       in_codeset(expected_rows, codeset));
  }
}

}  // namespace
