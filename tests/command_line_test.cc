// The command line through the real binary: help, version, the shop's
// folder from -d/--db and FISHSHOP_DB, and every kind of usage error, each
// touching nothing.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Closes the expected error text of each row with status 2. The rows with status 1, where the
// command line is well formed but its folder is not there, expect their message without it.
const std::string MORE = "Подробнее: fishshop --help\n";

// Runs the binary once for each row and compares status, both output streams and what is left on
// disk. The expectations are non-fatal, so one failing row does not hide the rows after it.
TEST(CommandLine, HelpVersionAndUsageErrorsGiveTheirStatusAndTouchNothing) {
  // Rows fill this aggregate by position, so a field added or moved here shifts the meaning of
  // each row below.
  struct Case {
    // Each element is one argument of its own, with no shell splitting: {"-d", ""} passes a real
    // empty argument, which is a different error from "-d" with nothing after it.
    std::vector<std::string> args;
    // 0 for help and version, 2 for a command line that is refused with the hint to --help, 1 for
    // a well-formed one whose folder x is not found.
    int status;
    // Only a beginning is compared, so the rest of the help text and the version number can change
    // freely. Empty means that nothing at all may be printed.
    std::string out_start;  // what standard output begins with
    // Compared whole, line ends included.
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Использование: fishshop [-d ПАПКА] [ДЕЙСТВИЕ]\n", ""},
      {{"-h"}, 0, "Использование: fishshop", ""},
      {{"--db", "elsewhere", "--help"}, 0, "Использование: fishshop", ""},
      {{"--version"}, 0, "fishshop ", ""},
      {{"-V"}, 0, "fishshop ", ""},
      {{"--bogus"}, 2, "", "fishshop: неизвестный параметр --bogus\n" + MORE},
      {{"--bogus=1"}, 2, "", "fishshop: неизвестный параметр --bogus\n" + MORE},
      {{"-x"}, 2, "", "fishshop: неизвестный параметр -x\n" + MORE},
      {{"-hx"}, 2, "", "fishshop: неизвестный параметр -x\n" + MORE},
      {{"--db"}, 2, "", "fishshop: у параметра --db не указано значение\n" + MORE},
      {{"-d"}, 2, "", "fishshop: у параметра -d не указано значение\n" + MORE},
      {{"-d", ""}, 2, "", "fishshop: у параметра -d пустое имя папки\n" + MORE},
      {{"--export"}, 2, "", "fishshop: у параметра --export не указано значение\n" + MORE},
      {{"--backup"}, 2, "", "fishshop: у параметра --backup не указано значение\n" + MORE},
      {{"--export", "fishes"}, 2, "",
       "fishshop: неизвестная таблица \"fishes\" (таблицы: aquarium, feed, fish, speciment, "
       "client, order)\n" + MORE},
      {{"--export", "db/feed"}, 2, "",
       "fishshop: неизвестная таблица \"db/feed\" (таблицы: aquarium, feed, fish, speciment, "
       "client, order)\n" + MORE},
      {{"--edit"}, 2, "", "fishshop: у параметра --edit не указано значение\n" + MORE},
      {{"--edit", "clients"}, 2, "",
       "fishshop: неизвестная таблица \"clients\" (таблицы: aquarium, feed, fish, speciment, "
       "client, order)\n" + MORE},
      {{"--edit", "feed", "--export", "feed"}, 2, "",
       "fishshop: параметры --edit и --export нельзя указывать вместе\n" + MORE},
      {{"--check", "--edit", "feed"}, 2, "",
       "fishshop: параметры --check и --edit нельзя указывать вместе\n" + MORE},
      {{"shop"}, 2, "", "fishshop: лишнее слово в командной строке: \"shop\"\n" + MORE},
      {{"--check", "feed"}, 2, "", "fishshop: лишнее слово в командной строке: \"feed\"\n" + MORE},
      {{"--check", "--export", "feed"}, 2, "",
       "fishshop: параметры --check и --export нельзя указывать вместе\n" + MORE},
      {{"--backup", "b", "--check"}, 2, "",
       "fishshop: параметры --backup и --check нельзя указывать вместе\n" + MORE},
      {{"--export", "feed", "--csv=excel"}, 2, "",
       "fishshop: неизвестный вид CSV \"excel\" (виды: comma, semicolon)\n" + MORE},
      {{"--export", "feed", "--csv"}, 2, "",
       "fishshop: у параметра --csv не указано значение\n" + MORE},
      {{"--csv=semicolon", "--check"}, 2, "",
       "fishshop: параметр --csv указывается только вместе с --export, --import или --sales\n" + MORE},
      // Words that are no options are taken in their order wherever the
      // options stand among them.
      {{"stray", "--check"}, 2, "", "fishshop: лишнее слово в командной строке: \"stray\"\n" + MORE},
      {{"--edit", "client", "order", "--db", "x"}, 1, "",
       "Папка x не найдена: исправлять можно только таблицы существующего магазина\n"},
      {{"--import", "client", "c.csv", "--db", "x"}, 1, "",
       "Папка x не найдена: загружать записи можно только в таблицы существующего магазина\n"},
      {{"--import"}, 2, "", "fishshop: у параметра --import не указано значение\n" + MORE},
      {{"--import", "client"}, 2, "",
       "fishshop: у параметра --import не указан файл (или - для стандартного ввода)\n" + MORE},
      {{"--import", "client", ""}, 2, "", "fishshop: у параметра --import пустое имя файла\n" + MORE},
      {{"--import", "clients", "c.csv"}, 2, "",
       "fishshop: неизвестная таблица \"clients\" (таблицы: aquarium, feed, fish, speciment, "
       "client, order)\n" + MORE},
      {{"--import", "client", "a.csv", "b.csv"}, 2, "",
       "fishshop: лишнее слово в командной строке: \"b.csv\"\n" + MORE},
      {{"--import", "client", "a.csv", "--export", "client"}, 2, "",
       "fishshop: параметры --import и --export нельзя указывать вместе\n" + MORE},
      {{"--import", "client", "a.csv", "--encoding=latin1"}, 2, "",
       "fishshop: неизвестная кодировка \"latin1\" (кодировки: utf-8, cp1251, koi8-r, cp866)\n" +
           MORE},
      {{"--import", "client", "a.csv", "--encoding="}, 2, "",
       "fishshop: неизвестная кодировка \"\" (кодировки: utf-8, cp1251, koi8-r, cp866)\n" + MORE},
      {{"--import", "client", "a.csv", "--encoding"}, 2, "",
       "fishshop: у параметра --encoding не указано значение\n" + MORE},
      {{"--export", "client", "--encoding=koi8-r"}, 2, "",
       "fishshop: параметр --encoding указывается только вместе с --import\n" + MORE},
      {{"--check", "--allow-repeats"}, 2, "",
       "fishshop: параметр --allow-repeats указывается только вместе с --import\n" + MORE},
      {{"--allow-repeats", "--edit", "client"}, 2, "",
       "fishshop: параметр --allow-repeats указывается только вместе с --import\n" + MORE},
      {{"--allow-repeats"}, 2, "",
       "fishshop: параметр --allow-repeats указывается только вместе с --import\n" + MORE},
      {{"--import", "client", "a.csv", "--allow-repeats=yes"}, 2, "",
       "fishshop: неизвестный параметр --allow-repeats\n" + MORE},
      {{"--allow-repeats", "--import", "client", "c.csv", "--db", "x"}, 1, "",
       "Папка x не найдена: загружать записи можно только в таблицы существующего магазина\n"},
      {{"--encoding", "KOI8-R", "--import", "client", "c.csv", "--db", "x"}, 1, "",
       "Папка x не найдена: загружать записи можно только в таблицы существующего магазина\n"},
      // A word that would act on the terminal, or start a line of its own,
      // is shown with '?' for it.
      {{"--bo\ngus\x1b[2J"}, 2, "", "fishshop: неизвестный параметр --bo?gus?[2J\n" + MORE},
      {{"--export", "fi\nsh"}, 2, "",
       "fishshop: неизвестная таблица \"fi?sh\" (таблицы: aquarium, feed, fish, speciment, "
       "client, order)\n" + MORE},
      {{"--export", "feed", "--csv=\xe2\x80\xae\n"}, 2, "",
       "fishshop: неизвестный вид CSV \"??\" (виды: comma, semicolon)\n" + MORE},
      {{"--check", "a\r\x9b"}, 2, "", "fishshop: лишнее слово в командной строке: \"a??\"\n" + MORE},
  };
  for (const Case& c : cases) {
    // The rows have no name, so the trace is built from the arguments. Brackets keep an empty one
    // visible: {"-d", ""} reads "fishshop [-d] []".
    std::string line;
    for (const std::string& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE("fishshop" + line);
    // Made anew for each row and before the program starts, so nothing left by one row can change
    // the answer to the next or spoil its check for new files.
    TempFolder folder;
    RunResult r = run_binary_with(c.args);
    EXPECT_EQ(r.status, c.status);
    // substr stops at the end of a shorter output, so a text cut short fails the comparison
    // instead of throwing.
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
    // With an empty beginning the comparison above is "" against "" and passes for any output, so
    // silence needs its own check.
    if (c.out_start.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    // Looks at the working folder itself, not at db/, so a folder made under a name from the
    // arguments, such as x or elsewhere, is caught too.
    EXPECT_TRUE(folder_names(".").empty()) << "a usage error, a help text or a refusal created a file";
  }
}

// Checks the part after the name, which the table above leaves open.
TEST(CommandLine, VersionNamesTheProgramAndTheBuildsVersionOnOneLine) {
  TempFolder folder;
  RunResult r = run_binary_with({"--version"});
  ASSERT_EQ(r.status, 0);
  // rfind from position 0 can match only at the very start. It has to be fatal: substr(9) below
  // skips the nine characters of "fishshop " and would throw on a shorter output.
  ASSERT_EQ(r.out.rfind("fishshop ", 0), 0u) << r.out;
  std::string version = r.out.substr(9);
  // back() on an empty string is undefined, so the test must stop here.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(version.back(), '\n');
  // The first line end must also be the last character: for "1.2\n" both sides are 3, while a
  // second line would put the first one earlier.
  EXPECT_EQ(version.find('\n'), version.size() - 1) << r.out;
  // Asks for a digit only, so a new version number needs no change here.
  EXPECT_NE(version.find_first_of("0123456789"), std::string::npos) << r.out;
}

}  // namespace
