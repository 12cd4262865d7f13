// The history's lines: written and read back, the times and weeks they are
// counted by, and the lines a reader must refuse.
#include "storage/text/history_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HistoryLine order_line() {
  HistoryLine line;
  line.when = {2027, 1, 3, 10, 15, 0, 180};
  line.what = HistoryAction::ORDERED_SERVED;
  line.table = TableId::ORDERS;
  line.id = 12;
  line.counter = "/dev/pts/3";
  line.user = "anna";
  Order o;
  o.id = 12;
  o.fish_id = 4;
  o.client_id = 7;
  o.is_exicuted = 31;
  line.values = record_values(o);
  return line;
}

TEST(HistoryText, LinesReadBackAsWritten) {
  HistoryLine order = order_line();
  EXPECT_EQ(history_line_text(order),
            "2027-01-03T10:15:00+03:00\tordered-served\torder\t12\t/dev/pts/3\tanna\t4\t7\t31\n");
  OrderParts parts;
  ASSERT_TRUE(order_parts(order, parts));
  EXPECT_EQ(parts.fish_id, 4);
  EXPECT_EQ(parts.client_id, 7);
  EXPECT_EQ(parts.specimen_id, 31);

  // A text with every byte an escape stands for, in code page 866.
  Client before, after;
  before.id = after.id = 5;
  std::strcpy(before.fio, "\x88\xa2\xa0\xad\xae\xa2 \\ tab\there");
  std::strcpy(after.fio, "new\x01line\nend");
  HistoryLine corrected;
  corrected.when = {2026, 12, 31, 23, 59, 59, -330};
  corrected.what = HistoryAction::CORRECTED;
  corrected.table = TableId::CLIENTS;
  corrected.id = 5;
  corrected.counter = "pipe";
  corrected.user = "1001";
  corrected.changes = record_changes(before, after);
  ASSERT_EQ(corrected.changes.size(), 1u);
  EXPECT_EQ(corrected.changes[0].field, "fio");

  for (const HistoryLine& line : {order, corrected}) {
    std::string text = history_line_text(line);
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    HistoryLine back;
    std::string reason;
    ASSERT_TRUE(parse_history_line(text, back, reason)) << reason << ": " << text;
    EXPECT_EQ(history_line_text(back), history_line_text(line));
    EXPECT_EQ(back.user, line.user);
  }
  std::string text = history_line_text(corrected);
  EXPECT_NE(text.find("-05:30\tcorrected\tclient\t5\tpipe\t1001\tfio\t"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\\\\ tab\\there\tnew\\x01line\\nend\n"), std::string::npos) << text;
}

TEST(HistoryText, DamagedLinesAreRefusedWithAReason) {
  const char* const bad[] = {
      "",
      "2027-01-03T10:15:00+03:00\tentered\tclient\t5\tpipe",                 // five fields
      "2027-01-03 10:15:00+03:00\tentered\tclient\t5\tpipe\tu\tX",          // no T
      "2027-02-29T10:15:00+03:00\tentered\tclient\t5\tpipe\tu\tX",          // not a leap year
      "2027-01-03T24:15:00+03:00\tentered\tclient\t5\tpipe\tu\tX",          // hour 24
      "2027-01-03T10:15:00+03:00\tbought\tclient\t5\tpipe\tu\tX",           // no such action
      "2027-01-03T10:15:00+03:00\tentered\tclients\t5\tpipe\tu\tX",         // no such table
      "2027-01-03T10:15:00+03:00\tentered\tclient\t5x\tpipe\tu\tX",         // id not a number
      "2027-01-03T10:15:00+03:00\tentered\tclient\t99999999999\tpipe\tu\tX",  // past int32
      "2027-01-03T10:15:00+03:00\tentered\tclient\t5\tpipe\tu",             // no fio
      "2027-01-03T10:15:00+03:00\tentered\tclient\t5\tpipe\tu\tX\tY",       // one too many
      "2027-01-03T10:15:00+03:00\tentered\tclient\t5\tpipe\tu\tbad\\q",     // no such escape
      "2027-01-03T10:15:00+03:00\tentered\tclient\t5\tpipe\tu\tend\\",      // a lone backslash
      "2027-01-03T10:15:00+03:00\tordered-waiting\torder\t5\tpipe\tu\t4\tseven\t0",
      "2027-01-03T10:15:00+03:00\tcorrected\tclient\t5\tpipe\tu",           // nothing changed
      "2027-01-03T10:15:00+03:00\tcorrected\tclient\t5\tpipe\tu\tfio\told",  // not a triple
      "2027-01-03T10:15:00+03:00\tcorrected\tclient\t5\tpipe\tu\tname\ta\tb",  // no such field
      "2027-01-03T10:15:00+03:00\tcorrected\torder\t5\tpipe\tu\tfish_id\t1\tx",
  };
  for (const char* text : bad) {
    HistoryLine line;
    std::string reason;
    EXPECT_FALSE(parse_history_line(text, line, reason)) << text;
    EXPECT_FALSE(reason.empty()) << text;
  }
}

TEST(HistoryText, LocalTimeCarriesTheOffsetOfItsMoment) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  // Offsets written as POSIX rules, so that no zone database is needed.
  setenv("TZ", "MSK-3", 1);
  tzset();
  EXPECT_EQ(format_time(local_time(1798968900)), "2027-01-03T12:35:00+03:00");
  setenv("TZ", "NST3:30", 1);
  tzset();
  EXPECT_EQ(format_time(local_time(1798968900)), "2027-01-03T06:05:00-03:30");
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(format_time(local_time(1798968900)), "2027-01-03T09:35:00+00:00");
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(HistoryText, IsoWeeksStartOnMondayAndBelongToTheYearOfTheirThursday) {
  struct Case {
    int y, m, d;
    int week_year, week;
  } const cases[] = {
      {2027, 1, 3, 2026, 53},   // a Sunday: the last week of 2026
      {2027, 1, 4, 2027, 1},    // the Monday after
      {2026, 12, 28, 2026, 53},
      {2024, 12, 30, 2025, 1},  // a Monday whose Thursday is in 2025
      {2021, 1, 1, 2020, 53},
      {2020, 6, 15, 2020, 25},
      {2000, 2, 29, 2000, 9},
  };
  for (const Case& c : cases) {
    int wy = 0, w = 0;
    iso_week(c.y, c.m, c.d, wy, w);
    EXPECT_EQ(wy, c.week_year) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w, c.week) << c.y << "-" << c.m << "-" << c.d;
  }
  EXPECT_EQ(day_number(1970, 1, 1), 0);
  EXPECT_EQ(day_number(2027, 1, 3) - day_number(2026, 12, 3), 31);
}

}  // namespace
