// A shop well past TABLE_CAPACITY (3,000 specimens and orders, 300 species
// and clients, 150 aquariums): loading, a specimen and an order entry with
// their saves, and both reports, each checked against what the shop's rules
// give on the data the test itself wrote.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/messages.h"
#include "storage/russian.h"
#include "storage/records.h"
#include "storage/text/table_text.h"
#include "test_support.h"

namespace {

constexpr int AQUARIUMS = 150;
constexpr int FEEDS = 20;
constexpr int SPECIES = 300;
constexpr int SPECIMENS = 3000;
constexpr int CLIENTS = 300;

struct FishRow {
  int id, feed_id, type;
  std::string name;  // UTF-8
};
struct SpecimenRow {
  int id, fish_id, aquarium_id, weigth, length, is_sold;
};
struct OrderRow {
  int id, fish_id, client_id, is_exicuted;
};

// The shop as the test means it, and the files that hold it. Aquariums
// 1, 4, 7... hold predatory fish, 2, 5, 8... non-predatory ones, 3, 6, 9...
// are empty and untyped. Odd species are predatory. Four specimens in five
// are sold, and every specimen of the last species; each sold specimen has
// its executed order, each unsold one stands for a waiting order.
struct Shop {
  std::vector<int> aquarium_type;  // [id - 1]
  std::vector<FishRow> fishes;
  std::vector<SpecimenRow> specimens;
  std::vector<OrderRow> orders;

  static std::string aquarium_name(int id) { return "Аквариум " + std::to_string(id) + " л"; }
  static std::string client_name(int id) { return "Клиентова Анна №" + std::to_string(id); }

  Shop() {
    for (int i = 1; i <= AQUARIUMS; ++i) aquarium_type.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 2);
    for (int i = 1; i <= SPECIES; ++i)
      fishes.push_back({i, 1 + i % FEEDS, i % 2 == 1 ? 1 : 2, "Рыба вида " + std::to_string(i)});
    for (int k = 1; k <= SPECIMENS; ++k) {
      int fish = 1 + (k * 7) % SPECIES;
      int aquarium = (fishes[fish - 1].type == 1 ? 1 : 2) + 3 * (k % 50);
      bool sold = k % 5 != 0 || fish == SPECIES;
      int client = 1 + (k * 13) % CLIENTS;
      specimens.push_back({k, fish, aquarium, 1 + k % 1000, 1 + k % 300, sold ? client : 0});
      orders.push_back({k, sold ? fish : 1 + k % SPECIES, client, sold ? k : 0});
    }
  }

  void write() const {
    std::string aquarium = std::to_string(AQUARIUMS) + "\n";
    for (int i = 1; i <= AQUARIUMS; ++i)
      aquarium += std::to_string(i) + "\n" + cp(aquarium_name(i)) + "\n" +
                  std::to_string(aquarium_type[i - 1]) + "\n";
    std::string feed = std::to_string(FEEDS) + "\n";
    for (int i = 1; i <= FEEDS; ++i) feed += std::to_string(i) + "\n" + cp("Корм №" + std::to_string(i)) + "\n";
    std::string fish = std::to_string(SPECIES) + "\n";
    for (const FishRow& f : fishes)
      fish += std::to_string(f.id) + "\n" + cp(f.name) + "\n" + std::to_string(f.feed_id) + "\n" +
              std::to_string(f.type) + "\n";
    std::string speciment = std::to_string(SPECIMENS) + "\n";
    for (const SpecimenRow& s : specimens)
      for (int v : {s.id, s.fish_id, s.aquarium_id, s.weigth, s.length, s.is_sold})
        speciment += std::to_string(v) + "\n";
    std::string client = std::to_string(CLIENTS) + "\n";
    for (int i = 1; i <= CLIENTS; ++i) client += std::to_string(i) + "\n" + cp(client_name(i)) + "\n";
    std::string order = std::to_string(orders.size()) + "\n";
    for (const OrderRow& o : orders)
      for (int v : {o.id, o.fish_id, o.client_id, o.is_exicuted}) order += std::to_string(v) + "\n";
    write_db(aquarium, feed, fish, speciment, client, order);
  }

