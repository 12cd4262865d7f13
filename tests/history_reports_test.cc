// The reports of the shop's history through the real binary: --sales by
// each way of counting and period, as a table and as CSV, --history of all,
// of a table and of a record, a shop without a history, damaged lines; and
// what --check, --export, --backup, --edit and --import make of the file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/console.h"
#include "console/tools/sales.h"
#include "storage/text/history_text.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace {

// Spells out the padding of the expected tables. The counts are screen columns, not bytes:
// «Клиент» is 6 columns wide but 12 bytes of UTF-8, so the gaps below are worked out by letters.
std::string spaces(size_t n) { return std::string(n, ' '); }

// One line of the history as the program writes it.
std::string line(const char* when, HistoryAction what, TableId table, int32_t id,
                 const char* counter, const char* user, std::vector<std::string> values) {
  // The values arrive in one of two shapes, chosen by the action: for CORRECTED a flat run of
  // triples (field, old value, new value), for the other actions the record's own fields in order.
  HistoryLine l;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a time that does not parse the line is still built, and the failure names the
  // text.
  EXPECT_TRUE(parse_time(when, l.when)) << when;
  l.what = what;
  l.table = table;
  l.id = id;
  l.counter = counter;
  l.user = user;
  if (what == HistoryAction::CORRECTED) {
    // Takes one triple at a time: {"fio", "a,b", "=1+1"} is one change, and six values are two.
    // The bound i + 2 keeps the last index inside the vector, so one or two values left over at
    // the end are dropped without a word.
    for (size_t i = 0; i + 2 < values.size(); i += 3)
      l.changes.push_back({values[i], values[i + 1], values[i + 2]});
  } else {
    l.values = std::move(values);
  }
  // The text comes back with its line end, which is why callers join lines with nothing between
  // them.
  return history_line_text(l);
}

// An order's line carries three values in a fixed order: species, client, specimen. Pass 0 as the
// specimen for an order still waiting for its fish.
std::string order_line(const char* when, HistoryAction what, int32_t order, int32_t fish,
                       int32_t client, int32_t specimen, const char* counter = "pipe",
                       const char* user = "anna") {
  return line(when, what, TableId::ORDERS, order, counter, user,
              {std::to_string(fish), std::to_string(client), std::to_string(specimen)});
}

// A small shop: species 1 «Гуппи» and 2 «Меченосец», clients 1 «Орлов» and
// 2 «Белова»; specimen 1 was sold before the history began, 2 to 6 sold
// by its lines (specimen 5 of species 9 and specimen 6 to client 7, both
// records since removed), 7 is unsold.
void write_shop() {
  // The files go in the order aquarium, feed, fish, speciment, client, order; each opens with its
  // record count, then one field a line. A specimen's second field is its species and its last the
  // client who has it, 0 while unsold. The orders must agree with the history below: order 4 reads
  // 4, 2, 1, 4, that is species 2, client 1, specimen 4. Change one and the other has to follow.
  write_db({"1\n1\nA\n2\n", FEED_FILE,
            "2\n1\n" + cp("Гуппи") + "\n1\n2\n2\n" + cp("Меченосец") + "\n1\n2\n",
            "7\n"
            "1\n1\n1\n5\n5\n1\n"
            "2\n1\n1\n5\n5\n1\n"
            "3\n1\n1\n5\n5\n2\n"
            "4\n2\n1\n5\n5\n1\n"
            "5\n9\n1\n5\n5\n2\n"
            "6\n1\n1\n5\n5\n7\n"
            "7\n1\n1\n5\n5\n0\n",
            "2\n1\n" + cp("Орлов") + "\n2\n" + cp("Белова") + "\n",
            "6\n1\n1\n1\n1\n2\n1\n1\n2\n3\n1\n2\n3\n4\n2\n1\n4\n5\n9\n2\n5\n6\n1\n7\n6\n"});
}

