// The form of --edit: a table written for the operator's editor and read
// back strictly, line by line.
#include "console/table_form.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

Encoding codeset(const std::string& name) {
  Encoding e;
  EXPECT_TRUE(open_encoding(name, e)) << name;
  return e;
}

Client client(int32_t id, const std::string& utf8_fio) {
  Client c;
  c.id = id;
  std::string stored = cp(utf8_fio);
  std::memcpy(c.fio, stored.data(), stored.size());
  return c;
}

TEST(TableForm, WritesTheListingsColumnsAndOneTabSeparatedLinePerRecord) {
  Table<Client> clients;
  clients.add(client(1, "Орлов И. П."));
  clients.add(client(2, "таб\tи \\ черта"));
  EXPECT_EQ(format_form(clients, codeset("UTF-8")),
            "id\tfio\n1\tОрлов И. П.\n2\tтаб\\tи \\\\ черта\n");
  Table<Fish> fishes;
  fishes.add(Fish{3, 1, 2, "Guppy"});
  EXPECT_EQ(format_form(fishes, codeset("UTF-8")), "id\tname\tfeed_id\ttype\n3\tGuppy\t1\t2\n");
}

TEST(TableForm, WhatItWritesReadsBackTheSameInEveryCodeset) {
  Table<Client> clients;
  clients.add(client(1, "Орлов"));
  clients.add(client(7, "\\t буквально, и\tтабуляция"));
  clients.add(client(3, ""));
  for (const char* name : {"UTF-8", "KOI8-R", "CP1251", "CP866"}) {
    SCOPED_TRACE(name);
    Encoding e = codeset(name);
    Table<Client> back;
    std::vector<FormProblem> problems;
    ASSERT_TRUE(parse_form(format_form(clients, e), e, clients.last_id, back, problems))
        << (problems.empty() ? "" : describe(problems[0]));
    ASSERT_EQ(back.items.size(), clients.items.size());
    for (size_t i = 0; i < back.items.size(); ++i) {
      EXPECT_EQ(back.items[i].id, clients.items[i].id);
      EXPECT_STREQ(back.items[i].fio, clients.items[i].fio);
    }
    EXPECT_EQ(back.last_id, 7);
  }
}

TEST(TableForm, EditsAreTakenAndIdZeroGetsAnIdAboveAnyTheTableHad) {
  Encoding e = codeset("UTF-8");
  Table<Specimen> back;
  std::vector<FormProblem> problems;
  // The table had ids up to 9; 9 itself was removed in the editor.
  ASSERT_TRUE(parse_form("id\tfish_id\taquarium_id\tweigth\tlength\tis_sold\r\n"
                         "2\t1\t1\t10\t20\t0\r\n"
                         "\n"
                         "0\t1\t2\t +5 \t-3\t0\n"
                         "0\t1\t2\t5\t3\t0",
                         e, 9, back, problems));
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(back.items[0].id, 2);
  EXPECT_EQ(back.items[1].id, 10);
  EXPECT_EQ(back.items[1].weigth, 5);
  EXPECT_EQ(back.items[1].length, -3);
  EXPECT_EQ(back.items[2].id, 11);
}

