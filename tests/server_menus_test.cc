// The menus on a shop on a PostgreSQL server print, through a pipe, byte for
// byte what they print on a shop in a folder holding the same records, and
// end with the same records and the same history. Each session runs twice
// through the real binary: on a folder written from the seed shop, and on a
// database seeded with it (testing/server_seed.h); both runs' standard
// output, status and standard error, the tables they end with (read back
// from the server and from the files) and the history's lines are compared.
//
// The sessions are the committed inputs of the session fuzzer (their faults
// and set-ups aside, which are the disk's) over its small shop and over the
// shops their set-ups decode, and sessions of our own over shops whose ids
// are out of order in their tables, as imports and edits leave them:
// listings, pick lists, the first unsold specimen an order takes, the stock
// and TOP10's ties follow the table order there, which is not id order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/messages.h"
#include "storage/rules/shop_check.h"
#include "storage/russian.h"
#include "storage/server/pg_link.h"
#include "storage/shop/shop_start.h"
#include "storage/text/history_text.h"
#include "testing/pg_cluster.h"
#include "testing/server_seed.h"
#include "testing/shop_checks.h"
#include "testing/shop_session.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> ENV = {"LC_ALL=C.UTF-8", "FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00"};

// A shop the sessions start from, as the tables in memory hold it, and the
// history it has so far (lines without their line feeds).
struct Seed {
  std::string name;
  ShopTables tables;
  std::vector<std::string> history;
};

// What a run ended with.
struct Ending {
  RunResult run;
  ShopTables tables;
  std::vector<std::string> history;
};

std::vector<std::string> history_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!out.empty() && out[0] == HISTORY_HEADER) out.erase(out.begin());
  return out;
}

// The session on a folder written from `seed` (none: a folder not made yet).
Ending on_files(const Seed* seed, const std::string& input) {
  Ending end;
  TempFolder tmp;
  if (seed != nullptr) {
    EXPECT_TRUE(shop_session::put_shop(real_file_seam(), seed->tables));
    if (!seed->history.empty()) {
      std::string text = std::string(HISTORY_HEADER) + "\n";
      for (const std::string& line : seed->history) text += line + "\n";
      write_file("db/history", text);
    }
  }
  end.run = run_binary_with({}, input, 20000, ENV);
  std::string error;
  EXPECT_TRUE(load_all_tables("db", end.tables, error)) << error;
  if (fs::exists("db/history")) end.history = history_lines(file("db/history"));
  return end;
}

// The shop's tables made anew, empty: the database as CREATE DATABASE
// gave it.
void empty_database(const std::string& uri) {
  PgLink link;
  std::string error;
  ASSERT_TRUE(pg_connect(uri, link, error)) << error;
  PgError e;
  ASSERT_TRUE(pg_script(link,
                        "SET client_min_messages = warning; DROP SCHEMA public CASCADE; "
                        "CREATE SCHEMA public",
                        e))
      << e.text;
}

// The session on the database `uri`, emptied first and seeded with `seed`
// (none: left empty, for the program's first start to make the tables).
Ending on_server(const std::string& uri, const Seed* seed, const std::string& input) {
  Ending end;
  empty_database(uri);
  std::string error;
  if (seed != nullptr) {
    EXPECT_TRUE(seed_server(uri, seed->tables, seed->history, error)) << error;
  }
  TempFolder tmp;  // where a folder would be made, if the program made one
  end.run = run_binary_with({"--db", uri}, input, 20000, ENV);
  EXPECT_FALSE(fs::exists("db")) << "a shop on a server made a folder";
  EXPECT_TRUE(read_server_tables(uri, end.tables, error)) << error;
  EXPECT_TRUE(read_server_history(uri, end.history, error)) << error;
  return end;
}

// The first difference between two shops, every table's records in order
// and its last and kept id; "" when there is none.
std::string shop_difference(const ShopTables& files, const ShopTables& server) {
  for (TableId id : all_table_ids()) {
    std::string d = with_table(files, id, [&](const auto& f) {
      using Record = record_of<decltype(f)>;
      const Table<Record>& s = table_in<Record>(server);
      std::string diff = shop_checks::table_difference(f, s);
      if (diff.empty() && f.kept_id != s.kept_id)
        diff = "kept id " + std::to_string(f.kept_id) + " on files, " +
               std::to_string(s.kept_id) + " on the server";
      return diff;
    });
    if (!d.empty()) return std::string(table_base(id)) + ": " + d;
  }
  return "";
}

