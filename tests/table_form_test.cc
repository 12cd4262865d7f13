// The form of --edit: a table written for the operator's editor and read
// back strictly, line by line.
#include "console/tools/table_form.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// A codeset that fails to open is recorded as a failure under its name, yet the test goes on with
// whatever open_encoding left in e.
Encoding codeset(const std::string& name) {
  Encoding e;
  EXPECT_TRUE(open_encoding(name, e)) << name;
  return e;
}

// Builds a record whose name is in stored bytes, as cp makes them from UTF-8. The memcpy checks no
// bound and copies no terminator, so the name must be shorter than fio, and its end rests on what
// a new Client already holds there.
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
  // A raw tab would split the field and a raw backslash would look like an escape, so both must
  // come out escaped, as \t and \\.
  clients.add(client(2, "таб\tи \\ черта"));
  EXPECT_EQ(format_form(clients, codeset("UTF-8")),
            "id\tfio\n1\tОрлов И. П.\n2\tтаб\\tи \\\\ черта\n");
  Table<Fish> fishes;
  // The initializer puts the name last, but the form has it right after the id: columns follow the
  // form's order, not the order of the struct's members.
  fishes.add(Fish{3, 1, 2, "Guppy"});
  EXPECT_EQ(format_form(fishes, codeset("UTF-8")), "id\tname\tfeed_id\ttype\n3\tGuppy\t1\t2\n");
}

TEST(TableForm, WhatItWritesReadsBackTheSameInEveryCodeset) {
  Table<Client> clients;
  clients.add(client(1, "Орлов"));
  // Holds both a backslash followed by the letter t and a real tab. They are written as \\t and
  // \t, and would merge into one if the backslash itself were not escaped.
  clients.add(client(7, "\\t буквально, и\tтабуляция"));
  // With an empty name the line is "3" and a tab, which must still count as two fields. Its id is
  // below the 7 before it, so last_id has to come from the highest id and not from the last line.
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
                         "0\t1\t2\t +5 \t3\t0\n"
                         "0\t1\t2\t5\t3\t0",
                         e, 9, back, problems));
  // Five lines follow from the text, but only three are records: the header and the blank line
  // give none. CR LF ends, a last line without a line end, and blanks or a plus sign around a
  // number are all accepted.
  ASSERT_EQ(back.items.size(), 3u);
  EXPECT_EQ(back.items[0].id, 2);
  // Counted from the 9 passed in, not from the highest id still present, which is 2. Reusing 9
  // would give a new record the id of the removed one.
  EXPECT_EQ(back.items[1].id, 10);
  EXPECT_EQ(back.items[1].weigth, 5);
  EXPECT_EQ(back.items[1].length, 3);
  EXPECT_EQ(back.items[2].id, 11);
}

// Shared by the cases with an unknown letter, a backslash at the end of the field, one hex digit,
// and two characters that are not hex.
const std::string BAD_ESCAPE =
    "Строка 2, поле name: после обратной косой черты допустимы только t (табуляция), \\ "
    "(сама черта) и xHH (байт кодовой страницы 866 в шестнадцатеричной записи)";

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
      {"1\tРиф\\n\t0", BAD_ESCAPE},
      {"1\tРиф\\\t0", BAD_ESCAPE},
      {"1\tРиф\\x4\t0", BAD_ESCAPE},
      {"1\tРиф\\xZZ\t0", BAD_ESCAPE},
      {"1\tРиф \\x41\\xfc\t0", ""},  // "Риф A№": any byte by its code
      {"1\tРиф\\x1B\t0", "Строка 2, поле name: текст содержит управляющий символ"},
      // A zero byte would cut the text where it stands: refused like the
      // others, also where the cut text is the record as shown.
      {"1\tИванов\\x00 Иван\t0", "Строка 2, поле name: текст содержит управляющий символ"},
      {std::string("1\tИванов\0 Иван\t0", 26), "Строка 2, поле name: текст содержит управляющий символ"},
      {"4\told\\x00\t1", "Строка 2, поле name: текст содержит управляющий символ"},
      // A changed record keeps the rules of a record on its own.
      {"1\tРиф\t3", "Строка 2, поле type: тип должен быть 0 (без типа), 1 (хищные) или 2 (не хищные)"},
      {"1\tРиф\t-1", "Строка 2, поле type: тип должен быть 0 (без типа), 1 (хищные) или 2 (не хищные)"},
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
  // The vector still held the problem of the empty form. Three and not four shows that parse_form
  // starts the list afresh.
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].line, 1);
  EXPECT_EQ(problems[1].line, 3);
  EXPECT_EQ(problems[1].field, "id");
  EXPECT_EQ(problems[2].line, 4);
}

