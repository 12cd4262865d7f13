// The orders that wait for a fish, through the real binary and pipes:
// --waiting lists them, --fill serves one, --cancel removes one, and a fill
// beside a copy running the menus never gives one fish twice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/binary_session.h"
#include "tests/screen_texts.h"
#include "tests/test_support.h"

namespace {

// Aquarium 1 "A" of peaceful fish; the guppy; specimen 1 sold to Петров by
// order 1, specimen 2 unsold; orders 2 (Иванов) and 3 (Петров) wait for the
// guppy.
void write_waiting_shop() {
  write_db("1\n1\nA\n2\n", FEED_FILE, FISH_FILE, "2\n1\n1\n1\n5\n3\n2\n2\n1\n1\n6\n4\n0\n",
           "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n",
           "3\n1\n1\n2\n1\n2\n1\n1\n0\n3\n1\n2\n0\n");
}

const std::string SPECIMENS_BEFORE = "2\n1\n1\n1\n5\n3\n2\n2\n1\n1\n6\n4\n0\n";
const std::string ORDERS_BEFORE = "3\n1\n1\n2\n1\n2\n1\n1\n0\n3\n1\n2\n0\n";

TEST(Waiting, ListsTheWaitingOrdersOldestFirstWithTheFishThatCouldServeThem) {
  TempFolder tmp;
  write_waiting_shop();
  RunResult r = run_binary_with({"--waiting"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Заказ 2: клиент 1 Иванов, вид 1 Гуппи; есть рыбка 2 в аквариуме 1 «A»\n"
            "Заказ 3: клиент 2 Петров, вид 1 Гуппи; есть рыбка 2 в аквариуме 1 «A»\n");
  EXPECT_EQ(r.err, "");

  // Served, the order leaves the list and the fish is no longer offered.
  r = run_binary_with({"--fill", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Заказ 3: клиенту Петров выдайте рыбку 2 (Гуппи, вес 6, длина 4) из аквариума 1 «A».\n");
  EXPECT_EQ(file("db/order"), "3\n1\n1\n2\n1\n2\n1\n1\n0\n3\n1\n2\n2\n");
  EXPECT_EQ(file("db/speciment"), "2\n1\n1\n1\n5\n3\n2\n2\n1\n1\n6\n4\n2\n");
  r = run_binary_with({"--waiting"});
  EXPECT_EQ(r.out, "Заказ 2: клиент 1 Иванов, вид 1 Гуппи; свободных рыбок нет\n");

  r = run_binary_with({"--cancel", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_binary_with({"--waiting"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Ждущих заказов нет.\n");
}

TEST(Waiting, FillAndCancelRefuseWhatTheyCannotDoAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string help = "Подробнее: fishshop --help\n";
  const Case cases[] = {
      {{"--fill", "x"}, 2, "fishshop: номер заказа для --fill должен быть целым числом больше 0, а не «x»\n" + help},
      {{"--fill", "0"}, 2, "fishshop: номер заказа для --fill должен быть целым числом больше 0, а не «0»\n" + help},
      {{"--cancel", "-2"}, 2, "fishshop: номер заказа для --cancel должен быть целым числом больше 0, а не «-2»\n" + help},
      {{"--cancel", "2147483648"}, 2, "fishshop: номер заказа для --cancel должен быть целым числом больше 0, а не «2147483648»\n" + help},
      {{"--fill", "99999999999999999999999"}, 2, "fishshop: номер заказа для --fill должен быть целым числом больше 0, а не «99999999999999999999999»\n" + help},
      {{"--fill", "2 "}, 2, "fishshop: номер заказа для --fill должен быть целым числом больше 0, а не «2 »\n" + help},
      {{"--fill"}, 2, "fishshop: у параметра --fill не указано значение\n" + help},
      {{"--fill", "9"}, 1, "fishshop: --fill: заказа 9 нет\n"},
      {{"--cancel", "9"}, 1, "fishshop: --cancel: заказа 9 нет\n"},
      {{"--fill", "1"}, 1, "fishshop: --fill: заказ 1 уже выполнен (рыбка 1)\n"},
      {{"--cancel", "1"}, 1, "fishshop: --cancel: заказ 1 уже выполнен (рыбка 1)\n"},
      {{"--fill", "2", "--cancel", "3"}, 2, "fishshop: параметры --fill и --cancel нельзя указывать вместе\n" + help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    TempFolder tmp;
    write_waiting_shop();
    const auto before = on_disk();
    RunResult r = run_binary_with(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(on_disk(), before);
  }
  {
    SCOPED_TRACE("no unsold fish of the species");
    TempFolder tmp;
    write_db("1\n1\nA\n2\n", FEED_FILE, FISH_FILE, "1\n1\n1\n1\n5\n3\n2\n",
             "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n", "2\n1\n1\n2\n1\n2\n1\n1\n0\n");
    const auto before = on_disk();
    RunResult r = run_binary_with({"--fill", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fishshop: --fill: для заказа 2 нет свободных рыбок вида 1\n");
    EXPECT_EQ(on_disk(), before);
  }
  {
    SCOPED_TRACE("a folder that is no shop is not made one");
    TempFolder tmp;
    RunResult r = run_binary_with({"--db", "none", "--fill", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(file("none/order"), "<missing>");
  }
}

TEST(Waiting, ACancelledOrdersIdIsNeverIssuedAgain) {
  TempFolder tmp;
  write_waiting_shop();
  RunResult r = run_binary_with({"--cancel", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Заказ 3 (клиент 2 Петров, вид 1 Гуппи) удалён; его номер больше не будет выдан.\n");
  EXPECT_EQ(file("db/order"), "2\n1\n1\n2\n1\n2\n1\n1\n0\n");
  EXPECT_EQ(file("db/kept_ids"), "order 3\n");
  EXPECT_EQ(file("db/speciment"), SPECIMENS_BEFORE);
  // The next order at the menus takes 4, and the fish, as an order does.
  r = run_binary("262\n1\n0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("db/order"), "3\n1\n1\n2\n1\n2\n1\n1\n0\n4\n1\n2\n2\n");
  // A cancelled order that was not the last keeps no id: none can come back.
  r = run_binary_with({"--cancel", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("db/order"), "2\n1\n1\n2\n1\n4\n1\n2\n2\n");
  RunResult check = run_binary_with({"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
}

// The last guppy, wanted at once by a new order at a counter and by a fill
// of a waiting order: it goes to exactly one of them, and the other waits.
// A second counter, idle meanwhile, lists the orders as the files hold them.
TEST(Waiting, AFillAndAnOrderRacingForTheLastFishGiveItToExactlyOne) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempFolder tmp;
    write_db("1\n1\nA\n2\n", FEED_FILE, FISH_FILE, "1\n1\n1\n1\n5\n3\n0\n",
             "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n", "1\n1\n1\n1\n0\n");
    BinarySession counter, idle;
    ASSERT_TRUE(counter.wait_for_tail(MAIN_MENU)) << counter.err();
    ASSERT_TRUE(idle.wait_for_tail(MAIN_MENU)) << idle.err();
    RunResult listed = run_binary_with({"--waiting"});
    EXPECT_EQ(listed.out, "Заказ 1: клиент 1 Иванов, вид 1 Гуппи; есть рыбка 1 в аквариуме 1 «A»\n");
    counter.send("262\n");
    ASSERT_TRUE(counter.wait_for_tail(ASK_FISH)) << counter.err();
    RunResult fill;
    std::thread filler([&fill] { fill = run_binary_with({"--fill", "1"}); });
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
    counter.send("1\n");
    filler.join();
    ASSERT_TRUE(counter.wait_for_tail(MAIN_MENU)) << counter.err();
    counter.send("0");
    EXPECT_EQ(counter.finish(), 0) << counter.err();
    const std::string orders = file("db/order");
    const size_t from = idle.out().size();
    idle.send("16");
    ASSERT_TRUE(idle.wait_for(ORDER_HEADER, from)) << idle.err();
    ASSERT_TRUE(idle.wait_for_tail(MAIN_MENU)) << idle.err();
    const std::string shown = idle.out().substr(from);
    idle.send("0");
    EXPECT_EQ(idle.finish(), 0) << idle.err();
    EXPECT_EQ(shown, TABLE_MENU + ORDER_HEADER +
                         (fill.status == 0 ? "1\t1\t1\t1\n2\t1\t2\t0\n" : "1\t1\t1\t0\n2\t1\t2\t1\n") +
                         MAIN_MENU);
    listed = run_binary_with({"--waiting"});
    EXPECT_EQ(listed.out, fill.status == 0
                              ? "Заказ 2: клиент 2 Петров, вид 1 Гуппи; свободных рыбок нет\n"
                              : "Заказ 1: клиент 1 Иванов, вид 1 Гуппи; свободных рыбок нет\n");
    if (fill.status == 0) {
      EXPECT_EQ(orders, "2\n1\n1\n1\n1\n2\n1\n2\n0\n");
      EXPECT_EQ(file("db/speciment"), "1\n1\n1\n1\n5\n3\n1\n");
    } else {
      EXPECT_EQ(fill.err, "fishshop: --fill: для заказа 1 нет свободных рыбок вида 1\n");
      EXPECT_EQ(orders, "2\n1\n1\n1\n0\n2\n1\n2\n1\n");
      EXPECT_EQ(file("db/speciment"), "1\n1\n1\n1\n5\n3\n2\n");
    }
  }
}

}  // namespace

namespace {

// The input ends at the offer after a new fish, or at the warning before an
// order takes one that others wait for: the run ends with status 1, as at
// any question left without an answer, the fish entered stays and no order
// is served or added.
TEST(Waiting, InputThatEndsAtTheOfferOrTheWarningEndsTheRunAndServesNothing) {
  struct Case {
    const char* what;
    std::string input;
    std::string specimens_after;
  };
  const Case cases[] = {
      {"the offer after a new guppy", "241\n1\n7\n5\n",
       "3\n1\n1\n1\n5\n3\n2\n2\n1\n1\n6\n4\n0\n3\n1\n1\n7\n5\n0\n"},
      {"the warning before an order takes the guppy", "261\n1\n", SPECIMENS_BEFORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_waiting_shop();
    load_db();
    RunResult r = run_menu_on_terminal(c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(file("db/speciment"), c.specimens_after);
    EXPECT_EQ(file("db/order"), ORDERS_BEFORE);
  }
}

}  // namespace