// Its history: five sales over the turn of the year (2026 has 53 ISO
// weeks; 2027-01-03 is a Sunday, 2027-01-04 a Monday), a waiting order
// and a correction.
const std::vector<std::string> HISTORY_LINES = {
    line("2026-12-28T09:00:00+03:00", HistoryAction::ENTERED, TableId::CLIENTS, 2, "pipe", "anna",
         {cp("Белова")}),
    order_line("2026-12-28T10:00:00+03:00", HistoryAction::ORDERED_SERVED, 2, 1, 1, 2),
    order_line("2026-12-31T23:30:00+03:00", HistoryAction::ORDERED_SERVED, 3, 1, 2, 3),
    order_line("2027-01-01T00:10:00+03:00", HistoryAction::ORDERED_WAITING, 4, 2, 1, 0),
    order_line("2027-01-03T12:00:00+03:00", HistoryAction::SERVED, 4, 2, 1, 4, "/dev/pts/2",
               "boris"),
    order_line("2027-01-04T08:00:00+03:00", HistoryAction::ORDERED_SERVED, 5, 9, 2, 5),
    line("2027-01-04T09:00:00-05:00", HistoryAction::CORRECTED, TableId::CLIENTS, 1, "pipe",
         "root", {"fio", cp("Орлоф"), cp("Орлов")}),
    order_line("2027-01-04T23:59:59+03:00", HistoryAction::ORDERED_SERVED, 6, 1, 7, 6),
};

std::string history_text(const std::vector<std::string>& lines) {
  std::string text = std::string(HISTORY_HEADER) + "\n";
  for (const std::string& l : lines) text += l;
  return text;
}

// Writes the whole file anew, so a second call within a test leaves nothing of the first call's
// lines.
void write_history(const std::vector<std::string>& lines = HISTORY_LINES) {
  write_file("db/history", history_text(lines));
}

// Follows the title of a report with no period, hence the space in front. The 1 comes from the
// tables: six specimens have a client, five of them are sold by history lines, and specimen 1 is
// left over.
const std::string ALL_TIME_FROM = " за всё время истории.\nИстория ведётся с 2026-12-28.\n"
                                  "Продано до начала истории: 1.\n\n";

