// Keys and answers read from a scripted input stream (a string console):
// what one key is, how numbers and lines are taken, and the end of input.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/console.h"
#include "console/terminal/console_input.h"

namespace {

// Feeds scripted bytes to the console input functions and compares what comes back. The first
// tests call key_length and scan_number directly, with a flag telling whether more bytes may still
// come. The later ones run read_int, read_line and read_key on a string_console, several reads on
// one console, because what one read leaves behind decides what the next one gets. check_scripts
// takes tables of such runs and passes each to run_reads, which turns every result into text to
// compare. A NumberSoFar links the scan_number calls of one number, so each new number needs a
// fresh one.
TEST(ConsoleInput, KeyLengthTellsWhereOneKeyEnds) {
  struct Case {
    const char* what;
    std::string bytes;
    // With false, a high byte is a key by itself: "\xd0\xb4" has length 2 on a UTF-8 console and 1
    // on a one-byte one. Escape sequences do not depend on it: F5 is 5 bytes long either way.
    bool utf8;
    // True when no byte can follow. An unfinished key then has to be taken as it stands: "\x1b[15"
    // gives 0 while more may come and 4 once nothing will.
    bool final;
    // Zero means that no whole key is there yet, so the rows expecting it all have `final` false.
    size_t length;
  };
  // Some literals are split, as in "\xd0\xb4" "1", because a hex escape swallows every hex digit
  // after it; joined, the digit would become part of the escape.
  const Case cases[] = {
      {"nothing yet", "", true, false, 0},
      {"digit", "5", true, false, 1},
      {"digit before more", "57", true, true, 1},
      {"ESC alone, more may come", "\x1b", true, false, 0},
      {"ESC alone, nothing more", "\x1b", true, true, 1},
      {"ESC then a letter", "\x1bx", true, false, 1},
      {"arrow up", "\x1b[A", true, false, 3},
      {"arrow up, then a digit", "\x1b[A1", true, false, 3},
      {"ESC [ so far", "\x1b[", true, false, 0},
      {"F5", "\x1b[15~", true, false, 5},
      {"F5, then a digit", "\x1b[15~1", true, true, 5},
      {"F5 without its final byte, more may come", "\x1b[15", true, false, 0},
      {"F5 without its final byte, nothing more", "\x1b[15", true, true, 4},
      {"sequence with a stray byte", "\x1b[1\x01", true, false, 3},
      {"F1 as ESC O P", "\x1bOP", true, false, 3},
      {"ESC O so far", "\x1bO", true, false, 0},
      {"two-byte letter", "\xd0\xb4", true, false, 2},
      {"two-byte letter, then a digit", "\xd0\xb4" "1", true, true, 2},
      {"two-byte letter cut, more may come", "\xd0", true, false, 0},
      {"two-byte letter cut, nothing more", "\xd0", true, true, 1},
      {"three-byte letter", "\xe2\x82\xac", true, false, 3},
      {"three-byte letter cut, more may come", "\xe2\x82", true, false, 0},
      {"three-byte letter cut, nothing more", "\xe2\x82", true, true, 2},
      {"four-byte letter", "\xf0\x9f\x90\x9f", true, false, 4},
      {"byte that starts nothing", "\xff" "1", true, false, 1},
      {"stray continuation byte", "\x80\x80", true, false, 1},
      {"lead byte then ASCII", "\xd0" "A", true, false, 1},
      {"overlong lead byte", "\xc0\x80", true, false, 1},
      {"high byte on a one-byte console", "\xd0\xb4", false, false, 1},
      {"high byte alone on a one-byte console", "\xe2", false, false, 1},
      {"F5 on a one-byte console", "\x1b[15~", false, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(key_length(c.bytes, c.utf8, c.final), c.length);
  }
}

TEST(ConsoleInput, ScanNumberTakesAnOptionallySignedDecimal) {
  struct Case {
    std::string text;
    bool final;
    // Digits at the end of a piece are not yet a number, since another digit may follow: "42" asks
    // for more unless it is final, while "42\n" is settled by its line end.
    NumberScan result;
    int32_t value;  // checked for NUMBER
    // Counts the sign and leading zeros but not the byte that ended the number: 3 for "-13x" and 3
    // for "007\n".
    size_t length;  // checked for NUMBER
  };
  // The range is lopsided: 2147483648 is accepted after a minus and refused after a plus or no
  // sign. The smallest value is written -2147483647 - 1 because 2147483648 by itself does not fit
  // a 32-bit int.
  const Case cases[] = {
      {"42\n", false, NumberScan::NUMBER, 42, 2},
      {"42", true, NumberScan::NUMBER, 42, 2},
      {"42", false, NumberScan::NEED_MORE, 0, 0},
      {"-", false, NumberScan::NEED_MORE, 0, 0},
      {"", false, NumberScan::NEED_MORE, 0, 0},
      {"", true, NumberScan::NOT_A_NUMBER, 0, 0},
      {"-", true, NumberScan::NOT_A_NUMBER, 0, 0},
      {"+", true, NumberScan::NOT_A_NUMBER, 0, 0},
      {"- 5\n", false, NumberScan::NOT_A_NUMBER, 0, 0},
      {"+-5\n", false, NumberScan::NOT_A_NUMBER, 0, 0},
      {"abc\n", false, NumberScan::NOT_A_NUMBER, 0, 0},
      {"+7 ", false, NumberScan::NUMBER, 7, 2},
      {"-13x", false, NumberScan::NUMBER, -13, 3},
      {"12abc\n", false, NumberScan::NUMBER, 12, 2},
      {"007\n", false, NumberScan::NUMBER, 7, 3},
      {"2147483647\n", false, NumberScan::NUMBER, 2147483647, 10},
      {"-2147483648\n", false, NumberScan::NUMBER, -2147483647 - 1, 11},
      {"2147483648\n", false, NumberScan::OUT_OF_RANGE, 0, 0},
      {"-2147483649\n", false, NumberScan::OUT_OF_RANGE, 0, 0},
      {"+2147483648", true, NumberScan::OUT_OF_RANGE, 0, 0},
      {"99999999999999999999999999\n", false, NumberScan::OUT_OF_RANGE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.final ? " (final)" : ""));
    NumberSoFar so_far;
    int32_t value = 0;
    size_t length = 0;
    EXPECT_EQ(scan_number(c.text, c.final, so_far, value, length), c.result);
    if (c.result == NumberScan::NUMBER) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(length, c.length);
    }
    // The same text in two pieces, cut at every place, gives the same.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE("cut after " + std::to_string(cut));
      // Fresh for each cut; otherwise the digits of the previous cut would run into this one.
      NumberSoFar pieces;
      size_t used = 0;
      value = 0;
      // The first piece is never final, even when it holds the whole text, as the second call is
      // the one to announce the end. For "42" cut after 2, the second call gets an empty final
      // piece and must still give 42.
      NumberScan scan = scan_number(c.text.substr(0, cut), false, pieces, value, used);
      length = used;
      // If the first piece already settles the answer, as "42\n" does when cut after 3, there is
      // no second call and the first result is compared as it is.
      if (scan == NumberScan::NEED_MORE) {
        // A scan that asks for more must have consumed its whole piece, because the next call is
        // given only the bytes after the cut.
        EXPECT_EQ(used, cut);
        scan = scan_number(c.text.substr(cut), c.final, pieces, value, used);
        // `used` counts within one piece, so the lengths add up: "-13x" cut after 2 gives 2 for
        // "-1" and 1 for "3x", 3 in all.
        length += used;
      }
      EXPECT_EQ(scan, c.result);
      if (c.result == NumberScan::NUMBER) {
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(length, c.length);
      }
    }
  }
}

