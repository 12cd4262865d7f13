// The aquarium stock report (main menu key 3) and the TOP10 (key 4), run
// through the menu loop over a string console, and the TOP10 ranking against
// the plain exchange sort it must agree with.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/menus/reports.h"
#include "storage/records.h"
#include "tests/test_support.h"

namespace {

// Reports read the tables and nothing else: neither memory nor files change.
struct ReportCase {
  const char* name;
  std::string typed;    // the id typed after key 3
  std::string printed;  // after the aquarium listing
};

TEST(StockReport, ListsTheUnsoldFishOfAnExistingAquariumOnly) {
  TempFolder folder;
  // Aquarium 1 holds two unsold fish and a sold one, aquarium 2 nothing,
  // aquarium 3 only a sold fish; specimen 5 names an aquarium that does not exist.
  write_db(cp(lines({"3", "1", "Риф", "2", "2", "Пустой", "0", "3", "Продано", "2"})),
           cp(lines({"1", "1", "Мотыль"})), cp(lines({"1", "1", "Гуппи", "1", "2"})),
           lines({"5", "1", "1", "1", "4", "3", "0", "2", "1", "3", "5", "3", "1", "3", "1", "1", "6", "4", "1", "4",
                  "1", "1", "7", "5", "0", "5", "1", "9", "8", "6", "0"}),
           cp(lines({"1", "1", "Иванов И.И."})), lines({"2", "1", "1", "1", "2", "2", "1", "1", "3"}));
  clear_all_tables();
  load_db();
  const std::map<std::string, std::string> before = on_disk();
  const std::string aquarium_list =
      AQUARIUM_HEADER + "1\tРиф\t2\n2\tПустой\t0\n3\tПродано\t2\n";

  const ReportCase cases[] = {
      {"unsold fish in table order", "1\n", SPECIMEN_HEADER + "1\t1\t1\t4\t3\t0\n4\t1\t1\t7\t5\t0\n"},
      {"an aquarium without fish", "2\n", SPECIMEN_HEADER},
      {"an aquarium whose fish are all sold", "3\n", SPECIMEN_HEADER},
      {"an aquarium that does not exist, though a fish names it", "9\n", ""},
      {"aquarium 0", "0\n", ""},
      {"letters instead of a number", "Риф\n", ""},
      {"a negative id", "-1\n", ""},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_menu_on("3" + c.typed + "0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MAIN_MENU + aquarium_list + c.printed + MAIN_MENU);
    EXPECT_EQ(on_disk(), before);
    EXPECT_EQ(specimens.count(), 5);
  }
}

// A fish table of the given names with ids 1, 2, ... (one feed, all peaceful).
std::string fish_file(const std::vector<std::string>& names) {
  std::vector<std::string> parts = {std::to_string(names.size())};
  for (size_t i = 0; i < names.size(); ++i)
    for (const std::string& p : {std::to_string(i + 1), names[i], std::string("1"), std::string("2")})
      parts.push_back(p);
  return cp(lines(parts));
}

// An order table: one order per entry, for that fish id, by client 1; every
// other one executed (with a made-up specimen id), since both kinds count.
std::string order_file(const std::vector<int>& fish_ids) {
  std::vector<std::string> parts = {std::to_string(fish_ids.size())};
  for (size_t i = 0; i < fish_ids.size(); ++i)
    for (const std::string& p : {std::to_string(i + 1), std::to_string(fish_ids[i]), std::string("1"),
                                 std::to_string(i % 2 == 0 ? 0 : 50 + static_cast<int>(i))})
      parts.push_back(p);
  return lines(parts);
}

struct Top10Case {
  const char* name;
  std::vector<std::string> species;
  std::vector<int> ordered;  // fish id of each order
  std::string printed;
};

TEST(Top10Report, RanksSpeciesByOrdersKeepingTableOrderForEqualCounts) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("Вид " + std::to_string(i));
  const Top10Case cases[] = {
      {"no species, though there are orders", {}, {1, 2}, "\n"},
      {"three species and no orders", {"Гуппи", "Сом", "Скалярия"}, {},
       "\n1\tГуппи (0)\n2\tСом (0)\n3\tСкалярия (0)\n"},
      {"ties keep the fish-table order", {"Гуппи", "Сом", "Скалярия", "Неон"}, {2, 1, 4, 3, 4, 2},
       "\n1\tСом (2)\n2\tНеон (2)\n3\tГуппи (1)\n4\tСкалярия (1)\n"},
      {"twelve species give ten rows", twelve, {12, 11, 12, 5, 11, 12},
       "\n1\tВид 12 (3)\n2\tВид 11 (2)\n3\tВид 5 (1)\n4\tВид 1 (0)\n5\tВид 2 (0)\n6\tВид 3 (0)\n7\tВид 4 (0)\n"
       "8\tВид 6 (0)\n9\tВид 7 (0)\n10\tВид 8 (0)\n"},
      {"orders for a species that does not exist count nowhere", {"Гуппи", "Сом"}, {7, 2, 7, 0, -1, 7},
       "\n1\tСом (1)\n2\tГуппи (0)\n"},
  };
  for (const Top10Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_db("", cp(lines({"1", "1", "Мотыль"})), fish_file(c.species), "", cp(lines({"1", "1", "Иванов И.И."})),
             order_file(c.ordered));
    clear_all_tables();
    load_db();
    const std::map<std::string, std::string> before = on_disk();

    RunResult r = run_menu_on("40");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MAIN_MENU + c.printed + MAIN_MENU);
    EXPECT_EQ(on_disk(), before);
    EXPECT_EQ(orders.count(), static_cast<int32_t>(c.ordered.size()));
  }
}

// The ranking as the shop has always made it: a count per position, then n
// passes of neighbour swaps where the first has strictly fewer orders.
std::vector<TopEntry> exchange_sorted() {
  std::vector<TopEntry> rows;
  for (int32_t i = 0; i < fishes.count(); ++i) {
    TopEntry row{i, fishes.items[static_cast<size_t>(i)].id, 0};
    for (const Order& o : orders.items)
      if (o.fish_id == row.fish_id) ++row.order_count;
    rows.push_back(row);
  }
  for (size_t pass = 0; pass < rows.size(); ++pass)
    for (size_t j = 0; j + 1 < rows.size(); ++j)
      if (rows[j].order_count < rows[j + 1].order_count) std::swap(rows[j], rows[j + 1]);
  return rows;
}

TEST(Top10Report, RankingEqualsTheExchangeSortOnRandomTables) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    clear_all_tables();
    // Ids from a small range, so that some repeat, some are 0 (given fresh
    // ones) and many orders name no species; few distinct counts, many ties.
    int species = between(0, 40);
    for (int i = 0; i < species; ++i) {
      Fish f;
      f.id = between(-3, 30);
      fishes.add(f);
    }
    int ordered = between(0, 150);
    for (int i = 0; i < ordered; ++i) {
      Order o;
      o.fish_id = between(-3, 35);
      o.is_exicuted = between(0, 1) * between(1, 9);
      orders.add(o);
    }

    std::vector<TopEntry> expected = exchange_sorted();
    std::vector<TopEntry> got = rank_species();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t r = 0; r < got.size(); ++r) {
      SCOPED_TRACE("rank " + std::to_string(r + 1));
      EXPECT_EQ(got[r].index, expected[r].index);
      EXPECT_EQ(got[r].fish_id, expected[r].fish_id);
      EXPECT_EQ(got[r].order_count, expected[r].order_count);
    }
  }
  clear_all_tables();
}

}  // namespace
