// The rows of a CSV text into a table, in-process: what the binary tests
// leave out (the file's code page decided by its first row that is not
// ASCII, columns without a name, the cap on what is listed, the table given
// back whole after a refusal).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/tools/csv_import.h"
#include "console/terminal/encoding.h"
#include "tests/test_support.h"

namespace {

std::string in_codeset(const char* codeset, const std::string& utf8) {
  Encoding e;
  EXPECT_TRUE(open_encoding(codeset, e));
  return to_console(e, cp(utf8));
}

std::string in_cp1251(const std::string& utf8) { return in_codeset("CP1251", utf8); }

// Comparing the messages as one list checks their wording, their number and their order together.
std::vector<std::string> described(const std::vector<FormProblem>& problems) {
  std::vector<std::string> out;
  for (const FormProblem& p : problems) out.push_back(describe(p));
  return out;
}

std::vector<std::string> names(const Table<Client>& t) {
  std::vector<std::string> out;
  for (const Client& c : t.items) out.push_back(utf8_of_cp866(c.fio));
  return out;
}

TEST(CsvImport, TheFirstRowThatIsNotAsciiDecidesTheCodePageOfTheFile) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> problems;
    std::vector<std::string> names;
  };
  const std::string utf8_row = "Петров\n";
  const Case cases[] = {
      {"code page 1251 after ASCII rows", "fio\nSmith\n" + in_cp1251("Иванов\nЁлкин\n"), {},
       {"Smith", "Иванов", "Ёлкин"}},
      {"UTF-8 after ASCII rows", "fio\nSmith\nИванов\nЁлкин\n", {}, {"Smith", "Иванов", "Ёлкин"}},
      {"a code page 1251 row in a UTF-8 file", "fio\nИванов\n" + in_cp1251("Ёлкин\n"),
       {"Строка 3, поле fio: текст не в кодировке UTF-8, в которой записан остальной файл"}, {}},
      // Read as code page 1251, UTF-8 bytes hold letters code page 866 lacks.
      {"a UTF-8 row in a code page 1251 file", "fio\n" + in_cp1251("Иванов\n") + utf8_row,
       {"Строка 3, поле fio: текст содержит символы, которые нельзя сохранить"}, {}},
      {"a mark means UTF-8 whatever follows", "\xEF\xBB\xBF" "fio\n" + in_cp1251("Иванов\n"),
       {"Строка 2, поле fio: текст не в кодировке UTF-8, в которой записан остальной файл"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShopTables shop;
    ImportOutcome out;
    bool taken = import_csv_text(c.text, shop, TableId::CLIENTS, {}, out);
    EXPECT_EQ(taken, c.problems.empty());
    EXPECT_EQ(described(out.problems), c.problems);
    EXPECT_EQ(names(shop.clients), c.names);
  }
}

TEST(CsvImport, TheLettersOfAFileThatIsNotUtf8TellItsEncodingUnlessItIsGiven) {
  const std::string CLIENTS =
      "id;fio\n;Иванов Иван Петрович\n;Петрова Анна\n;Сидоров С. С.\n"
      ";Кузнецова Мария Ивановна\n;Орлов И. П.\n";
  const std::vector<std::string> NAMES = {"Иванов Иван Петрович", "Петрова Анна",
                                          "Сидоров С. С.", "Кузнецова Мария Ивановна",
                                          "Орлов И. П."};
  const std::string CAPITALS = "fio\nООО РЫБКА И КОРМА\nИВАНОВ ПЕТР СЕРГЕЕВИЧ\n";
  struct Case {
    const char* what;
    std::string text;
    Charset given;  // UNKNOWN: told by the file
    Charset read_as;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"KOI8-R", in_codeset("KOI8-R", CLIENTS), Charset::UNKNOWN, Charset::KOI8R, NAMES},
      {"code page 866", cp(CLIENTS), Charset::UNKNOWN, Charset::CP866, NAMES},
      {"code page 1251", in_cp1251(CLIENTS), Charset::UNKNOWN, Charset::CP1251, NAMES},
      {"UTF-8", CLIENTS, Charset::UNKNOWN, Charset::UTF8, NAMES},
      {"one line of code page 1251", in_cp1251("fio\nИванов\n"), Charset::UNKNOWN,
       Charset::CP1251, {"Иванов"}},
      // Too few letters to tell: read as code page 1251.
      {"one line of KOI8-R", in_codeset("KOI8-R", "fio\nПетров\n"), Charset::UNKNOWN,
       Charset::CP1251, {"рЕФТПЧ"}},
      // Its letters inside words lie where KOI8-R keeps small ones, but read
      // as KOI8-R they are rare letters.
      {"code page 1251 in capitals", in_cp1251(CAPITALS), Charset::UNKNOWN, Charset::CP1251,
       {"ООО РЫБКА И КОРМА", "ИВАНОВ ПЕТР СЕРГЕЕВИЧ"}},
      {"KOI8-R given for a short file", in_codeset("KOI8-R", "fio\nПетров\n"), Charset::KOI8R,
       Charset::KOI8R, {"Петров"}},
      {"code page 1251 given for KOI8-R", in_codeset("KOI8-R", "fio\nПетров\n"),
       Charset::CP1251, Charset::CP1251, {"рЕФТПЧ"}},
      {"code page 866 given for a short file", cp("fio\nПетров\n"), Charset::CP866,
       Charset::CP866, {"Петров"}},
      {"KOI8-R given for capitals", in_codeset("KOI8-R", CAPITALS), Charset::KOI8R,
       Charset::KOI8R, {"ООО РЫБКА И КОРМА", "ИВАНОВ ПЕТР СЕРГЕЕВИЧ"}},
      {"UTF-8 given", CLIENTS, Charset::UTF8, Charset::UTF8, NAMES},
      {"code page 1251 given for ASCII", "fio\nSmith\n", Charset::CP1251, Charset::CP1251,
       {"Smith"}},
      {"ASCII alone", "fio\nSmith\n", Charset::UNKNOWN, Charset::UNKNOWN, {"Smith"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShopTables shop;
    ImportOutcome out;
    EXPECT_TRUE(import_csv_text(c.text, shop, TableId::CLIENTS, {}, out, c.given))
        << (out.problems.empty() ? "" : describe(out.problems.front()));
    EXPECT_EQ(out.charset, c.read_as);
    EXPECT_EQ(names(shop.clients), c.names);
  }
}

TEST(CsvImport, UTF8GivenRefusesAFileInAnotherEncoding) {
  ShopTables shop;
  ImportOutcome out;
  EXPECT_FALSE(import_csv_text(in_codeset("KOI8-R", "fio\nПетров\n"), shop, TableId::CLIENTS, {},
                               out, Charset::UTF8));
  EXPECT_EQ(described(out.problems),
            std::vector<std::string>{
                "Строка 2, поле fio: текст не в кодировке UTF-8, в которой записан остальной файл"});
  EXPECT_TRUE(shop.clients.items.empty());
}

// The letters are counted over the start of a long file, not only its
// first rows: rows of ASCII, then the names, and the decision holds for
// every row after the sample too.
TEST(CsvImport, TheEncodingIsToldByTheStartOfALongFileAndHoldsForAllOfIt) {
  std::string utf8 = "fio\n";
  for (int i = 0; i < 3000; ++i) utf8 += "Client " + std::to_string(i) + "\n";
  for (int i = 0; i < 30000; ++i) utf8 += "Рыбкин Пётр " + std::to_string(i) + "\n";
  const std::string koi8 = in_codeset("KOI8-R", utf8);
  ASSERT_GT(koi8.size(), 2u * 256 * 1024);
  ShopTables shop;
  ImportOutcome out;
  CsvImport import(shop, TableId::CLIENTS, {}, "db", koi8.size());
  for (size_t at = 0; at < koi8.size(); at += 4096) import.feed(std::string_view(koi8).substr(at, 4096));
  ASSERT_TRUE(import.finish(out)) << (out.problems.empty() ? "" : describe(out.problems.front()));
  EXPECT_EQ(out.charset, Charset::KOI8R);
  ASSERT_EQ(shop.clients.items.size(), 33000u);
  EXPECT_EQ(utf8_of_cp866(shop.clients.items[2999].fio), "Client 2999");
  EXPECT_EQ(utf8_of_cp866(shop.clients.items[3000].fio), "Рыбкин Пётр 0");
  EXPECT_EQ(utf8_of_cp866(shop.clients.items.back().fio), "Рыбкин Пётр 29999");
}

TEST(CsvImport, TheSemicolonDialectTakesAwayOnlyTheApostropheItsExportPutsInFront) {
  struct Case {
    std::string text;
    std::optional<CsvDialect> dialect;
    std::string name;
  };
  const auto COMMA = CsvDialect::COMMA;
  const Case cases[] = {
      {"id;fio\n;'=1+1\n", {}, "=1+1"},
      {"id;fio\n;\"'-1; 2\"\n", {}, "-1; 2"},
      {"id;fio\n;''Ромашка\n", {}, "'Ромашка"},
      // A spreadsheet's own apostrophe before a letter is the name's.
      {"id;fio\n;'Ромашка\n", {}, "'Ромашка"},
      {"fio\n'@x\n", CsvDialect::SEMICOLON, "@x"},
      // The comma dialect writes no mark, so it takes none away.
      {"id,fio\n,'=1+1\n", {}, "'=1+1"},
      {"fio\n'=1+1\n", COMMA, "'=1+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShopTables shop;
    ImportOutcome out;
    EXPECT_TRUE(import_csv_text(c.text, shop, TableId::CLIENTS, c.dialect, out));
    EXPECT_EQ(names(shop.clients), std::vector<std::string>{c.name});
  }
}

TEST(CsvImport, AColumnWithoutANameMustStayEmpty) {
  ShopTables shop;
  ImportOutcome out;
  EXPECT_FALSE(import_csv_text("id;fio;;\n;А;;\n;Б;x;\n", shop, TableId::CLIENTS, {}, out));
  EXPECT_EQ(described(out.problems),
            std::vector<std::string>{"Строка 3: у столбца 3 нет названия в первой строке, а в "
                                     "этой строке в нём есть значение"});
  // A lone space counts as empty. The list of names also shows that the refused call before this
  // one left no rows behind.
  EXPECT_TRUE(import_csv_text("id;fio;;\n;А;;\n;Б; ;\n", shop, TableId::CLIENTS, {}, out));
  EXPECT_EQ(names(shop.clients), (std::vector<std::string>{"А", "Б"}));
}

TEST(CsvImport, ARefusedFileGivesTheTableBackAsItWasAndListsAThousandProblemsAtMost) {
  ShopTables shop;
  Client c;
  c.id = 3;
  std::strcpy(c.fio, "C");
  shop.clients.add(c);
  // Both counters stand above the only id, 3, so a refusal has to give them back as they were:
  // working them out from the rows would yield 3, not 7.
  shop.clients.kept_id = shop.clients.last_id = 7;
  const Table<Client> before = shop.clients;
  std::string text = "fio\n";
  for (int i = 0; i < 1500; ++i) text += i % 2 == 0 ? "ok\n" : "\"bad\"x\n";
  ImportOutcome out;
  EXPECT_FALSE(import_csv_text(text, shop, TableId::CLIENTS, {}, out));
  EXPECT_EQ(out.problems.size(), 750u);
  EXPECT_EQ(out.unlisted_problems, 0u);
  EXPECT_EQ(out.problems.back().line, 1501);
  // The total is now 750 + 1500 = 2250 problems. The outcome is reused, so the counts below also
  // need each import to start it afresh; otherwise the total would be 3000.
  for (int i = 0; i < 1500; ++i) text += "\"bad\"x\n";
  EXPECT_FALSE(import_csv_text(text, shop, TableId::CLIENTS, {}, out));
  EXPECT_EQ(out.problems.size(), MAX_LISTED);
  EXPECT_EQ(out.unlisted_problems, 2250u - MAX_LISTED);
  EXPECT_EQ(out.problems.front().line, 3);
  // The 750 good "ok" rows must be gone too, not just the bad ones.
  EXPECT_EQ(shop.clients.items.size(), 1u);
  EXPECT_EQ(shop.clients.last_id, before.last_id);
  EXPECT_EQ(shop.clients.kept_id, before.kept_id);
  // Taken, the rows follow the kept id and the kept id goes.
  EXPECT_TRUE(import_csv_text("fio\nD\n", shop, TableId::CLIENTS, {}, out));
  // The new id is 7 + 1, from the kept id, although the highest id in the table is 3.
  EXPECT_EQ(shop.clients.items.back().id, 8);
  EXPECT_EQ(shop.clients.kept_id, 0);
  EXPECT_TRUE(out.kept_id_changed);
}

TEST(CsvImport, RowsAllRepeatingALargeTableAreFoundWithoutACopyOfIt) {
  ShopTables shop;
  constexpr int N = 20000;
  for (int i = 1; i <= N; ++i) {
    Client c;
    c.id = i;
    std::snprintf(c.fio, sizeof c.fio, "client %d", i % 5000);  // four records each name
    shop.clients.add(c);
  }
  // The table's names from the last, and a thousand rows of one name.
  std::string text = "fio\n";
  for (int i = N; i >= 1; --i) text += "client " + std::to_string(i % 5000) + "\n";
  for (int i = 0; i < 1000; ++i) text += "client 7\n";
  ImportOutcome out;
  EXPECT_FALSE(import_csv_text(text, shop, TableId::CLIENTS, {}, out));
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_EQ(out.problems[0].line, 2);
  // "client 0" of the first row is first held by record 5000.
  EXPECT_NE(out.problems[0].reason.find("запись 5000 "), std::string::npos) << out.problems[0].reason;
  EXPECT_EQ(shop.clients.items.size(), static_cast<size_t>(N));
  EXPECT_EQ(shop.clients.last_id, N);

  EXPECT_TRUE(import_csv_text(text, shop, TableId::CLIENTS, {}, out, Charset::UNKNOWN, true));
  EXPECT_EQ(out.added, static_cast<size_t>(N + 1000));
  // One row the table lacks, last: all are taken.
  ImportOutcome more;
  EXPECT_TRUE(import_csv_text(text + "client 5000\n", shop, TableId::CLIENTS, {}, more));
  EXPECT_EQ(more.added, static_cast<size_t>(N + 1001));
}

// The notes listed are those of the first thousand rows that have one,
// whichever way they were found: the repeats within the file (rows 1200
// on) are found before those of the table's texts (rows 0 to 299, the
// table's records looked at from its last), and the rest are counted.
TEST(CsvImport, TheNotesListedAreThoseOfTheFirstThousandRowsTheRestCounted) {
  ShopTables shop;
  for (int i = 299; i >= 0; --i) {
    Client c;
    c.id = 300 - i;
    std::snprintf(c.fio, sizeof c.fio, "N%d", i);
    shop.clients.add(c);
  }
  std::string text = "fio\n";
  for (int row = 0; row < 2500; ++row) text += "N" + std::to_string(row % 1200) + "\n";
  ImportOutcome out;
  ASSERT_TRUE(import_csv_text(text, shop, TableId::CLIENTS, {}, out));
  EXPECT_EQ(out.added, 2500u);
  ASSERT_EQ(out.notes.size(), MAX_LISTED);
  EXPECT_EQ(out.unlisted_notes, 300u + 1300u - MAX_LISTED);
  for (size_t k = 0; k < MAX_LISTED; ++k) {
    const int row = k < 300 ? static_cast<int>(k) : static_cast<int>(k) - 300 + 1200;
    const std::string expected =
        row < 300 ? "«N" + std::to_string(row) + "» уже есть в таблице, у записи " + std::to_string(300 - row)
                  : "«N" + std::to_string(row % 1200) + "» уже есть в строке " +
                        std::to_string(row % 1200 + 2) + " этого файла";
    ASSERT_EQ(out.notes[k].line, row + 2) << k;
    EXPECT_EQ(out.notes[k].reason, expected) << k;
  }
}

// Past the rows looked at first, a file is still refused only when all of
// it repeats: a new row at the end is found as one at the start is.
TEST(CsvImport, ALongFileRepeatsOnlyWhenItsRowsPastItsStartRepeatToo) {
  constexpr int N = 70000;  // more rows than the start looked at first
  ShopTables shop;
  for (int i = 1; i <= N; ++i) {
    Client c;
    c.id = i;
    std::snprintf(c.fio, sizeof c.fio, "client %d", i);
    shop.clients.add(c);
  }
  std::string all = "fio\n";
  for (int i = 1; i <= N; ++i) all += "client " + std::to_string(i) + "\n";
  const std::string rest = all.substr(all.find('\n', 4) + 1);  // every row but the first
  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"every row repeats", all, false},
      {"every row twice", all + rest, false},
      {"a new row last", all + "client 0\n", true},
      {"a new row first", "fio\nclient 0\n" + rest, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportOutcome out;
    EXPECT_EQ(import_csv_text(c.text, shop, TableId::CLIENTS, {}, out), c.taken);
    EXPECT_EQ(out.problems.size(), c.taken ? 0u : 1u);
    if (!c.taken) {
      EXPECT_NE(out.problems[0].reason.find("запись 1 "), std::string::npos) << out.problems[0].reason;
    }
    // A file taken leaves its rows in the table: take them out for the next case.
    shop.clients.items.resize(N);
    shop.clients.last_id = N;
  }
}

}  // namespace
