// No control bytes in the records and none to the terminal: a typed text
// holding one is refused, and a stored one (from a hand-edited file) is shown
// with '?' in every listing, notice and report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// The bytes of `text` that a terminal would take as control: all below 32
// but the line end and the tab, and 127.
std::string control_bytes_in(const std::string& text) {
  std::string found;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && ch != '\n' && ch != '\t') || b == 0x7f) found += ch;
  }
  return found;
}

TEST(ControlBytes, TextAnswersHoldingOneAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::string keys;  // table-menu key of the entry
    std::string answer;
  };
  const std::vector<std::string> texts = {
      "\x1b[31mКрасный",  // a colour sequence
      "Орл\x1b[D\x1b[DX",  // arrows typed into a pipe
      "\x1b",              // a lone ESC
      "звонок\x07",
      "a\x01b",
      "\x7f",
      "в\rконце",
      std::string("ноль\0байт", 17),
  };
  for (const char* entry : {"1", "2", "5", "3"}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string("entry ") + entry + ": " + text);
      TempFolder folder;
      write_db("", "1\n1\n" + cp("Мотыль") + "\n", "", "", "", "");
      const std::string before = file("db/aquarium") + file("db/feed") + file("db/fish") +
                                 file("db/client");
      RunResult r = run_binary("2" + std::string(entry) + text + "\n1\n2\n0");
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find(UNSTORABLE), std::string::npos) << r.out;
      EXPECT_EQ(file("db/aquarium") + file("db/feed") + file("db/fish") + file("db/client"), before);
    }
  }
  // A tab is no control byte here: the files and listings carry it.
  TempFolder folder;
  write_db("", "", "", "", "", "");
  RunResult r = run_binary("25Иванов\tVIP\n0");
  EXPECT_EQ(r.out.find(UNSTORABLE), std::string::npos);
  EXPECT_EQ(file("db/client"), "1\n1\n" + cp("Иванов") + "\tVIP\n");
}

// The same bytes are refused at every door a text comes in by: typed at a
// menu's question, written into a changed line of the --edit form, or read
// from a CSV file by --import. Each door says it its own way, and none
// writes anything: no door cuts the text at a zero byte and takes the rest.
TEST(ControlBytes, EveryDoorRefusesTheSameBytes) {
  const std::string CLIENTS = "1\n1\n" + cp("Орлов") + "\n";
  for (char byte : {'\0', '\x01', '\x07', '\x1b', '\x7f'}) {
    const std::string text = std::string("Ив") + byte + "анов";  // as typed: UTF-8
    SCOPED_TRACE("byte " + std::to_string(static_cast<int>(byte)));
    TempFolder folder;
    write_db("", "", "", "", CLIENTS, "");
    // A client typed at the menu's question.
    RunResult menus = run_binary("25" + text + "\n0");
    EXPECT_EQ(menus.status, 0);
    EXPECT_NE(menus.out.find(UNSTORABLE), std::string::npos) << menus.out;
    EXPECT_EQ(file("db/client"), CLIENTS);
    // The form's record line changed to hold it, as printf writes it; the
    // question to edit again finds the input's end.
    const std::string octal = {static_cast<char>('0' + byte / 64), static_cast<char>('0' + byte / 8 % 8),
                               static_cast<char>('0' + byte % 8)};
    write_file("editor.sh", "printf 'id\\tfio\\n1\\tИв\\" + octal + "анов\\n' > \"$1\"\n");
    RunResult form = run_binary_with({"--edit", "client"}, "", 20000,
                                     {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "EDITOR=sh editor.sh",
                                      "TMPDIR=" + folder.path()});
    EXPECT_EQ(form.status, 1);
    EXPECT_NE(form.err.find("Строка 2, поле fio: текст содержит управляющий символ"),
              std::string::npos)
        << form.err;
    EXPECT_EQ(file("db/client"), CLIENTS);
    // A row of a CSV file.
    write_file("rows.csv", "fio\n" + text + "\n");
    RunResult import = run_binary_with({"--import", "client", "rows.csv"});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find("Строка 2, поле fio: текст содержит управляющий символ"),
              std::string::npos)
        << import.err;
    EXPECT_EQ(file("db/client"), CLIENTS);
    EXPECT_EQ(file("db/client.old"), "<missing>");
  }
}

TEST(ControlBytes, StoredTextsHoldingThemAreShownWithQuestionMarksEverywhere) {
  TempFolder folder;
  // Every text field holds control bytes; client 1 waits for species 1, so a
  // new fish of it names the client.
  write_db("1\n1\n" + cp("Риф") + "\x1b[2J\n0\n", "1\n1\n\x07" + cp("Мотыль") + "\n",
           "1\n1\n\x1b]0;" + cp("Гуппи") + "\x07\n1\n2\n", "", "1\n1\n" + cp("Ив\x1b[Dанов") + "\x7f\n",
           "1\n1\n1\n1\n0\n");
  const std::string files_before = file("db/feed") + file("db/fish") + file("db/client");
  struct Case {
    const char* place;
    std::string keys;
    std::string shown;
  };
  const Case cases[] = {
      {"aquarium listing", "11", "1\tРиф?[2J\t0\n"},
      {"feed listing", "12", "1\t?Мотыль\n"},
      {"fish listing", "13", "1\t?]0;Гуппи?\t1\t2\n"},
      {"client listing", "15", "1\tИв?[Dанов?\n"},
      {"pick lists of an entry", "26", "1\tИв?[Dанов?\n"},
      {"aquarium list before the stock report", "31\n", "1\tРиф?[2J\t0\n"},
      {"TOP10", "4", "1\t?]0;Гуппи? (1)\n"},
      {"arrival notice", "241\n1\n5\n5\n",
       "\nОтправлено сообщение о появлении новой рыбки клиенту Ив?[Dанов?\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    RunResult r = run_binary(c.keys + "\n0");
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(control_bytes_in(r.out), "") << "a control byte reached the terminal";
    EXPECT_EQ(control_bytes_in(r.err), "");
  }
  // The files keep their bytes (the specimen entry above added a fish and
  // gave the aquarium its type, nothing more).
  EXPECT_EQ(file("db/feed") + file("db/fish") + file("db/client"), files_before);
  EXPECT_EQ(file("db/aquarium"), "1\n1\n" + cp("Риф") + "\x1b[2J\n2\n");
}

}  // namespace
