// Conversion between the stored code page 866 bytes and the console's
// encoding, both ways, with the expected bytes spelled out.
#include <gtest/gtest.h>

#include <string>

#include "console/terminal/encoding.h"

namespace {

Encoding opened(const std::string& codeset) {
  Encoding e;
  EXPECT_TRUE(open_encoding(codeset, e)) << codeset;
  return e;
}

TEST(Encoding, OpensTheConsoleCodesets) {
  struct Case {
    std::string asked;
    std::string codeset;
    bool utf8;
  };
  const Case cases[] = {
      {"UTF-8", "UTF-8", true},   {"KOI8-R", "KOI8-R", false},
      {"CP1251", "CP1251", false}, {"CP866", "CP866", false},
      {"ANSI_X3.4-1968", "UTF-8", true},  // the C locale: taken as UTF-8
      {"", "UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Encoding e;
    ASSERT_TRUE(open_encoding(c.asked, e));
    EXPECT_EQ(e.codeset, c.codeset);
    EXPECT_EQ(e.utf8, c.utf8);
  }
  Encoding unknown;
  EXPECT_FALSE(open_encoding("NO-SUCH-CODESET", unknown));
}

// "Рыба Ёё 12" in code page 866.
const std::string FISH_CP866 = "\x90\xeb\xa1\xa0 \xf0\xf1 12";

TEST(Encoding, RussianTextGoesBothWays) {
  struct Case {
    std::string codeset;
    std::string console;  // "Рыба Ёё 12" as that console shows it
  };
  const Case cases[] = {
      {"UTF-8", "\xd0\xa0\xd1\x8b\xd0\xb1\xd0\xb0 \xd0\x81\xd1\x91 12"},
      {"KOI8-R", "\xf2\xd9\xc2\xc1 \xb3\xa3 12"},
      {"CP1251", "\xd0\xfb\xe1\xe0 \xa8\xb8 12"},
      {"CP866", FISH_CP866},
      {"ANSI_X3.4-1968", "\xd0\xa0\xd1\x8b\xd0\xb1\xd0\xb0 \xd0\x81\xd1\x91 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeset);
    Encoding e = opened(c.codeset);
    EXPECT_EQ(to_console(e, FISH_CP866), c.console);
    std::string stored = "stale";
    ASSERT_TRUE(from_console(e, c.console, stored));
    EXPECT_EQ(stored, FISH_CP866);
    ASSERT_TRUE(from_console(e, "", stored));
    EXPECT_EQ(stored, "");
    EXPECT_EQ(to_console(e, ""), "");
  }
}

TEST(Encoding, EveryStoredByteTheConsoleCanShowComesBackUnchanged) {
  for (const char* codeset : {"UTF-8", "KOI8-R", "CP1251", "CP866"}) {
    SCOPED_TRACE(codeset);
    Encoding e = opened(codeset);
    int unshown = 0;
    for (int b = 1; b < 256; ++b) {
      SCOPED_TRACE(b);
      std::string byte(1, static_cast<char>(b));
      std::string shown = to_console(e, byte);
      if (shown == "?" && b != '?') {
        ++unshown;
        continue;
      }
      std::string back;
      ASSERT_TRUE(from_console(e, shown, back));
      EXPECT_EQ(back, byte);
    }
    // UTF-8 and code page 866 itself show everything; the others lack some signs.
    bool shows_all = std::string(codeset) == "UTF-8" || std::string(codeset) == "CP866";
    if (shows_all)
      EXPECT_EQ(unshown, 0);
    else
      EXPECT_GT(unshown, 0);
  }
}

TEST(Encoding, FromConsoleRefusesWhatCodePage866CannotHold) {
  struct Case {
    const char* what;
    std::string codeset;
    std::string text;
  };
  const Case cases[] = {
      {"cut UTF-8 letter", "UTF-8", "\xd0"},
      {"cut UTF-8 letter after text", "UTF-8", "ok\xd0"},
      {"byte that is never UTF-8", "UTF-8", "a\xff" "b"},
      {"stray continuation byte", "UTF-8", "\x80"},
      {"euro sign", "UTF-8", "\xe2\x82\xac"},
      {"CJK character", "UTF-8", "\xe4\xb8\xad"},
      {"emoji", "UTF-8", "\xf0\x9f\x90\x9f"},
      {"euro sign in CP1251", "CP1251", "\x88"},
      {"top half of the integral sign in KOI8-R", "KOI8-R", "\x93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Encoding e = opened(c.codeset);
    std::string stored;
    EXPECT_FALSE(from_console(e, c.text, stored));
  }
}

// The start of a longer text: only a letter cut at its very end is left out.
TEST(Encoding, FromConsoleStartLeavesOutOnlyALetterCutAtTheEnd) {
  struct Case {
    const char* what;
    std::string codeset;
    std::string text;
    bool converted;
    std::string stored;  // when converted, in UTF-8
  };
  const Case cases[] = {
      {"whole letters", "UTF-8", "Жук", true, "Жук"},
      {"two-byte letter cut", "UTF-8", "Жу\xd0", true, "Жу"},
      {"three-byte character cut after two bytes", "UTF-8", "a\xe2\x95", true, "a"},
      {"cut letter alone", "UTF-8", "\xd0", true, ""},
      {"byte that is never UTF-8, at the end", "UTF-8", "a\xff", false, ""},
      {"cut letter inside", "UTF-8", "a\xd0" "b", false, ""},
      {"euro sign, whole", "UTF-8", "a\xe2\x82\xac", false, ""},
      {"one-byte codeset has nothing to cut", "KOI8-R", "\xf6\xd5\xcb", true, "Жук"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Encoding e = opened(c.codeset);
    std::string stored;
    EXPECT_EQ(from_console_start(e, c.text, stored), c.converted);
    if (c.converted) {
      EXPECT_EQ(stored, cp866(c.stored));
    }
  }
}

TEST(Encoding, ToConsoleWritesAQuestionMarkForWhatTheConsoleLacks) {
  // Code page 866 0xF2 is "Є": KOI8-R has no such letter, CP1251 and UTF-8 do.
  EXPECT_EQ(to_console(opened("KOI8-R"), "\xf2"), "?");
  EXPECT_EQ(to_console(opened("KOI8-R"), "a\xf2\xf2" "b\x80"), "a??b\xe1");
  EXPECT_EQ(to_console(opened("CP1251"), "\xf2"), "\xaa");
  EXPECT_EQ(to_console(opened("UTF-8"), "\xf2"), "\xd0\x84");
  // A box-drawing sign of code page 866 is missing from CP1251.
  EXPECT_EQ(to_console(opened("CP1251"), "\xb0\x80"), "?\xc0");
}

TEST(Encoding, Cp866GivesTheStoredBytesOfTheProgramsTexts) {
  EXPECT_EQ(cp866("А"), "\x80");
  EXPECT_EQ(cp866("а"), "\xa0");
  EXPECT_EQ(cp866("р"), "\xe0");
  EXPECT_EQ(cp866("Ё"), "\xf0");
  EXPECT_EQ(cp866("АаПпРрЯяЁё№"), "\x80\xa0\x8f\xaf\x90\xe0\x9f\xef\xf0\xf1\xfc");
  EXPECT_EQ(cp866("Рыба Ёё 12"), FISH_CP866);
  EXPECT_EQ(cp866("id\tname\n"), "id\tname\n");
}

// The program's own texts straight in the console's encoding, beyond what
// code page 866 holds: « and » where the console has them, '"' where not.
TEST(Encoding, ProgramTextKeepsGuillemetsWhereTheConsoleHasThem) {
  const std::string text = "аквариум «Риф» €";
  EXPECT_EQ(program_text(opened("UTF-8"), text), text);
  EXPECT_EQ(program_text(opened("CP1251"), text),
            "\xe0\xea\xe2\xe0\xf0\xe8\xf3\xec \xab\xd0\xe8\xf4\xbb \x88");
  EXPECT_EQ(program_text(opened("KOI8-R"), text),
            "\xc1\xcb\xd7\xc1\xd2\xc9\xd5\xcd \"\xf2\xc9\xc6\" ?");
  EXPECT_EQ(program_text(opened("CP866"), "«№»"), "\"\xfc\"");
}

// How a console text splits into characters: one byte each in a one-byte
// codeset, one to four in UTF-8, with bytes that begin no character and a
// character cut short at the end told apart.
TEST(Encoding, NextCharacterGivesItsLengthAndCode) {
  struct Case {
    const char* codeset;
    std::string text;
    NextCharacter next;
    size_t length;
    uint32_t code;
  };
  const Case cases[] = {
      {"UTF-8", "ab", NextCharacter::WHOLE, 1, 'a'},
      {"UTF-8", "\x1b[", NextCharacter::WHOLE, 1, 0x1b},
      {"UTF-8", "жа", NextCharacter::WHOLE, 2, 0x436},
      {"UTF-8", "€", NextCharacter::WHOLE, 3, 0x20ac},
      {"UTF-8", "\xf0\x9f\x90\x9f", NextCharacter::WHOLE, 4, 0x1f41f},
      {"UTF-8", "\xff" "a", NextCharacter::INVALID, 1, 0xff},
      {"UTF-8", "\xd0" "a", NextCharacter::INVALID, 1, 0xd0},
      {"UTF-8", "\xe2\x82", NextCharacter::CUT_SHORT, 1, 0xe2},
      {"KOI8-R", "\xd6\xc1", NextCharacter::WHOLE, 1, 0x436},
      {"KOI8-R", "\xbf", NextCharacter::WHOLE, 1, 0xa9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + c.text);
    size_t length = 0;
    uint32_t code = 0;
    EXPECT_EQ(next_character(opened(c.codeset), c.text, length, code), c.next);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