// What the console's codeset cannot show, and a control character a
// hand-edited file holds, is written as \xHH: every line reads back to its
// record byte for byte, left as shown or changed elsewhere on the line. A
// line left as shown keeps its record even where that breaks a rule on its
// own; once changed, it must keep them.
TEST(TableForm, EveryByteComesBackWhetherItsLineWasChangedOrNot) {
  Encoding koi8 = codeset("KOI8-R");
  Table<Client> shown;
  shown.add(client(1, "Заказ №5"));  // KOI8-R has no №
  // Written raw, the CR at the end of the name could be taken for part of a CR LF line end and
  // lost.
  shown.add(client(2, "Ручной\x01ввод\r"));
  shown.add(client(3, "Петрова"));
  shown.add(client(4, "Ї"));
  // A real question mark must stay apart from letters the codeset lacks, so those are written by
  // their code and not as a question mark.
  shown.add(client(5, "?"));
  const std::string form = format_form(shown, koi8);
  // The codes are those of the stored bytes, not of KOI8-R: № is FC in code page 866. An escape
  // takes exactly two hex digits, so the 5 after \xFC is plain text.
  EXPECT_EQ(form, to_console(koi8, cp("id\tfio\n1\tЗаказ \\xFC5\n2\tРучной\\x01ввод\\x0D\n"
                                      "3\tПетрова\n4\t\\xF4\n5\t?\n")));

  std::string edited = form;
  // Replaces the first match only. Both strings are converted first because edited holds KOI8-R
  // bytes. A failed ASSERT_NE leaves just this lambda, not the test.
  auto change = [&](const std::string& from, const std::string& to) {
    const std::string a = to_console(koi8, cp(from)), b = to_console(koi8, cp(to));
    ASSERT_NE(edited.find(a), std::string::npos) << from;
    edited.replace(edited.find(a), a.size(), b);
  };
  change("Заказ", "Заявка");
  change("Петрова", "Петрова А.");
  Table<Client> back;
  std::vector<FormProblem> problems;
  // Passing the shown table instead of a last id lets untouched lines be matched to their records.
  // Record 2 holds control characters that would be refused in a changed line, and loads only
  // because its line is as shown.
  ASSERT_TRUE(parse_form(edited, koi8, shown, back, problems))
      << (problems.empty() ? "" : describe(problems[0]));
  ASSERT_EQ(back.items.size(), 5u);
  EXPECT_EQ(std::string(back.items[0].fio), cp("Заявка №5"));
  EXPECT_EQ(std::string(back.items[1].fio), cp("Ручной\x01ввод\r"));
  EXPECT_EQ(std::string(back.items[2].fio), cp("Петрова А."));
  EXPECT_EQ(std::string(back.items[3].fio), cp("Ї"));
  EXPECT_EQ(std::string(back.items[4].fio), "?");
  EXPECT_EQ(back.last_id, 5);

  // The line with the control byte changed: now it must keep the text rule.
  change("ввод", "ввод!");
  EXPECT_FALSE(parse_form(edited, koi8, shown, back, problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(describe(problems[0]), "Строка 3, поле fio: текст содержит управляющий символ");
}

// Several tables in one form: each part opens with its table's column line,
// in the order the tables were named.
TEST(TableForm, SeveralTablesReadBackPartByPartWithTheirLinesCountedThrough) {
  Encoding e = codeset("UTF-8");
  ShopTables shown;
  shown.clients.add(client(1, "Орлов"));
  shown.orders.add(Order{1, 2, 1, 0});
  std::string form;
  ASSERT_TRUE(write_form(shown, {TableId::CLIENTS, TableId::ORDERS}, e, [&](std::string_view p) {
    form += p;
    return true;
  }));
  // Nothing but the second column line marks where the orders begin, which is why the reader needs
  // it unchanged and in place.
  EXPECT_EQ(form, "id\tfio\n1\tОрлов\nid\tfish_id\tclient_id\tis_exicuted\n1\t2\t1\t0\n");

  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> problems;  // none: taken
  };
  const Case cases[] = {
      {"a record added to each part",
       "id\tfio\n1\tОрлов\n0\tПетрова\nid\tfish_id\tclient_id\tis_exicuted\n1\t2\t1\t0\n0\t2\t2\t0\n",
       {}},
      {"the second part's column line removed",
       "id\tfio\n1\tОрлов\n1\t2\t1\t0\n",
       {"Строка 3: полей 4, а должно быть 2 (поля разделяются табуляцией)",
        "Строка 3: нет строки названий столбцов таблицы order: части таблиц должны идти в том же "
        "порядке, каждая со своей строкой названий"}},
      {"the parts swapped",
       "id\tfish_id\tclient_id\tis_exicuted\n1\t2\t1\t0\nid\tfio\n1\tОрлов\n",
       {"Строка 1: первая строка должна остаться строкой названий столбцов без изменений",
        "Строка 2: полей 4, а должно быть 2 (поля разделяются табуляцией)",
        "Строка 3: строка названий столбцов повторяется: каждая таблица открывается ею один раз",
        "Строка 4: нет строки названий столбцов таблицы order: части таблиц должны идти в том же "
        "порядке, каждая со своей строкой названий"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormReader reader(shown, {TableId::CLIENTS, TableId::ORDERS}, e);
    size_t at = 0;
    ASSERT_TRUE(read_form(
        [&](char* into, size_t room) {
          // Five bytes at most cuts lines, and even two-byte Cyrillic letters, across calls. Once
          // the text is used up, n is 0, which ends the input.
          size_t n = std::min<size_t>({room, c.text.size() - at, 5});  // in small pieces
          std::memcpy(into, c.text.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        reader));
    ShopTables edited = shown;
    std::vector<FormProblem> problems;
    bool taken = reader.finish(edited, problems);
    std::vector<std::string> said;
    for (const FormProblem& p : problems) said.push_back(describe(p));
    EXPECT_EQ(said, c.problems);
    EXPECT_EQ(taken, c.problems.empty());
    if (!taken) continue;
    ASSERT_EQ(edited.clients.items.size(), 2u);
    // Each table issues its own ids: both held only id 1, so the line with id 0 in each part
    // becomes 2.
    EXPECT_EQ(edited.clients.items[1].id, 2);
    ASSERT_EQ(edited.orders.items.size(), 2u);
    EXPECT_EQ(edited.orders.items[1].id, 2);
    // Looked up by the issued id, though the line itself says 0. Lines count through the whole
    // form: three for the clients, then the column line, order 1 and order 2.
    EXPECT_EQ(reader.line_of(TableId::ORDERS, 2), 6);
    EXPECT_EQ(reader.line_of(TableId::CLIENTS, 2), 3);
  }
}

// A line past MAX_FORM_LINE is refused without being kept, and reading goes
// on after it.
TEST(TableForm, AnOverlongLineIsOneProblemAndTheRestIsStillRead) {
  Encoding e = codeset("UTF-8");
  Table<Client> back;
  std::vector<FormProblem> problems;
  const std::string text = "id\tfio\n1\t" + std::string(MAX_FORM_LINE, 'x') + "\nx\tB\n";
  EXPECT_FALSE(parse_form(text, e, 0, back, problems));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(describe(problems[0]), "Строка 2: строка длиннее 4096 байт: это не строка записи");
  EXPECT_EQ(problems[1].line, 3);
}

}  // namespace

namespace {

// The form's lines of `records` (id 0 left as written), with a blank line
// after those marked in `blank_after`; `line_numbers` gets the line of each.
std::string form_of(const std::vector<Client>& records, const std::vector<bool>& blank_after,
                    const Encoding& e, std::vector<int64_t>& line_numbers) {
  Table<Client> table;
  table.items = records;
  const std::string text = format_form(table, e);
  std::string out = text.substr(0, text.find('\n') + 1);
  int64_t line = 1;
  size_t at = out.size();
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t end = text.find('\n', at) + 1;
    out += text.substr(at, end - at);
    at = end;
    line_numbers.push_back(++line);
    if (blank_after[i]) {
      out += "\n";
      ++line;
    }
  }
  return out;
}

bool same_clients(const std::vector<Client>& a, const std::vector<Client>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_record(a[i], b[i])) return false;
  return true;
}

}  // namespace

// A form is applied to the shown table in place: whatever its lines change,
// remove, add or move, the table then holds the form's records in the
// form's order (id 0 given the next free id), and undo gives back the table
// as shown with its last and kept ids, so that the edit can be applied
// again. Random edits of random tables from a fixed seed, against that
// plain model; tables left without room to grow, and tables that repeat
// ids, too.
TEST(TableForm, AFormIsAppliedInPlaceInItsOwnOrderAndUndoneExactly) {
  Encoding e = codeset("UTF-8");
  std::mt19937 random(29);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Table<Client> shown;
    const size_t count = below(25);
    const bool repeats = round % 4 == 3;  // ids a hand-edited file repeats
    int32_t id = 1 + static_cast<int32_t>(below(3));
    for (size_t i = 0; i < count; ++i) {
      const bool again = repeats && i > 0 && below(3) == 0;
      shown.add(client(again ? shown.items[below(i)].id : id, "К" + std::to_string(i)));
      id += below(4) == 0 ? 2 + static_cast<int32_t>(below(40)) : 1;  // gaps, sometimes wide
    }
    if (below(2) == 0) shown.items.shrink_to_fit();
    shown.kept_id = below(3) == 0 ? shown.last_id : 0;

    std::vector<Client> lines = shown.items;
    for (size_t edits = below(7); edits > 0; --edits) {
      const size_t at = lines.empty() ? 0 : below(lines.size());
      switch (below(lines.empty() ? 1 : 5)) {
        case 0:
          lines.insert(lines.begin() + static_cast<ptrdiff_t>(below(lines.size() + 1)),
                       client(below(2) == 0 ? 0 : shown.last_id + 1 + static_cast<int32_t>(below(9)),
                              "Новый " + std::to_string(edits)));
          break;
        case 1: std::strcat(lines[at].fio, "!"); break;
        case 2: lines.erase(lines.begin() + static_cast<ptrdiff_t>(at)); break;
        default: {  // moved, up or down
          Client moved = lines[at];
          lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
          lines.insert(lines.begin() + static_cast<ptrdiff_t>(below(lines.size() + 1)), moved);
        }
      }
    }
    std::vector<bool> blank_after;
    for (size_t i = 0; i < lines.size(); ++i) blank_after.push_back(below(6) == 0);
    std::vector<int64_t> line_numbers;
    const std::string text = form_of(lines, blank_after, e, line_numbers);

    // The model: the lines in order, ids given as Table::add gives them;
    // records paired by id for the counts (where no id repeats).
    std::vector<Client> expected = lines;
    int32_t last_id = shown.last_id;
    for (Client& c : expected) {
      if (c.id == 0) c.id = ++last_id;
      else last_id = std::max(last_id, c.id);
    }
    FormChanges counts;
    for (const Client& c : lines) {
      const Client* before = c.id == 0 ? nullptr : shown.find(c.id);
      if (before == nullptr) ++counts.added;
      else if (!same_record(*before, c)) ++counts.changed;
    }
    for (const Client& c : shown.items)
      if (std::none_of(lines.begin(), lines.end(), [&](const Client& l) { return l.id == c.id; }))
        ++counts.removed;

    ShopTables tables;
    tables.clients = shown;
    if (shown.items.capacity() == shown.items.size()) tables.clients.items.shrink_to_fit();
    FormReader reader(tables, {TableId::CLIENTS}, e);
    size_t at = 0;
    ASSERT_TRUE(read_form(
        [&](char* into, size_t room) {
          size_t n = std::min<size_t>({room, text.size() - at, 1 + below(40)});
          std::memcpy(into, text.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        reader));
    std::vector<FormProblem> problems;
    ASSERT_TRUE(reader.finish(problems)) << describe(problems[0]) << "\n" << text;
    EXPECT_EQ(reader.unchanged(), same_clients(lines, shown.items));
    const FormChanges got = reader.counts(TableId::CLIENTS);
    if (!repeats) {
      EXPECT_EQ(got.added, counts.added);
      EXPECT_EQ(got.changed, counts.changed);
      EXPECT_EQ(got.removed, counts.removed);
    }
    EXPECT_EQ(shown.items.size() + got.added - got.removed, lines.size());
    for (int pass = 0; pass < 2; ++pass) {
      reader.apply(tables);
      EXPECT_TRUE(same_clients(tables.clients.items, expected)) << text;
      EXPECT_EQ(tables.clients.last_id, last_id);
      for (size_t i = 0; i < expected.size(); ++i) {
        size_t first = 0;  // new ids may meet
        while (expected[first].id != expected[i].id) ++first;
        EXPECT_EQ(reader.line_of(TableId::CLIENTS, expected[i].id), line_numbers[first]) << i;
      }
      tables.clients.kept_id = -1;  // as the edit settles it
      reader.undo(tables);
      EXPECT_TRUE(same_clients(tables.clients.items, shown.items)) << text;
      EXPECT_EQ(tables.clients.last_id, shown.last_id);
      EXPECT_EQ(tables.clients.kept_id, shown.kept_id);
    }
  }
}

// Where the table repeats an id, its records pair in table order with the
// lines of that id; the form's order still stands and undo restores all.
TEST(TableForm, RepeatedIdsPairInTableOrderAndKeepTheFormsOrder) {
  Encoding e = codeset("UTF-8");
  ShopTables tables;
  for (auto [id, fio] : {std::pair{1, "A"}, {2, "B"}, {2, "C"}, {3, "D"}, {2, "E"}})
    tables.clients.add(client(id, fio));
  const Table<Client> shown = tables.clients;
  // C moved first, B changed, E removed, D left: paired in table order,
  // the first two lines of id 2 stand for B and C, and both count changed.
  const std::string text = "id\tfio\n2\tC\n1\tA\n2\tB!\n3\tD\n";
  FormReader reader(tables, {TableId::CLIENTS}, e);
  size_t at = 0;
  ASSERT_TRUE(read_form(
      [&](char* into, size_t room) {
        size_t n = std::min(room, text.size() - at);
        std::memcpy(into, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      reader));
  std::vector<FormProblem> problems;
  ASSERT_TRUE(reader.finish(problems));
  const FormChanges n = reader.counts(TableId::CLIENTS);
  EXPECT_EQ(std::vector<size_t>({n.added, n.changed, n.removed}), std::vector<size_t>({0, 2, 1}));
  reader.apply(tables);
  std::vector<std::string> fios;
  for (const Client& c : tables.clients.items) fios.push_back(std::to_string(c.id) + c.fio);
  EXPECT_EQ(fios, std::vector<std::string>({"2C", "1A", "2B!", "3D"}));
  EXPECT_EQ(reader.line_of(TableId::CLIENTS, 2), 2);
  reader.undo(tables);
  EXPECT_TRUE(same_clients(tables.clients.items, shown.items));
}

namespace {

// The history's lines of a form, each record the form changes told once,
// as "<action> <id> <field> <old> <new>..." or "<action> <id> <values>".
TEST(TableForm, HistoryLinesTellEachRecordTheFormChangesOnce) {
  struct Case {
    const char* what;
    std::string lines;  // of the form, after its header
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"nothing changed", "1\tA\n2\tB\n3\tC\n", {}},
      {"a field changed in place", "1\tA\n2\tX\n3\tC\n", {"corrected 2 fio B X"}},
      {"a record moved up, nothing else", "3\tC\n1\tA\n2\tB\n", {}},
      {"a record moved up and changed", "3\tZ\n1\tA\n2\tB\n", {"corrected 3 fio C Z"}},
      {"a record removed", "1\tA\n3\tC\n", {"removed 2 B"}},
      {"a record added", "1\tA\n2\tB\n3\tC\n0\tD\n", {"entered 4 D"}},
      {"an id typed anew: one record gone, another come", "1\tA\n2\tB\n9\tC\n",
       {"entered 9 C", "removed 3 C"}},
      {"a line twice: the second a new record of the same id", "1\tA\n2\tB\n3\tC\n2\tB\n",
       {"entered 2 B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShopTables tables;
    for (const char* fio : {"A", "B", "C"}) {
      Client r = client(0, fio);
      tables.clients.add(r);
    }
    FormReader reader(tables, {TableId::CLIENTS}, codeset("UTF-8"));
    const std::string text = "id\tfio\n" + c.lines;
    size_t at = 0;
    ASSERT_TRUE(read_form(
        [&](char* into, size_t room) {
          size_t n = std::min(room, text.size() - at);
          std::memcpy(into, text.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        reader));
    std::vector<FormProblem> problems;
    ASSERT_TRUE(reader.finish(problems)) << describe(problems[0]);
    std::vector<std::string> told;
    for (const HistoryLine& l : reader.history_lines()) {
      EXPECT_EQ(l.table, TableId::CLIENTS);
      std::string one = std::string(action_word(l.what)) + " " + std::to_string(l.id);
      for (const FieldChange& f : l.changes) one += " " + f.field + " " + f.before + " " + f.after;
      for (const std::string& v : l.values) one += " " + v;
      told.push_back(one);
    }
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