// A sale is a line ordered-served or served; the waiting line is none, so order 4 counts once, on
// 2027-01-03 when it was served and not on 2027-01-01 when it was taken. By week the sales of 28
// December, 31 December and 3 January fall in 2026-W53 and the two of 4 January in 2027-W01, which
// gives 3 and 2.
TEST(Sales, EachWayOfCountingAndPeriodGivesItsTable) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The name column is as wide as its widest cell, here «(нет в таблице)» with 15 letters, plus a
  // gap of two: 9 + 8 = 17 for «Вид рыбки» and 6 + 11 = 17 for «Клиент». Where the period leaves
  // just «Орлов», the heading is the widest cell and the gap after it shrinks to 2.
  const std::string species_head = "Номер  Вид рыбки" + spaces(8) + "Продано\n";
  const std::string client_head = "Номер  Клиент" + spaces(11) + "Продано\n";
  // The same two sentences for a report with a period. The sales before the history do not depend
  // on the period: the count stays 1 even for a period from 2027-02-01, which has no sales.
  const std::string from_28 = "История ведётся с 2026-12-28.\nПродано до начала истории: 1.\n\n";
  // The CSV cases have neither the sentences nor the total, so each row after the heading is data.
  // A removed species keeps its id with an empty name there, and the semicolon form opens with the
  // UTF-8 byte order mark. A period cuts sales, not weeks: from 2027-01-01 the week 2026-W53 is
  // still listed, with the one sale of 3 January.
  const Case cases[] = {
      {{"--sales"},
       "Продажи рыбок по дням" + ALL_TIME_FROM + "День" + spaces(8) + "Продано\n" +
           "2026-12-28" + spaces(8) + "1\n2026-12-31" + spaces(8) + "1\n2027-01-03" + spaces(8) +
           "1\n2027-01-04" + spaces(8) + "2\nИтого" + spaces(13) + "5\n"},
      {{"--sales", "--by", "week"},
       "Продажи рыбок по неделям" + ALL_TIME_FROM + "Неделя" + spaces(4) + "Продано\n" +
           "2026-W53" + spaces(8) + "3\n2027-W01" + spaces(8) + "2\nИтого" + spaces(11) + "5\n"},
      {{"--sales", "--by=month"},
       "Продажи рыбок по месяцам" + ALL_TIME_FROM + "Месяц" + spaces(4) + "Продано\n" +
           "2026-12" + spaces(8) + "2\n2027-01" + spaces(8) + "3\nИтого" + spaces(10) + "5\n"},
      // By count, then name; a species no longer in the table by its id, last.
      {{"--sales", "--by", "species"},
       "Продажи рыбок по видам" + ALL_TIME_FROM + species_head + "    1  Гуппи" + spaces(18) +
           "3\n    2  Меченосец" + spaces(14) + "1\n    9  (нет в таблице)" + spaces(8) +
           "1\nИтого" + spaces(25) + "5\n"},
      {{"--sales", "--by", "client"},
       "Продажи рыбок по клиентам" + ALL_TIME_FROM + client_head + "    2  Белова" + spaces(17) +
           "2\n    1  Орлов" + spaces(18) + "2\n    7  (нет в таблице)" + spaces(8) +
           "1\nИтого" + spaces(25) + "5\n"},
      // Both ends included; the date is the local one the line writes
      // (23:30 on the 31st stays in December, whatever its offset).
      {{"--sales", "--from", "2026-12-31", "--to", "2027-01-03"},
       "Продажи рыбок по дням с 2026-12-31 по 2027-01-03.\n" + from_28 + "День" + spaces(8) +
           "Продано\n2026-12-31" + spaces(8) + "1\n2027-01-03" + spaces(8) + "1\nИтого" +
           spaces(13) + "2\n"},
      {{"--sales", "--by", "month", "--from", "2027-01-04"},
       "Продажи рыбок по месяцам с 2027-01-04.\n" + from_28 + "Месяц" + spaces(4) +
           "Продано\n2027-01" + spaces(8) + "2\nИтого" + spaces(10) + "2\n"},
      {{"--sales", "--by", "client", "--to", "2026-12-30"},
       "Продажи рыбок по клиентам по 2026-12-30.\n" + from_28 + "Номер  Клиент  Продано\n" +
           "    1  Орлов" + spaces(9) + "1\nИтого" + spaces(16) + "1\n"},
      {{"--sales", "--from", "2027-02-01"},
       "Продажи рыбок по дням с 2027-02-01.\n" + from_28 + "Продаж за этот период нет.\n"},
      {{"--sales", "--by", "species", "--csv", "comma"},
       "fish_id,name,sold\r\n1,Гуппи,3\r\n2,Меченосец,1\r\n9,,1\r\n"},
      {{"--sales", "--by", "week", "--csv=semicolon", "--from", "2027-01-01"},
       "\xEF\xBB\xBFweek;sold\r\n2026-W53;1\r\n2027-W01;2\r\n"},
  };
  TempFolder folder;
  write_shop();
  write_history();
  // Taken after the fixtures are written and compared once after all the cases, so a report that
  // changes the folder's stamps fails the test, though not under the name of its case.
  const auto before = folder_stamps("db");
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    RunResult r = run_binary_with(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(folder_stamps("db"), before);
}

