/*
 * Checks which problems check_integrity finds in a loaded shop and how the program prints them at
 * its start. problems_in carries a set of table files through a temporary folder and load_db into
 * the global shop, then returns the messages. The table of cases replaces one or two files of a
 * consistent set, so that the expected list holds just what that change causes. The lists are
 * compared whole, so the wording and order of the messages count as well as their presence. The
 * last test runs the real binary instead, to see the list cut short and the menu still offered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/integrity.h"
#include "storage/records.h"
#include "tests/test_support.h"

namespace {

// The consistent shop, which the cases below break one file at a time.
const DbFiles& GOOD = CONSISTENT_DB;

// The folder must exist before write_db and last until load_db has read from it. The shop is
// global and stays filled after the return, while the messages come back by value and outlive the
// folder.
std::vector<std::string> problems_in(const DbFiles& db) {
  TempFolder folder;
  write_db(db);
  load_db();
  return check_integrity(shop);
}

// The ground the other cases stand on: a warning from GOOD itself would turn up in the lists they
// expect.
TEST(Integrity, ConsistentTablesGiveNoWarnings) {
  EXPECT_EQ(problems_in(GOOD), std::vector<std::string>{});
}

// One change can break two rules, and then both messages are expected. Specimen 2 sold to client 4
// is reported for the missing client and again because no order names it.
TEST(Integrity, EachKindOfBrokenReferenceIsNamed) {
  struct Case {
    const char* what;
    DbFiles db;
    std::vector<std::string> expected;
  };
  // Problems of orders come before those of sold specimens that no order names. Two cases store
  // specimens with their ids out of order, such as 2 before 1, to show that a lookup does not rely
  // on sorted rows: order 1 finds its fish there, and just the order naming the absent specimen 3
  // is reported. The last case repeats an id of two billion in a table of three rows, where ids
  // are far larger than the number of records.
  const Case cases[] = {
      {"fish eats a missing feed",
       {GOOD.aquarium, GOOD.feed, "2\n1\nP\n7\n1\n2\nN\n1\n2\n", GOOD.speciment, GOOD.client, GOOD.order},
       {"Вид рыбки 1: нет корма с номером 7"}},
      {"specimen of a missing species in a missing aquarium",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n9\n8\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Рыбка 2: нет вида рыбки с номером 9", "Рыбка 2: нет аквариума с номером 8"}},
      {"order of a missing species and a missing client",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "2\n1\n1\n1\n1\n2\n5\n6\n0\n"},
       {"Заказ 2: нет вида рыбки с номером 5", "Заказ 2: нет клиента с номером 6"}},
      {"specimen sold to a missing client",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n4\n", GOOD.client, GOOD.order},
       {"Рыбка 2 продана клиенту 4, которого нет в таблице клиентов",
        "Рыбка 2 продана клиенту 4, но ни один заказ ею не выполнен"}},
      {"order executed by a missing specimen",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "1\n1\n1\n1\n3\n"},
       {"Заказ 1 выполнен рыбкой 3, которой нет в таблице рыбок",
        "Рыбка 1 продана клиенту 1, но ни один заказ ею не выполнен"}},
      {"unsold predatory fish in a non-predatory aquarium",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n1\n2\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Аквариум 2 типа 2 содержит рыбку 2 вида 1 типа 1"}},
      {"ids repeated in a table",
       {GOOD.aquarium, "4\n1\nF\n1\nG\n3\nH\n1\nI\n", GOOD.fish, GOOD.speciment, GOOD.client, GOOD.order},
       {"В файле db/feed номер 1 встречается 3 раза"}},
      {"specimens out of order, orders executed by them",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n2\n2\n2\n5\n5\n0\n1\n1\n1\n5\n5\n1\n", GOOD.client,
        "2\n1\n1\n1\n1\n2\n1\n1\n3\n"},
       {"Заказ 2 выполнен рыбкой 3, которой нет в таблице рыбок"}},
      // Orders and sold specimens pair one to one, each order with a fish sold
      // to its client.
      {"order executed by a specimen that is unsold",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n0\n2\n2\n2\n5\n5\n0\n", GOOD.client, GOOD.order},
       {"Заказ 1 выполнен рыбкой 1, которая не продана"}},
      {"order executed by a specimen sold to another client",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n2\n2\n2\n2\n5\n5\n0\n", "2\n1\nC\n2\nD\n",
        GOOD.order},
       {"Заказ 1 клиента 1 выполнен рыбкой 1, которая продана клиенту 2"}},
      {"two orders executed by one specimen",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, "2\n1\n1\n1\n1\n2\n1\n1\n1\n"},
       {"Заказ 2 выполнен рыбкой 1, которой уже выполнен заказ 1"}},
      {"sold specimen that no order names",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "2\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n1\n", GOOD.client, GOOD.order},
       {"Рыбка 2 продана клиенту 1, но ни один заказ ею не выполнен"}},
      {"the pairing with specimen ids out of order: both kinds at once",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, "3\n9\n2\n2\n5\n5\n1\n1\n1\n1\n5\n5\n0\n4\n2\n2\n5\n5\n1\n",
        GOOD.client, "2\n1\n1\n1\n1\n2\n2\n1\n4\n"},
       {"Заказ 1 выполнен рыбкой 1, которая не продана", "Рыбка 9 продана клиенту 1, но ни один заказ ею не выполнен"}},
      {"repeated ids in a sparse table",
       {GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, "3\n1\nC\n2000000000\nD\n2000000000\nE\n", GOOD.order},
       {"В файле db/client номер 2000000000 встречается 2 раза"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(problems_in(c.db), c.expected);
  }
}

// Warnings do not keep the shop from opening: the exit status is 0 and the menu is shown. There
// are 26 problems here, 20 of them printed in full and the other 6 counted in one closing line.
TEST(Integrity, ManyProblemsAreCutToTwentyLinesAndTheShopStillStarts) {
  TempFolder folder;
  std::string orders = "25\n";
  // Each order names species 9, which does not exist, and client 1, who does, and is not executed,
  // so it adds exactly one problem.
  for (int i = 1; i <= 25; ++i) orders += std::to_string(i) + "\n9\n1\n0\n";
  write_db(GOOD.aquarium, GOOD.feed, GOOD.fish, GOOD.speciment, GOOD.client, orders);
  // The input "0" leaves the main menu, so the run ends by itself once the warnings are out.
  RunResult r = run_binary("0");
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (int i = 1; i <= 20; ++i)
    expected += "Предупреждение: Заказ " + std::to_string(i) + ": нет вида рыбки с номером 9\n";
  // The 21st to 25th orders, and specimen 1, sold by none of them.
  expected += "Предупреждение: и ещё предупреждений о таблицах: 6\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_NE(r.out.find("Введите номер пункта меню"), std::string::npos);
}

}  // namespace