// Where two outputs part, with a few lines before it on either side; ""
// when they are the same.
std::string parting(const std::string& files, const std::string& server) {
  if (files == server) return "";
  size_t at = 0;
  while (at < files.size() && at < server.size() && files[at] == server[at]) ++at;
  const size_t line = files.rfind('\n', at == 0 ? 0 : at - 1);
  size_t from = line == std::string::npos ? 0 : line;
  for (int back = 0; back < 3 && from > 0; ++back) from = files.rfind('\n', from - 1);
  if (from == std::string::npos) from = 0;
  return "they part at byte " + std::to_string(at) + "\n--- on files:\n" +
         files.substr(from, at - from + 200) + "\n--- on the server:\n" +
         server.substr(from, at - from + 200);
}

// Runs `input` on both shops from `seed` and compares everything they end
// with; standard error too when the seed makes both shops exist already.
void expect_same_session(const std::string& uri, const Seed* seed, const std::string& name,
                         const std::string& input) {
  SCOPED_TRACE(name);
  const Ending files = on_files(seed, input);
  const Ending server = on_server(uri, seed, input);
  EXPECT_EQ(server.run.status, files.run.status);
  EXPECT_EQ(parting(files.run.out, server.run.out), "");
  if (seed != nullptr) {
    EXPECT_EQ(server.run.err, files.run.err);
  }
  EXPECT_EQ(shop_difference(files.tables, server.tables), "");
  EXPECT_EQ(server.history, files.history);
}

// ---- the session fuzzer's committed inputs ----

struct Committed {
  std::string name;
  std::string session;
  std::string shop;  // the bytes of a shop its set-up decodes, or empty: the small shop
};

// The input with its set-up and fault headers taken off (see
// fuzz/fuzz_session.cc): a set-up byte from 0xC0 to 0xDF, whose bit 0 puts
// a shop's bytes after it (a length byte, then the bytes), bit 1 a start's
// fault (3 bytes), bit 2 a power cut (4 bytes); then a disk fault
// (shop_session::split_fault).
Committed committed(const std::string& name, std::string_view input) {
  Committed c{name, "", ""};
  if (!input.empty() && static_cast<unsigned char>(input[0]) >= 0xC0 &&
      static_cast<unsigned char>(input[0]) <= 0xDF) {
    const unsigned mode = static_cast<unsigned char>(input[0]);
    size_t at = 1;
    if ((mode & 1) != 0 && at < input.size()) {
      const size_t length = static_cast<unsigned char>(input[at++]);
      c.shop = std::string(input.substr(at, length));
      at += length;
    }
    if ((mode & 2) != 0) at += 3;
    if ((mode & 4) != 0) at += 4;
    input = input.substr(std::min(at, input.size()));
  }
  shop_session::Fault fault;
  c.session = std::string(shop_session::split_fault(input, fault));
  return c;
}

std::vector<Committed> committed_sessions() {
  std::vector<Committed> sessions;
  for (const fs::directory_entry& e :
       fs::directory_iterator(std::string(FISHSHOP_SOURCE_DIR) + "/fuzz/corpus/fuzz_session"))
    sessions.push_back(committed(e.path().filename().string(), file(e.path().string())));
  std::sort(sessions.begin(), sessions.end(),
            [](const Committed& a, const Committed& b) { return a.name < b.name; });
  return sessions;
}

Seed small_shop_seed() {
  Seed seed{"the small shop", {}, {}};
  TempFolder tmp;
  EXPECT_TRUE(shop_session::put_small_shop(real_file_seam()));
  std::string error;
  EXPECT_TRUE(load_all_tables("db", seed.tables, error)) << error;
  return seed;
}

// Every committed session (the disk's faults aside: a server shop has no
// files), on the shop it was written for; in a few shards, run side by
// side.
constexpr size_t SHARDS = 4;

class ServerCommittedSessions : public testing::TestWithParam<size_t> {};

TEST_P(ServerCommittedSessions, PrintTheSameBytesAndEndTheSameAsOnFiles) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("server_menus_committed");
  ASSERT_TRUE(db.made()) << db.error();
  const std::vector<Committed> sessions = committed_sessions();
  ASSERT_GT(sessions.size(), 40u);
  const Seed small = small_shop_seed();
  for (size_t i = GetParam(); i < sessions.size(); i += SHARDS) {
    const Committed& c = sessions[i];
    Seed own{c.name, shop_session::shop_of_bytes(c.shop), {}};
    const bool has_own = !c.shop.empty();
    if (has_own) {
      ASSERT_TRUE(check_shop(own.tables).empty()) << c.name << ": its shop breaks a rule";
    }
    expect_same_session(db.uri(), has_own ? &own : &small, c.name, c.session);
    if (HasFailure()) return;
  }
  // The set-ups' shops, with their kept ids, are among them.
  size_t all_decoded = 0;
  for (const Committed& c : sessions) all_decoded += c.shop.empty() ? 0 : 1;
  EXPECT_GT(all_decoded, 3u);
}

INSTANTIATE_TEST_SUITE_P(Shards, ServerCommittedSessions, testing::Range<size_t>(0, SHARDS));