TEST(TableForm, EveryBadLineIsNamedWithItsFieldAndReasonAndNothingIsTaken) {
  struct Case {
    std::string line;  // after the header of the aquarium table
    std::string problem;
  };
  const Case cases[] = {
      {"1\tРиф", "Строка 2: полей 2, а должно быть 3 (поля разделяются табуляцией)"},
      {"1\tРиф\t0\t5", "Строка 2: полей 4, а должно быть 3 (поля разделяются табуляцией)"},
      {"один\tРиф\t0", "Строка 2, поле id: ожидалось целое число"},
      {"1\tРиф\t", "Строка 2, поле type: ожидалось целое число"},
      {"1\tРиф\t1 2", "Строка 2, поле type: ожидалось целое число"},
      {"1\tРиф\t-", "Строка 2, поле type: ожидалось целое число"},
      {"1\tРиф\t2147483648", "Строка 2, поле type: число выходит за пределы 32-битного целого"},
      {"1\tРиф €\t0", "Строка 2, поле name: текст содержит символы, которые нельзя сохранить"},
      {"1\tРиф\x01\t0", "Строка 2, поле name: текст содержит управляющий символ"},
      {"1\tРиф\x1b[31m\t0", "Строка 2, поле name: текст содержит управляющий символ"},
      {"1\tРиф\\n\t0",
       "Строка 2, поле name: после обратной косой черты допустимы только t (табуляция) и \\ "
       "(сама черта)"},
      {"1\tРиф\\\t0",
       "Строка 2, поле name: после обратной косой черты допустимы только t (табуляция) и \\ "
       "(сама черта)"},
      {"1\t" + std::string(100, 'x') + "\t0", "Строка 2, поле name: текст длиннее 99 символов"},
      {"1\t" + std::string(50, 'x') + std::string(25, '\\') + std::string(25, '\\') + "\t0",
       ""},  // 50 letters and 25 backslashes: 75 bytes, taken
  };
  Encoding e = codeset("UTF-8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Table<Aquarium> table;
    table.add(Aquarium{4, 1, "old"});
    std::vector<FormProblem> problems;
    bool taken = parse_form("id\tname\ttype\n" + c.line + "\n", e, 4, table, problems);
    if (c.problem.empty()) {
      EXPECT_TRUE(taken);
      continue;
    }
    EXPECT_FALSE(taken);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(describe(problems[0]), c.problem);
    ASSERT_EQ(table.items.size(), 1u);
    EXPECT_STREQ(table.items[0].name, "old");
  }
}

TEST(TableForm, AChangedOrMissingHeaderAndSeveralBadLinesAreAllReported) {
  Encoding e = codeset("UTF-8");
  Table<Feed> table;
  std::vector<FormProblem> problems;
  EXPECT_FALSE(parse_form("", e, 0, table, problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 1);
  EXPECT_FALSE(parse_form("id\tnames\n1\tA\nx\tB\n3\n", e, 0, table, problems));
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].line, 1);
  EXPECT_EQ(problems[1].line, 3);
  EXPECT_EQ(problems[1].field, "id");
  EXPECT_EQ(problems[2].line, 4);
}

// What the console's codeset cannot show is written as '?', and a control
// character a hand-edited file holds would be refused: a line left as the
// form showed it keeps its record byte for byte, a changed one is read as
// it stands, and records that showed alike come back in their order.
TEST(TableForm, ALineLeftAsShownKeepsItsRecordEvenWhereTheFormCouldNotShowIt) {
  Encoding koi8 = codeset("KOI8-R");
  Table<Client> shown;
  shown.add(client(1, "Заказ №5"));  // KOI8-R has no №
  shown.add(client(2, "Ручной\x01ввод\r"));
  shown.add(client(3, "Петрова"));
  shown.add(client(4, "Ї"));  // shows as "?", like the next one
  shown.add(client(4, "?"));
  const std::string form = format_form(shown, koi8);
  ASSERT_NE(form.find(to_console(koi8, cp("1\tЗаказ ?5\n"))), std::string::npos) << form;

  std::string edited = form;
  const std::string petrova = to_console(koi8, cp("Петрова"));
  edited.replace(edited.find(petrova), petrova.size(), to_console(koi8, cp("Петрова А.")));
  Table<Client> back;
  std::vector<FormProblem> problems;
  ASSERT_TRUE(parse_form(edited, koi8, shown, back, problems))
      << (problems.empty() ? "" : describe(problems[0]));
  ASSERT_EQ(back.items.size(), 5u);
  EXPECT_EQ(std::string(back.items[0].fio), cp("Заказ №5"));
  EXPECT_EQ(std::string(back.items[1].fio), cp("Ручной\x01ввод\r"));
  EXPECT_EQ(std::string(back.items[2].fio), cp("Петрова А."));
  EXPECT_EQ(std::string(back.items[3].fio), cp("Ї"));
  EXPECT_EQ(std::string(back.items[4].fio), "?");
  EXPECT_EQ(back.last_id, 4);

  // Once its line changes, the text is what the line says, '?' included.
  edited.replace(edited.find(to_console(koi8, cp("Заказ ?5"))), to_console(koi8, cp("Заказ ?5")).size(),
                 to_console(koi8, cp("Заказ ?6")));
  ASSERT_TRUE(parse_form(edited, koi8, shown, back, problems));
  EXPECT_EQ(std::string(back.items[0].fio), cp("Заказ ?6"));
}

}  // namespace