// The names give way to a narrow screen; the numbers never do.
TEST(Sales, LongNamesAreCutToTheScreensWidth) {
  TempFolder folder;
  const std::string long_name(60, 'x');
  write_db({"1\n1\nA\n2\n", FEED_FILE, "1\n1\n" + long_name + "\n1\n2\n", "1\n1\n1\n1\n5\n5\n1\n",
            "1\n1\nC\n", "1\n1\n1\n1\n1\n"});
  write_history({order_line("2027-01-04T08:00:00+03:00", HistoryAction::ORDERED_SERVED, 1, 1, 1,
                            1)});
  // Forty columns are too few for the name of 60 letters, eighty are enough, so both the cut and
  // the uncut table are covered.
  for (size_t width : {40u, 80u}) {
    SCOPED_TRACE(width);
    std::string out, err;
    // The report runs inside the test and not through the binary, because the width is set
    // directly in the query.
    Console c = string_console("", &out, &err);
    SalesQuery q;
    q.by = SalesBy::SPECIES;
    q.width = width;
    EXPECT_EQ(run_sales(c, "db", q), 0);
    // Must come before out is read, so that nothing still held by the console is missing from the
    // comparison.
    flush(c);
    // The number with its gap takes 7 columns, the gap after the name 2 and «Продано» 7, 16 in
    // all. At 40 that leaves 24 for the name: 21 letters and three dots. At 80 the whole name
    // fits, as 16 + 60 = 76.
    const std::string name = width == 40 ? std::string(21, 'x') + "..." : long_name;
    EXPECT_EQ(out, "Продажи рыбок по видам за всё время истории.\nИстория ведётся с 2027-01-04.\n"
                   "Продано до начала истории: 0.\n\nНомер  Вид рыбки" +
                       spaces(name.size() - 9 + 2) + "Продано\n    1  " + name + spaces(8) +
                       "1\nИтого" + spaces(name.size() + 2 + 8) + "1\n");
    // The table, after the sentences above it.
    size_t column = 0;
    // Counts characters and not bytes: a UTF-8 continuation byte has the top bits 10 and is passed
    // over, so a Cyrillic letter is one column. The sentences above the table are left out because
    // they are not held to the width; the title alone is 44 characters.
    for (char ch : out.substr(out.find("\n\n") + 2)) {
      if (ch == '\n') {
        column = 0;
      } else if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) {
        // The column is raised before it is compared, so a row of exactly the full width passes
        // and one character more fails.
        EXPECT_LE(++column, width);
      }
    }
    EXPECT_EQ(err, "");
  }
}