// ---- shops whose ids are out of order ----

template <typename Record>
Record& add(Table<Record>& table, Record r) {
  table.add(r);
  return table.items.back();
}

// The line an import writes for a record, stamped the day before.
template <typename Record>
std::string imported_line(const Record& r) {
  HistoryLine line;
  line.when = HistoryTime{2027, 1, 2, 18, 0, 0, 180};
  line.what = HistoryAction::IMPORTED;
  line.table = table_id_of<Record>();
  line.id = r.id;
  line.counter = "pipe";
  line.user = "root";
  line.values = record_values(r);
  std::string text = history_line_text(line);
  text.pop_back();
  return text;
}

// Ids out of order in every table. Three guppies unsold, the first in
// table order not the lowest id; each species but the neon ordered once,
// so that TOP10's ties follow the table; kept ids above some tables' last
// records; an order for the catfish waiting.
Seed shuffled_shop() {
  Seed seed{"ids out of order", {}, {}};
  ShopTables& t = seed.tables;
  add(t.aquariums, aquarium(7, cp("Риф"), 1));
  add(t.aquariums, aquarium(3, cp("Озеро"), 2));
  add(t.aquariums, aquarium(12, cp("Пустой"), 0));
  add(t.feeds, feed(4, cp("Мотыль")));
  add(t.feeds, feed(2, cp("Хлопья")));
  add(t.fishes, fish(9, cp("Пиранья"), 4, 1));
  add(t.fishes, fish(5, cp("Гуппи"), 2, 2));
  add(t.fishes, fish(6, cp("Неон"), 2, 2));
  add(t.fishes, fish(1, cp("Сом"), 4, 1));
  add(t.specimens, specimen(8, 5, 3, 40, 4, 0));
  add(t.specimens, specimen(2, 5, 3, 30, 3, 0));
  add(t.specimens, specimen(6, 9, 7, 900, 30, 3));
  add(t.specimens, specimen(4, 6, 3, 5, 2, 0));
  add(t.specimens, specimen(1, 5, 3, 35, 3, 1));
  add(t.specimens, specimen(11, 5, 3, 45, 5, 0));
  add(t.clients, client(3, cp("Иванов Иван")));
  add(t.clients, client(1, cp("Петрова Анна")));
  add(t.clients, client(2, cp("Сидоров Пётр")));
  add(t.orders, order(5, 9, 3, 6));
  add(t.orders, order(2, 5, 1, 1));
  add(t.orders, order(4, 1, 2, 0));
  t.specimens.kept_id = 14;
  t.orders.kept_id = 7;
  for (const Fish& f : t.fishes.items) seed.history.push_back(imported_line(f));
  seed.history.push_back(imported_line(t.orders.items[2]));
  return seed;
}

// As an import from another program leaves a shop: high ids, out of order,
// the highest not last, a kept id far above.
Seed imported_shop() {
  Seed seed{"imported with high ids", {}, {}};
  ShopTables& t = seed.tables;
  add(t.aquariums, aquarium(500000, cp("Витрина"), 2));
  add(t.aquariums, aquarium(100001, cp("Склад"), 0));
  add(t.feeds, feed(2000000000, cp("Артемия")));
  add(t.feeds, feed(70, cp("Мотыль")));
  add(t.fishes, fish(300002, cp("Гуппи"), 70, 2));
  add(t.fishes, fish(300001, cp("Скалярия"), 2000000000, 2));
  add(t.specimens, specimen(900009, 300001, 500000, 12, 6, 0));
  add(t.specimens, specimen(900001, 300002, 500000, 3, 2, 0));
  add(t.specimens, specimen(900005, 300002, 500000, 4, 2, 0));
  add(t.clients, client(4242, cp("Козлова Мария")));
  add(t.clients, client(17, cp("Орлов Олег")));
  t.aquariums.kept_id = 500100;
  t.orders.kept_id = 80000;  // orders issued and removed, none left
  for (const Specimen& s : t.specimens.items) seed.history.push_back(imported_line(s));
  return seed;
}

// Twelve species, ids falling in table order, so that TOP10 cuts through
// ties: one species ordered twice, two once (the higher id first, as the
// table has them), the rest never.
Seed twelve_species() {
  Seed seed{"twelve species", {}, {}};
  ShopTables& t = seed.tables;
  t.feeds.add(feed(1, cp("Мотыль")));
  for (int32_t id = 12; id >= 1; --id)
    t.fishes.add(fish(id, cp("Вид " + std::to_string(id)), 1, 2));
  t.clients.add(client(1, cp("Иванов")));
  t.orders.add(order(1, 3, 1, 0));
  t.orders.add(order(2, 7, 1, 0));
  t.orders.add(order(3, 1, 1, 0));
  t.orders.add(order(4, 1, 1, 0));
  return seed;
}