// Leading zeros must not count towards overflow however many there are, and the sign has to
// survive a thousand later calls, as the row ending in the smallest value shows.
TEST(ConsoleInput, ScanNumberTakesAMillionDigitsPieceByPiece) {
  // A million digits, a piece at a time, as read_int meets them on a pipe.
  struct Case {
    const char* what;
    // May be empty; scanning an empty piece that is not final just asks for more, so such rows go
    // through the same first call.
    std::string sign;
    char digit;
    std::string last;
    NumberScan result;
    int32_t value;
  };
  const Case cases[] = {
      {"zeros, then 7", "", '0', "7\n", NumberScan::NUMBER, 7},
      {"zeros, then the smallest", "-", '0', "2147483648\n", NumberScan::NUMBER, -2147483647 - 1},
      {"zeros, then one past the largest", "+", '0', "2147483648\n", NumberScan::OUT_OF_RANGE, 0},
      {"nines", "", '9', "\n", NumberScan::OUT_OF_RANGE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string piece(1000, c.digit);
    NumberSoFar so_far;
    int32_t value = 0;
    size_t used = 0;
    NumberScan scan = scan_number(c.sign, false, so_far, value, used);
    // Stops as soon as the scan is settled, so the nines may be refused at an early piece or only
    // at the line end; both pass.
    for (int i = 0; i < 1000 && scan == NumberScan::NEED_MORE; ++i)
      scan = scan_number(piece, false, so_far, value, used);
    if (scan == NumberScan::NEED_MORE) scan = scan_number(c.last, false, so_far, value, used);
    EXPECT_EQ(scan, c.result);
    if (c.result == NumberScan::NUMBER) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Runs reads over `input`: 'i' read_int, 'l' read_line keeping `keep`
// bytes, 'k' read_key. Each result is written as text: the number, the line
// in brackets (followed by " cut" if it was longer), "key 49", "key other",
// "key end", or "none" for an answer that did not come.
std::vector<std::string> run_reads(const std::string& input, std::string_view reads,
                                   const std::string& codeset = "UTF-8", size_t keep = 10000) {
  // The console is given the address of this string, so it is declared first and outlives the
  // console.
  std::string out;
  // One console serves all the reads, so each starts from what the one before it left.
  Console console = string_console(input, &out, nullptr, codeset);
  std::vector<std::string> results;
  for (char read : reads) {
    if (read == 'i') {
      std::optional<int32_t> n = read_int(console);
      results.push_back(n ? std::to_string(*n) : "none");
    } else if (read == 'l') {
      std::optional<Line> line = read_line(console, keep);
      // The missing line is tested first, since `line` may be dereferenced only when it holds a
      // value.
      results.push_back(!line      ? "none"
                        : line->cut ? "[" + line->text + "] cut"
                                    : "[" + line->text + "]");
    } else {
      int key = read_key(console);
      results.push_back(key == KEY_END     ? "key end"
                        : key == KEY_OTHER ? "key other"
                                           : "key " + std::to_string(key));
    }
  }
  return results;
}

// `reads` has one letter for each read, and `results` needs one text for each letter, as the two
// lists are compared whole.
struct Script {
  const char* what;
  std::string input;
  const char* reads;
  std::vector<std::string> results;
};

// `keep` matters only to the 'l' reads; its default is well above the 5000-byte line used with it.
void check_scripts(const std::vector<Script>& scripts, size_t keep = 10000) {
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(run_reads(s.input, s.reads, "UTF-8", keep), s.results);
  }
}

// A number leaves the rest of its line for the next read, while a refused answer takes its whole
// line along: "abc 5\n7\n" gives 0 and then 7, not 5. The end of input gives no value at all,
// which keeps it apart from the 0 of a bad answer.
TEST(ConsoleInput, ReadIntTakesOneNumberAndGivesZeroForAnythingElse) {
  check_scripts({
      {"letters give 0 and lose their line", "abc 5\n7\n", "ii", {"0", "7"}},
      {"two numbers on one line", "3 4\n5\n", "iii", {"3", "4", "5"}},
      {"empty lines are skipped", "\n\n \t\r\n\n9\n", "i", {"9"}},
      {"sign apart from its digit", "- 5\n6\n", "ii", {"0", "6"}},
      {"plus sign", "+7\n", "i", {"7"}},
      {"smallest", "-2147483648\n", "i", {"-2147483648"}},
      {"largest", "2147483647\n", "i", {"2147483647"}},
      {"one past the largest drops its line", "2147483648 9\n1\n", "ii", {"0", "1"}},
      {"one past the smallest drops its line", "-2147483649 9\n1\n", "ii", {"0", "1"}},
      {"many digits", "123456789012345678901234567890\n2", "ii", {"0", "2"}},
      {"letters after a number wait for the next read", "12abc 5\n8\n", "iii", {"12", "0", "8"}},
      {"number at the end without line end", "42", "i", {"42"}},
      {"CR LF line ends", "1\r\n2\r\n", "ii", {"1", "2"}},
      {"end of input after blanks", " \n\t\n", "i", {"none"}},
  });
}

// A line read after a number first drops what is left of the number's line, and no more than that:
// in "5\n\ntext\n" the empty line is the second answer. After a refused number that line is
// already gone, so nothing further is skipped.
TEST(ConsoleInput, ReadLineGivesTheNextWholeLine) {
  const std::string long_line(5000, 'w');
  check_scripts({
      {"rest of a number's line is dropped", "5 rest\nline\n", "il", {"5", "[line]"}},
      {"after a number, an empty line is the answer", "5\n\ntext\n", "ill", {"5", "[]", "[text]"}},
      {"after two numbers", "7 8 tail\nx\n", "iil", {"7", "8", "[x]"}},
      {"after letters at a numeric prompt", "abc\nx\n", "il", {"0", "[x]"}},
      {"CR LF line ends", "5\r\nline\r\n", "il", {"5", "[line]"}},
      {"only one trailing CR goes", "a\r\r\nb\n", "ll", {"[a\r]", "[b]"}},
      {"CR inside stays", "a\rb\n", "l", {"[a\rb]"}},
      {"blanks and tabs stay", "  two  \t\n", "l", {"[  two  \t]"}},
      {"empty lines are answers", "\n\nx\n", "lll", {"[]", "[]", "[x]"}},
      {"last line without line end", "last", "ll", {"[last]", "none"}},
      {"last line without line end, with CR", "last\r", "l", {"[last]"}},
      {"a long line comes whole", long_line + "\nnext\n", "ll", {"[" + long_line + "]", "[next]"}},
      {"a number after a line", "text\n42\n", "li", {"[text]", "42"}},
      {"input ends on the number's line", "5", "il", {"5", "none"}},
  });
}

// With 4 bytes kept, the CR of a line end does not count: "abcd\r\n" fits, but "abcd\r\r\n" loses
// one CR, is still 5 bytes long and is cut. The tail of a cut line is consumed, so the next read
// starts on the next line.
TEST(ConsoleInput, ReadLineKeepsOnlyTheStartOfALongerLine) {
  const std::string megabyte(1 << 20, 'w');
  check_scripts(
      {
          {"as long as kept", "abcd\nx\n", "ll", {"[abcd]", "[x]"}},
          {"one byte longer", "abcde\nx\n", "ll", {"[abcd] cut", "[x]"}},
          {"as long as kept, with CR LF", "abcd\r\nx\n", "ll", {"[abcd]", "[x]"}},
          {"one byte longer, with CR LF", "abcde\r\nx\n", "ll", {"[abcd] cut", "[x]"}},
          {"a CR inside is kept", "abc\r\r\n", "l", {"[abc\r]"}},
          {"a CR inside makes it longer", "abcd\r\r\n", "l", {"[abcd] cut"}},
          {"as long as kept at the end, with CR", "abcd\r", "ll", {"[abcd]", "none"}},
          {"longer at the end without line end", "abcdef", "ll", {"[abcd] cut", "none"}},
          {"a megabyte, then a number", megabyte + "\n42\n", "li", {"[wwww] cut", "42"}},
          {"after a number's line", "5 rest\n" + megabyte + "\nx\n", "ill",
           {"5", "[wwww] cut", "[x]"}},
      },
      4);
}

// Length alone never refuses a number; only its value does. A 1 followed by a megabyte of zeros is
// out of range, so it drops the 8 on its line and the next read gets 9.
TEST(ConsoleInput, ReadIntTakesALongNumberWhole) {
  const std::string zeros(1 << 20, '0');
  check_scripts({
      {"a megabyte of zeros, then 7", zeros + "7 8\n", "ii", {"7", "8"}},
      {"a megabyte of digits drops its line", "1" + zeros + " 8\n9\n", "ii", {"0", "9"}},
      {"a megabyte of zeros after a sign, then the smallest", "-" + zeros + "2147483648\n", "i",
       {"-2147483648"}},
      {"a megabyte of blank lines before it", std::string(1 << 20, '\n') + "3\n", "i", {"3"}},
  });
}

// A key after a number skips the rest of that number's line, but a key after a key does not:
// "2Guppy\n" leaves "Guppy" to be read as a line. A whole escape sequence or multi-byte letter is
// one KEY_OTHER, so the digits inside F5 are not mistaken for menu choices.
TEST(ConsoleInput, ReadKeyTakesOneKeyPress) {
  check_scripts({
      {"rest of a number's line dropped before a key", "12x\n3", "ik", {"12", "key 51"}},
      {"line end of a number dropped before a key", "12\n3", "ik", {"12", "key 51"}},
      {"after letters at a numeric prompt", "x 5\n1", "ik", {"0", "key 49"}},
      {"Enter is a key", "1\n", "kk", {"key 49", "key 10"}},
      {"F5 is one key and no digit", "\x1b[15~1", "kk", {"key other", "key 49"}},
      {"arrows and F1", "\x1b[A\x1bOP0", "kkk", {"key other", "key other", "key 48"}},
      {"ESC alone", "\x1b", "kk", {"key 27", "key end"}},
      {"ESC then a digit", "\x1b" "2", "kk", {"key 27", "key 50"}},
      {"two-byte letter", "\xd0\xb4" "1", "kk", {"key other", "key 49"}},
      {"three-byte letter", "\xe2\x82\xac" "2", "kk", {"key other", "key 50"}},
      {"invalid byte", "\xff" "1", "kk", {"key 255", "key 49"}},
      {"Ctrl+C", "\x03", "k", {"key 3"}},
      {"keys leave the rest of their line for an answer", "2Guppy\n", "kl", {"key 50", "[Guppy]"}},
      {"a key, then digits for read_int", "223\n", "ki", {"key 50", "23"}},
  });
}

// The codeset name given to the console decides this: the bytes 0xd0 0xb4, one "key other" under
// UTF-8, come back here as their own values, 208 and 180.
TEST(ConsoleInput, OneByteConsoleTakesEachHighByteAsOneKey) {
  // "да" in KOI8-R, then a digit.
  EXPECT_EQ(run_reads("\xc4\xc1" "1", "kkk", "KOI8-R"),
            (std::vector<std::string>{"key 196", "key 193", "key 49"}));
  // The bytes of a UTF-8 letter are two keys there.
  EXPECT_EQ(run_reads("\xd0\xb4", "kk", "CP1251"),
            (std::vector<std::string>{"key 208", "key 180"}));
}

TEST(ConsoleInput, EndOfInputAtEachKindOfRead) {
  struct Case {
    const char* what;
    std::string input;
    char read;
    // Expected only when a number or a line was asked for and did not come; a key read at the end
    // reports KEY_END and leaves the flag alone.
    bool answer_missing;
  };
  const Case cases[] = {
      {"key, nothing at all", "", 'k', false},
      {"key, after a number took its line", "5", 'k', false},
      {"number, nothing at all", "", 'i', true},
      {"number, only blank lines", "\n \n", 'i', true},
      {"line, nothing at all", "", 'l', true},
      {"line, after a number took its line", "5\n", 'l', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    Console console = string_console(c.input, &out);
    // Rows starting with '5' first spend that number, so the read under test finds only the
    // remainder of its line and then the end.
    if (!c.input.empty() && c.input[0] == '5') {
      ASSERT_EQ(read_int(console), 5);
    }
    // Shows that the setup read did not raise the flag, so a true value below comes from the read
    // under test.
    EXPECT_FALSE(console.answer_missing);
    if (c.read == 'k') {
      EXPECT_EQ(read_key(console), KEY_END);
      EXPECT_EQ(read_key(console), KEY_END) << "a second read at the end";
    } else if (c.read == 'i') {
      EXPECT_EQ(read_int(console), std::nullopt);
    } else {
      EXPECT_FALSE(read_line(console, 100).has_value());
    }
    EXPECT_EQ(console.answer_missing, c.answer_missing);
  }
}

// The output is compared after each read, and it accumulates. The input also crosses the kinds of
// read: the key '1' leaves its line end, read_int skips that as blank and takes 2, and read_line
// drops the line end after 2 before giving "x".
TEST(ConsoleInput, QueuedOutputIsWrittenBeforeEachRead) {
  std::string out;
  Console console = string_console("1\n2\nx\n", &out);
  say(console, "Введите номер: ");
  EXPECT_EQ(read_key(console), '1');
  EXPECT_EQ(out, "Введите номер: ");
  say(console, "Вес: ");
  EXPECT_EQ(read_int(console), 2);
  EXPECT_EQ(out, "Введите номер: Вес: ");
  say(console, "ФИО: ");
  std::optional<Line> line = read_line(console, 100);
  // Has to stop the test on failure, as the next line dereferences the optional.
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->text, "x");
  EXPECT_EQ(out, "Введите номер: Вес: ФИО: ");
}

}  // namespace