  // The stock report by its definition: the header, then every unsold
  // specimen of the aquarium in table order.
  std::string stock(int aquarium) const {
    std::string out = msg::SPECIMEN_HEADER;
    for (const SpecimenRow& s : specimens)
      if (s.aquarium_id == aquarium && s.is_sold == 0)
        out += std::to_string(s.id) + "\t" + std::to_string(s.fish_id) + "\t" +
               std::to_string(s.aquarium_id) + "\t" + std::to_string(s.weigth) + "\t" +
               std::to_string(s.length) + "\t" + std::to_string(s.is_sold) + "\n";
    return out;
  }

  // The TOP10 by its definition: counts by a scan of the orders, then the
  // exchange sort of n passes over neighbouring rows.
  std::string top10() const {
    struct Row { int index, count; };
    std::vector<Row> rows;
    for (int i = 0; i < SPECIES; ++i) {
      int count = 0;
      for (const OrderRow& o : orders) count += o.fish_id == fishes[i].id;
      rows.push_back({i, count});
    }
    for (size_t pass = 0; pass < rows.size(); ++pass)
      for (size_t j = 0; j + 1 < rows.size(); ++j)
        if (rows[j].count < rows[j + 1].count) std::swap(rows[j], rows[j + 1]);
    std::string out = "\n";
    for (int r = 0; r < 10; ++r)
      out += std::to_string(r + 1) + "\t" + fishes[rows[r].index].name + " (" +
             std::to_string(rows[r].count) + ")\n";
    return out;
  }

  std::string aquarium_listing() const {
    std::string out = msg::AQUARIUM_HEADER;
    for (int i = 1; i <= AQUARIUMS; ++i)
      out += std::to_string(i) + "\t" + aquarium_name(i) + "\t" + std::to_string(aquarium_type[i - 1]) + "\n";
    return out;
  }
};

std::vector<int> fields(const Specimen& s) {
  return {s.id, s.fish_id, s.aquarium_id, s.weigth, s.length, s.is_sold};
}
std::vector<int> fields(const SpecimenRow& s) {
  return {s.id, s.fish_id, s.aquarium_id, s.weigth, s.length, s.is_sold};
}
std::vector<int> fields(const Order& o) { return {o.id, o.fish_id, o.client_id, o.is_exicuted}; }
std::vector<int> fields(const OrderRow& o) { return {o.id, o.fish_id, o.client_id, o.is_exicuted}; }

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_all_tables();
    shop.write();
    load_db();
  }
  void TearDown() override { clear_all_tables(); }

  // The files written by the entry hold exactly what the tables now hold.
  void expect_files_match_tables() {
    EXPECT_EQ(file("db/aquarium"), format_table(aquariums));
    EXPECT_EQ(file("db/speciment"), format_table(specimens));
    EXPECT_EQ(file("db/order"), format_table(orders));
  }

  TempFolder folder;
  Shop shop;
};

TEST_F(ScaleTest, LoadsEveryRecordOfEveryTable) {
  ASSERT_EQ(aquariums.count(), AQUARIUMS);
  ASSERT_EQ(feeds.count(), FEEDS);
  ASSERT_EQ(fishes.count(), SPECIES);
  ASSERT_EQ(specimens.count(), SPECIMENS);
  ASSERT_EQ(clients.count(), CLIENTS);
  ASSERT_EQ(orders.count(), SPECIMENS);
  EXPECT_EQ(specimens.last_id, SPECIMENS);
  EXPECT_EQ(orders.last_id, SPECIMENS);
  for (int i = 0; i < SPECIMENS; ++i) {
    ASSERT_EQ(fields(specimens.items[i]), fields(shop.specimens[i])) << "specimen " << i + 1;
    ASSERT_EQ(fields(orders.items[i]), fields(shop.orders[i])) << "order " << i + 1;
  }
  for (int i = 0; i < SPECIES; ++i) {
    const Fish& f = fishes.items[i];
    ASSERT_EQ(std::vector<int>({f.id, f.feed_id, f.type}),
              std::vector<int>({shop.fishes[i].id, shop.fishes[i].feed_id, shop.fishes[i].type}));
    ASSERT_EQ(std::string(f.name), cp(shop.fishes[i].name));
  }
  EXPECT_EQ(std::string(clients.items[CLIENTS - 1].fio), cp(Shop::client_name(CLIENTS)));
  EXPECT_EQ(aquariums.items[AQUARIUMS - 1].type, shop.aquarium_type[AQUARIUMS - 1]);
}

