// How many lines of the terminal a listing takes, which decides whether it
// goes through the pager. The pager itself is run in pty_test.cc.
#include <gtest/gtest.h>

#include <string>

#include "console/terminal/pager.h"

namespace {

TEST(ScreenLines, CountLineEndsAndWrapWideLines) {
  struct Case {
    const char* name;
    std::string text;
    // Zero means the width is unknown: only line ends count then, so 500 letters and an empty line
    // take 2 lines.
    size_t columns;
    bool utf8;
    size_t lines;
  };
  // Two copies make 80 letters in 160 bytes: one line of 80 columns as UTF-8, two when each byte
  // takes a column.
  const std::string letters_40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "ж";
    return s;
  }();
  // The tab rows meet the edge from both sides: "1" and a tab reach column 8, and 73 more make 81,
  // two lines; seven letters and a tab also reach 8, but 72 more make exactly 80, one line.
  const Case cases[] = {
      {"nothing", "", 80, true, 0},
      {"a listing's header: a blank line first", "\n=== Таблица Клиент ===\nid\tfio\n", 80, true, 3},
      {"a last line without its line end", "a\nb", 80, true, 2},
      {"exactly as wide as the terminal", std::string(80, 'x') + "\n", 80, true, 1},
      {"one column wider", std::string(81, 'x') + "\n", 80, true, 2},
      {"three screens wide", std::string(240, 'x') + "\n", 80, true, 3},
      {"letters of two bytes are one column each", letters_40 + letters_40 + "\n", 80, true, 1},
      {"... but bytes in a one-byte codeset", letters_40 + letters_40 + "\n", 80, false, 2},
      {"tabs stop every 8 columns", "1\t" + std::string(73, 'x') + "\n", 80, true, 2},
      {"a tab at column 7 goes to 8", std::string(7, 'x') + "\t" + std::string(72, 'x') + "\n", 80, true, 1},
      {"no width known: no wrapping", std::string(500, 'x') + "\n\n", 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen_lines(c.text, c.columns, c.utf8), c.lines);
  }
}

}  // namespace