// Every table listed, the stock of each aquarium and TOP10.
const std::string LOOK_AT_EVERYTHING = "111213141516";

struct OwnSession {
  const char* name;
  std::string input;
};

TEST(ServerMenus, ShopsWithIdsOutOfOrderFollowTheirTablesAsOnFiles) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("server_menus_shuffled");
  ASSERT_TRUE(db.made()) << db.error();
  const Seed shuffled = shuffled_shop();
  const Seed imported = imported_shop();
  const Seed twelve = twelve_species();
  for (const Seed* s : {&shuffled, &imported, &twelve}) {
    const std::vector<Problem> problems = check_shop(s->tables);
    ASSERT_TRUE(problems.empty()) << s->name << " breaks rule " << static_cast<int>(problems[0].rule)
                                  << " in " << table_base(problems[0].table) << " at "
                                  << problems[0].values[0];
  }
  const struct {
    const Seed& seed;
    std::vector<OwnSession> sessions;
  } cases[] = {
      {shuffled,
       {{"every listing, pick list, stock and TOP10",
         LOOK_AT_EVERYTHING + "33\n37\n312\n4245\n99\n261\n99\n"},
        // Guppy 8 comes first in the table, though 2 has the lower id.
        {"orders take the first unsold guppy in table order, then the next",
         "262\n5\n263\n5\n261\n5\n262\n5\n" + LOOK_AT_EVERYTHING + "33\n4"},
        // Issued past the kept id 14; the catfish types aquarium 12 and
        // tells the waiting order's client.
        {"a catfish for the empty aquarium, new records after the kept ids",
         "241\n12\n5\n5\n21Карантин\n25Новиков\n264\n1\n" + LOOK_AT_EVERYTHING + "312\n4"},
        {"refusals: a guppy among piranhas, unknown ids, a species with no fish",
         "245\n7\n269\n261\n99\n2412\n3\n243Карп\n99\n" + LOOK_AT_EVERYTHING},
        {"a neon ordered ties TOP10 three ways", "262\n6\n4" + std::string("16") + "34\n"}}},
      {imported,
       {{"every listing and the stock", LOOK_AT_EVERYTHING + "3500000\n3100001\n4"},
        // Specimen 900001 before 900005, both after 900009 of another kind.
        {"orders by clients with high ids take guppies in table order",
         "264242\n300002\n2617\n300002\n2617\n300002\n" + LOOK_AT_EVERYTHING + "4"},
        {"new records take the ids after the highest and the kept",
         "21Карантин\n22Хлопья\n23Неон\n70\n2\n24300001\n100001\n7\n3\n" + LOOK_AT_EVERYTHING +
             "3100001\n"}}},
      {twelve,
       {{"TOP10 cuts through the species never ordered in table order",
         "4" + std::string("13") + "261\n5\n4"}}},
  };
  for (const auto& c : cases)
    for (const OwnSession& s : c.sessions) {
      expect_same_session(db.uri(), &c.seed, c.seed.name + ": " + s.name, s.input + "0");
      if (HasFailure()) return;
    }
}

// The shop's first day and the next morning, from nothing: the folder made
// on files, the tables on the server, which says so on standard error.
TEST(ServerMenus, AFirstStartOnAnEmptyDatabaseMakesTheTablesAndSaysSo) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("server_menus_first");
  ASSERT_TRUE(db.made()) << db.error();
  const std::string day =
      "21Морской риф\n21Амазонка\n21Карантин\n22Мотыль\n22Сухой корм\n23Пиранья\n1\n1\n"
      "23Гуппи\n2\n2\n23Неон\n2\n2\n23Сом\n1\n3\n25Иванов Иван Иванович\n"
      "25Петрова Анна Сергеевна\n262\n3\n241\n1\n500\n30\n242\n1\n241\n3\n-5\n241\n3\n5\n0\n"
      "242\n2\n3\n4\n243\n2\n1\n2\n242\n2\n4\n5\n261\n2\n262\n2\n261\n2\n261\n1\n242\n2\n6\n7\n"
      "243\n2\n1\n1\n32\n31\n39\n4" +
      LOOK_AT_EVERYTHING + "0";
  expect_same_session(db.uri(), nullptr, "the shop's first day", day);
  // The words of the server's first start, and none at the next.
  empty_database(db.uri());
  TempFolder tmp;
  PgLink link;
  std::string error;
  ASSERT_TRUE(pg_connect(db.uri(), link, error)) << error;
  const std::string made = fill(storage_msg::SERVER_SCHEMA_CREATED, {db.name(), link.where});
  RunResult first = run_binary_with({"--db", db.uri()}, "0", 20000, ENV);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, made + "\n");
  RunResult second = run_binary_with({"--db", db.uri()}, "0", 20000, ENV);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, first.out);
}

}  // namespace