TEST_F(ScaleTest, BothReportsMatchTheirDefinitions) {
  // In-process, and through the real binary starting on the same files.
  RunResult top = run_menu_on("4");
  EXPECT_EQ(top.out, std::string(msg::MAIN_MENU) + shop.top10() + msg::MAIN_MENU);
  RunResult real = run_binary("4");
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out, top.out);

  for (int aquarium : {1, 2, 3, 101, AQUARIUMS}) {
    SCOPED_TRACE("aquarium " + std::to_string(aquarium));
    RunResult stock = run_menu_on("3" + std::to_string(aquarium) + "\n");
    EXPECT_EQ(stock.out, std::string(msg::MAIN_MENU) + shop.aquarium_listing() +
                             shop.stock(aquarium) + msg::MAIN_MENU);
  }
  EXPECT_EQ(file("db/speciment").substr(0, 5), "3000\n");  // reports write nothing
}

TEST_F(ScaleTest, SpecimenEntryTypesTheAquariumNotifiesAndSavesBothFiles) {
  // Species 6 is non-predatory; aquarium 3 is empty and untyped.
  RunResult r = run_menu_on("246\n3\n7\n8\n0");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(specimens.count(), SPECIMENS + 1);
  EXPECT_EQ(fields(specimens.items.back()), std::vector<int>({SPECIMENS + 1, 6, 3, 7, 8, 0}));
  EXPECT_EQ(aquariums.items[2].type, FISH_TYPE_NON_PREDATORY);

  std::string notices;
  for (const OrderRow& o : shop.orders)
    if (o.fish_id == 6 && o.is_exicuted == 0)
      notices += fill(msg::NOTICE, {Shop::client_name(o.client_id)});
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(r.out.find(std::string(msg::ASK_LENGTH) + notices + msg::MAIN_MENU), std::string::npos);

  expect_files_match_tables();
  std::string tail = file("db/speciment");
  EXPECT_EQ(tail.substr(tail.size() - 16), "\n3001\n6\n3\n7\n8\n0\n");
}

TEST_F(ScaleTest, OrderEntryAllocatesTheFirstUnsoldSpecimenDeepInTheTable) {
  // The species whose first unsold specimen lies furthest into the table.
  int deepest = 0;
  int fish = 0;
  for (const FishRow& f : shop.fishes) {
    auto it = std::find_if(shop.specimens.begin(), shop.specimens.end(), [&](const SpecimenRow& s) {
      return s.fish_id == f.id && s.is_sold == 0;
    });
    if (it != shop.specimens.end() && it->id > deepest) {
      deepest = it->id;
      fish = f.id;
    }
  }
  ASSERT_GT(deepest, TABLE_CAPACITY);

  RunResult r = run_menu_on("2642\n" + std::to_string(fish) + "\n0");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(orders.count(), SPECIMENS + 1);
  EXPECT_EQ(fields(orders.items.back()), std::vector<int>({SPECIMENS + 1, fish, 42, deepest}));
  EXPECT_EQ(specimens.items[deepest - 1].is_sold, 42);
  expect_files_match_tables();

  // Every specimen of the last species is sold: its order waits.
  r = run_menu_on("267\n" + std::to_string(SPECIES) + "\n0");
  EXPECT_EQ(fields(orders.items.back()), std::vector<int>({SPECIMENS + 2, SPECIES, 7, 0}));
  expect_files_match_tables();
  for (int i = 0; i < SPECIMENS; ++i) {
    if (i != deepest - 1) {
      ASSERT_EQ(specimens.items[i].is_sold, shop.specimens[i].is_sold) << "specimen " << i + 1;
    }
  }
}

}  // namespace