// The sales before the history are found by id however far apart the ids
// lie (a hand-edited table), and a sale of a specimen no longer there counts
// in its period but not against the table.
TEST(Sales, SalesBeforeTheHistoryAreCountedWhateverTheIds) {
  TempFolder folder;
  // Specimens 2000000000 and 7 are with client 1, and 8 is unsold.
  write_db({"1\n1\nA\n2\n", FEED_FILE, FISH_FILE,
            "3\n2000000000\n1\n1\n5\n5\n1\n7\n1\n1\n5\n5\n1\n8\n1\n1\n5\n5\n0\n", "1\n1\nC\n",
            "1\n1\n1\n1\n2000000000\n"});
  // Sells specimen 2000000000 and specimen 9, which the table does not have. Taking the two sales
  // from the two sold specimens would give 0 before the history; matching by id leaves specimen 7,
  // so the answer is 1, while the month still counts both sales.
  write_history({order_line("2027-01-04T08:00:00+03:00", HistoryAction::ORDERED_SERVED, 1, 1, 1,
                            2000000000),
                 order_line("2027-01-04T09:00:00+03:00", HistoryAction::ORDERED_SERVED, 2, 1, 1, 9)});
  RunResult r = run_binary_with({"--sales", "--by", "month"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Продажи рыбок по месяцам за всё время истории.\nИстория ведётся с 2027-01-04.\n"
                   "Продано до начала истории: 1.\n\nМесяц    Продано\n2027-01" + spaces(8) +
                       "2\nИтого" + spaces(10) + "2\n");
}

// The expected sentences are named l1 to l8 in file order, so each case is the subsequence its
// filter should let through, in the same order. A filter that matches nothing gives a sentence and
// status 0, not an error.
TEST(History, ShowsEveryLineATableOrARecordInWords) {
  const std::string l1 =
      "2026-12-28 09:00:00 +03:00  Клиент 2: запись добавлена; fio «Белова» (pipe, anna)\n";
  const std::string l2 = "2026-12-28 10:00:00 +03:00  Заказ 2: заказ принят и выполнен; вид "
                         "рыбки 1, клиент 1, рыбка 2 (pipe, anna)\n";
  const std::string l3 = "2026-12-31 23:30:00 +03:00  Заказ 3: заказ принят и выполнен; вид "
                         "рыбки 1, клиент 2, рыбка 3 (pipe, anna)\n";
  // The line holds specimen 0, which means none yet, so the sentence stops at the client and names
  // no «рыбка 0».
  const std::string l4 = "2027-01-01 00:10:00 +03:00  Заказ 4: заказ принят и ждёт рыбку; вид "
                         "рыбки 2, клиент 1 (pipe, anna)\n";
  const std::string l5 = "2027-01-03 12:00:00 +03:00  Заказ 4: ждавший заказ выполнен; вид рыбки "
                         "2, клиент 1, рыбка 4 (/dev/pts/2, boris)\n";
  const std::string l6 = "2027-01-04 08:00:00 +03:00  Заказ 5: заказ принят и выполнен; вид "
                         "рыбки 9, клиент 2, рыбка 5 (pipe, anna)\n";
  // Keeps the offset of the line itself, -05:00, and does not convert the time to the zone of the
  // other lines.
  const std::string l7 = "2027-01-04 09:00:00 -05:00  Клиент 1: запись исправлена (--edit); fio: "
                         "«Орлоф» → «Орлов» (pipe, root)\n";
  const std::string l8 = "2027-01-04 23:59:59 +03:00  Заказ 6: заказ принят и выполнен; вид "
                         "рыбки 1, клиент 7, рыбка 6 (pipe, anna)\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--history"}, l1 + l2 + l3 + l4 + l5 + l6 + l7 + l8},
      {{"--history", "order"}, l2 + l3 + l4 + l5 + l6 + l8},
      {{"--history", "order", "4"}, l4 + l5},
      {{"--history", "client", "1"}, l7},
      {{"--history", "fish"}, "В истории нет строк об этом.\n"},
      {{"--history", "order", "3"}, l3},
  };
  TempFolder folder;
  write_shop();
  write_history();
  for (const Case& c : cases) {
    // The size checks keep the trace from reading past the end of the shorter argument lists.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : "") : "");
    RunResult r = run_binary_with(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  // A correction's texts and numbers, and the fields of a record entered.
  write_history({line("2027-01-05T10:00:00+03:00", HistoryAction::CORRECTED, TableId::FISHES, 2,
                      "pipe", "root", {"name", "A\tB", cp("Меч"), "type", "1", "2"}),
                 line("2027-01-05T10:01:00+03:00", HistoryAction::IMPORTED, TableId::AQUARIUMS, 4,
                      "pipe", "root", {"Z", "2"})});
  // The tab inside "A\tB" must come back as part of one value although tabs separate the fields of
  // a line; on the screen it is shown as a question mark. Texts stand in quotes, numbers such as
  // the type do not.
  RunResult r = run_binary_with({"--history"});
  EXPECT_EQ(r.out,
            "2027-01-05 10:00:00 +03:00  Вид рыбки 2: запись исправлена (--edit); name: «A?B» → "
            "«Меч», type: 1 → 2 (pipe, root)\n"
            "2027-01-05 10:01:00 +03:00  Аквариум 4: запись загружена (--import); name «Z», type 2 "
            "(pipe, root)\n");
}

// With no history file there are no sales to match, so all six specimens that have a client count
// as sold before it. The absence is an ordinary state: status 0 and nothing on standard error.
TEST(History, AShopWithoutHistorySaysSoAndCountsTheSalesBeforeIt) {
  TempFolder folder;
  write_shop();
  RunResult r = run_binary_with({"--sales", "--by", "month"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Продажи рыбок по месяцам за всё время истории.\n"
            "Истории ещё нет: она ведётся с первого изменения таблиц.\n"
            "Продано до начала истории: 6.\n\nПродаж за этот период нет.\n");
  EXPECT_EQ(r.err, "");
  r = run_binary_with({"--history"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Истории ещё нет: она ведётся с первого изменения таблиц.\n");
  // --check says nothing of a history that is not there.
  r = run_binary_with({"--check"});
  EXPECT_EQ(r.out.find("history"), std::string::npos) << r.out;
  // The three runs above read and must not create the file, not even with a header alone.
  EXPECT_EQ(file("db/history"), "<missing>");
}

// A damaged line is said on standard error with its number and why, never
// on standard output, and skipped; the rest is counted, and the status says
// that something was skipped.
TEST(History, DamagedLinesAreReportedWithTheirNumbersAndSkipped) {
  const std::string served = HISTORY_LINES[1];  // a sale on 2026-12-28
  const std::string later = HISTORY_LINES[2];   // a sale on 2026-12-31
  // Cut this way the line ends in a tab and an empty specimen field. The expected message still
  // speaks of the missing line end and not of a bad number, so the tear has to be recognised
  // before the fields are judged.
  std::string torn = later;
  torn.pop_back();
  torn.pop_back();  // the line end and the last digit of the specimen
  struct Case {
    const char* what;
    std::string text;
    std::string err;  // after "Ошибка в файле db/history, строка "
    int sold;
  };
  const Case cases[] = {
      {"a field that is no number",
       std::string(HISTORY_HEADER) + "\n" + served +
           "2026-12-29T10:00:00+03:00\tordered-served\torder\t9\tpipe\tanna\t1\tx\t3\n" + later,
       "3: поле client_id не число; строка пропущена\n", 2},
      {"a torn last line", std::string(HISTORY_HEADER) + "\n" + served + torn,
       "3: последняя строка оборвана (нет конца строки): запись в историю была прервана; строка "
       "пропущена\n",
       1},
      {"a wrong header", "fishshop history 2\n" + served + later,
       "1: первая строка должна быть заголовком «fishshop history 1»; строка пропущена\n", 2},
      {"an unknown action and an empty line",
       std::string(HISTORY_HEADER) + "\n" + served +
           "2026-12-29T10:00:00+03:00\tsold\torder\t9\tpipe\tanna\t1\t1\t3\n\n" + later,
       "3: неизвестное действие; строка пропущена\nОшибка в файле db/history, строка 4: пустая "
       "строка; строка пропущена\n",
       2},
      {"a line longer than any the program writes",
       std::string(HISTORY_HEADER) + "\n" + std::string(70000, 'x') + "\n" + served + later,
       "2: строка длиннее 65536 байт: программа таких не пишет; строка пропущена\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_shop();
    write_file("db/history", c.text);
    // CSV keeps the expected output to a heading and one row, and shows that the messages do not
    // get mixed into the data.
    RunResult r = run_binary_with({"--sales", "--by", "month", "--csv", "comma"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "month,sold\r\n2026-12," + std::to_string(c.sold) + "\r\n");
    EXPECT_EQ(r.err, "Ошибка в файле db/history, строка " + c.err);
    // Asks for one order, yet the damage is reported in full, also on lines that have nothing to
    // do with that order: a damaged line cannot be relied on to say which record it is about.
    r = run_binary_with({"--history", "order", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ошибка в файле db/history, строка " + c.err);
    EXPECT_EQ(file("db/history"), c.text) << "the reports never touch the file";
  }
}

TEST(History, CheckReportsABadLineAsAProblemAndAGoneRecordAsANote) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  const std::string counts =
      "db/aquarium: 2 записи\ndb/feed: 1 запись\ndb/fish: 2 записи\ndb/speciment: 2 записи\n"
      "db/client: 1 запись\ndb/order: 1 запись\n";
  // Client 1 is there; client 5 was entered and is gone without a line
  // that removed it (its file put back from .old, say); order 9 was
  // removed by an edit, and client 6 took the id 7 by a correction.
  write_history({
      line("2027-01-02T10:00:00+03:00", HistoryAction::ENTERED, TableId::CLIENTS, 1, "pipe", "a",
           {"C"}),
      line("2027-01-02T10:01:00+03:00", HistoryAction::ENTERED, TableId::CLIENTS, 5, "pipe", "a",
           {"E"}),
      order_line("2027-01-02T10:02:00+03:00", HistoryAction::ORDERED_WAITING, 9, 1, 1, 0),
      line("2027-01-02T10:03:00+03:00", HistoryAction::REMOVED, TableId::ORDERS, 9, "pipe", "a",
           {"1", "1", "0"}),
      line("2027-01-02T10:04:00+03:00", HistoryAction::ENTERED, TableId::CLIENTS, 6, "pipe", "a",
           {"F"}),
      line("2027-01-02T10:05:00+03:00", HistoryAction::CORRECTED, TableId::CLIENTS, 6, "pipe",
           "a", {"id", "6", "7"}),
  });
  RunResult r = run_binary_with({"--check"});
  EXPECT_EQ(r.status, 0);
  // The ending shared by both notes. A note leaves the status at 0 and the count of problems
  // alone.
  const std::string note_tail =
      " нет, а история не говорит о её удалении (так бывает после возврата файла .old); это не "
      "проблема\n";
  EXPECT_EQ(r.out, counts + "db/history: 6 строк\n"
                            "Заметка: db/history, строка 3: записи 5 таблицы client" + note_tail +
                       "Заметка: db/history, строка 7: записи 7 таблицы client" + note_tail +
                       "Итог: проблем не найдено.\n");

  write_file("db/history", file("db/history") +
                               "2027-01-02T10:06:00+03:00\tentered\tnowhere\t1\tpipe\ta\tC\n");
  r = run_binary_with({"--check"});
  // One real problem is enough for status 1. The two notes are still printed and the final count
  // stays at 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, counts + "db/history: 7 строк\n"
                            "Ошибка в файле db/history, строка 8: неизвестная таблица\n"
                            "Заметка: db/history, строка 3: записи 5 таблицы client" + note_tail +
                       "Заметка: db/history, строка 7: записи 7 таблицы client" + note_tail +
                       "Итог: найдено проблем: 1.\n");
}

// The details column holds a line's values joined by tabs: order 4 gives 2, 1, 4 for species,
// client and specimen, and a correction gives field, old value, new value. The text "a,b" makes
// quotes necessary with commas, and "=1+1" is expected to come out unchanged.
TEST(History, ExportWritesItAsCsvAndBackupCopiesIt) {
  TempFolder folder;
  write_shop();
  write_history({HISTORY_LINES[0], HISTORY_LINES[4],
                 line("2027-01-04T09:00:00-05:00", HistoryAction::CORRECTED, TableId::CLIENTS, 1,
                      "pipe", "root", {"fio", "a,b", "=1+1"})});
  RunResult r = run_binary_with({"--export", "history"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "when,what,table,id,counter,user,details\r\n"
            "2026-12-28T09:00:00+03:00,entered,client,2,pipe,anna,Белова\r\n"
            "2027-01-03T12:00:00+03:00,served,order,4,/dev/pts/2,boris,2\t1\t4\r\n"
            "2027-01-04T09:00:00-05:00,corrected,client,1,pipe,root,\"fio\ta,b\t=1+1\"\r\n");
  EXPECT_EQ(r.err, "");
  r = run_binary_with({"--export", "history", "--csv", "semicolon"});
  // Three bytes are the whole UTF-8 byte order mark. The comma form above is compared from its
  // first byte and has none.
  EXPECT_EQ(r.out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(r.out.find(";corrected;client;1;pipe;root;\"fio\ta,b\t=1+1\"\r\n"), std::string::npos)
      << r.out;

  // Read before the backup, so the copy is compared with what the file held beforehand.
  const std::string history = file("db/history");
  r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("copy/history"), history);
  EXPECT_EQ(file("copy/client"), file("db/client"));
}

// A wrong command line ends with status 2, apart from the 1 used for damaged lines and found
// problems, and leaves standard output empty.
TEST(History, BadOptionsAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // after "fishshop: "
  };
  // The ids are 32-bit signed, so 2147483648, one above the largest, is refused like 0 and not
  // wrapped to a negative number. The word history is no table name for --history, and --edit
  // refuses it in the second place as well as the first.
  const Case cases[] = {
      {{"--sales", "--from", "2026-02-30"},
       "у параметра --from дата «2026-02-30» не вида ГГГГ-ММ-ДД или такого дня нет"},
      {{"--sales", "--to", "2026-1-5"},
       "у параметра --to дата «2026-1-5» не вида ГГГГ-ММ-ДД или такого дня нет"},
      {{"--sales", "--to", "2026-01-05T10:00"},
       "у параметра --to дата «2026-01-05T10:00» не вида ГГГГ-ММ-ДД или такого дня нет"},
      {{"--sales", "--from", "2027-01-02", "--to", "2027-01-01"},
       "дата --from 2027-01-02 позже даты --to 2027-01-01"},
      {{"--sales", "--by", "year"},
       "неизвестный способ счёта --by \"year\" (способы: day, week, month, species, client)"},
      {{"--by", "day"}, "параметр --by указывается только вместе с --sales"},
      {{"--check", "--from", "2027-01-01"}, "параметр --from указывается только вместе с --sales"},
      {{"--history", "--to", "2027-01-01"}, "параметр --to указывается только вместе с --sales"},
      {{"--sales", "--history"}, "параметры --sales и --history нельзя указывать вместе"},
      {{"--sales", "client"}, "лишнее слово в командной строке: \"client\""},
      {{"--history", "fishes"},
       "неизвестная таблица \"fishes\" (таблицы: aquarium, feed, fish, speciment, client, order)"},
      {{"--history", "history"},
       "неизвестная таблица \"history\" (таблицы: aquarium, feed, fish, speciment, client, order)"},
      {{"--history", "order", "x3"},
       "номер записи для --history должен быть целым числом больше 0, а не «x3»"},
      {{"--history", "order", "0"},
       "номер записи для --history должен быть целым числом больше 0, а не «0»"},
      {{"--history", "order", "2147483648"},
       "номер записи для --history должен быть целым числом больше 0, а не «2147483648»"},
      {{"--history", "order", "3", "4"}, "лишнее слово в командной строке: \"4\""},
      {{"--history", "--csv", "comma"},
       "параметр --csv указывается только вместе с --export, --import или --sales"},
      {{"--edit", "history"},
       "history - история изменений магазина, а не таблица: --edit её не принимает (прочитать её "
       "можно через --history или --export history)"},
      {{"--edit", "client", "history"},
       "history - история изменений магазина, а не таблица: --edit её не принимает (прочитать её "
       "можно через --history или --export history)"},
      {{"--import", "history", "h.csv"},
       "history - история изменений магазина, а не таблица: --import её не принимает (прочитать "
       "её можно через --history или --export history)"},
  };
  TempFolder folder;
  write_shop();
  write_history();
  const auto before = folder_stamps("db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r = run_binary_with(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fishshop: " + c.err + "\nПодробнее: fishshop --help\n");
  }
  // Even the refused --edit and --import must leave the folder's stamps as they were.
  EXPECT_EQ(folder_stamps("db"), before);
}

}  // namespace

namespace {

// A clock set back (or a counter in a zone far west) writes a line dated
// before those above it: the history counts from its earliest date.
TEST(Sales, TheHistoryCountsFromItsEarliestDateWhereverItsLineStands) {
  TempFolder folder;
  write_shop();
  // A copy, because the shared lines are constant and other tests compare against them.
  std::vector<std::string> lines = HISTORY_LINES;
  // Stands last in the file with the earliest date, so taking the start from the first line would
  // give 2026-12-28. It is a client's entry and no sale, so the start moves to 2026-12-20 while
  // the months stay at 2 and 3.
  lines.push_back(line("2026-12-20T08:00:00-10:00", HistoryAction::ENTERED, TableId::CLIENTS, 1,
                       "pipe", "anna", {cp("Орлов")}));
  write_history(lines);
  std::string out, err;
  Console c = string_console("", &out, &err);
  SalesQuery q;
  q.by = SalesBy::MONTH;
  EXPECT_EQ(run_sales(c, "db", q), 0);
  flush(c);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "Продажи рыбок по месяцам за всё время истории.\nИстория ведётся с 2026-12-20.\n"
                 "Продано до начала истории: 1.\n\nМесяц" + spaces(4) + "Продано\n2026-12" +
                     spaces(8) + "2\n2027-01" + spaces(8) + "3\nИтого" + spaces(10) + "5\n");
}

}  // namespace
