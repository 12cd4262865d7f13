// The tools beside the menus on a shop on a PostgreSQL server, through the
// real binary: each tool on a server holding the records of a files shop
// says what it says on that files shop, on standard output and standard
// error, with the same status; --fill and --cancel leave the two shops with
// the same records and the same history.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console/tools/shop_source.h"
#include "storage/server/pg_link.h"
#include "storage/server/server_schema.h"
#include "storage/server/server_shop.h"
#include "storage/shop/shop_reading.h"
#include "testing/pg_cluster.h"
#include "tests/test_support.h"

namespace {

std::string num(int64_t value) { return std::to_string(value); }

std::vector<const char*> pointers(const std::vector<std::string>& values) {
  std::vector<const char*> out;
  for (const std::string& v : values) out.push_back(v.c_str());
  return out;
}

template <typename Record>
bool insert_rows(PgLink& link, const Table<Record>& table, std::string& error) {
  std::string sql = std::string("INSERT INTO ") + server_table(table_id_of<Record>()) + " (pos";
  std::string values = "$1";
  int n = 1;
  for (const Field<Record>& f : FIELDS<Record>) {
    sql += std::string(", ") + f.name;
    values += ", $" + num(++n);
  }
  sql += ") VALUES (" + values + ")";
  for (size_t i = 0; i < table.items.size(); ++i) {
    std::vector<std::string> params{num(static_cast<int64_t>(i))};
    for (const Field<Record>& f : FIELDS<Record>) {
      if (f.kind == FieldKind::INTEGER) params.push_back(num(table.items[i].*(f.integer)));
      else params.emplace_back(text_of(table.items[i].*(f.text)));
    }
    PgError e;
    if (!pg_do(link, sql.c_str(), e, pointers(params))) {
      error = pg_error_line(e);
      return false;
    }
  }
  PgError e;
  if (!pg_do(link, "UPDATE fishshop_ids SET last_id = $2, kept_id = $3 WHERE table_name = $1", e,
             pointers({server_table(table_id_of<Record>()), num(table.last_id),
                       num(table.kept_id)}))) {
    error = pg_error_line(e);
    return false;
  }
  return true;
}

// Makes the shop's tables in the empty database `uri` names and stores in
// them, in one transaction, every record of `tables` (at its position in
// its table), each table's last and kept id, and the history's lines (as
// a file holds them, without the header and their line ends).
bool seed_server(const std::string& uri, const ShopTables& tables,
                 const std::vector<std::string>& history_lines, std::string& error) {
  PgLink link;
  if (!pg_connect(uri, link, error) || prepare_schema(link, error) == SchemaState::REFUSED)
    return false;
  PgError e;
  bool stored = pg_do(link, "BEGIN", e);
  for (TableId id : all_table_ids())
    stored = stored && with_table(tables, id, [&](const auto& t) { return insert_rows(link, t, error); });
  for (const std::string& line : history_lines)
    stored = stored && pg_do(link, "INSERT INTO history (line) VALUES ($1)", e, {line.c_str()});
  stored = stored && pg_do(link, "COMMIT", e);
  if (!stored && error.empty()) error = pg_error_line(e);
  return stored;
}

// The lines of db/history after its header.
std::vector<std::string> history_lines() {
  std::vector<std::string> out;
  const std::string text = file("db/history");
  if (text == "<missing>") return out;
  size_t at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    const size_t end = text.find('\n', at + 1);
    out.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return out;
}

const std::vector<std::string> ENV = {"LC_ALL=C.UTF-8", "FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00"};

// A files shop in db/ of a temporary folder and a server shop seeded from
// it, each tool run on either with the same arguments.
class ServerAndFiles {
 public:
  explicit ServerAndFiles(const std::string& hint) : db_(hint) {}

  // Copies db/ as it stands onto the server; false (the test failed) when
  // it cannot.
  bool seed() {
    if (!db_.made()) {
      ADD_FAILURE() << db_.error();
      return false;
    }
    ShopTables tables;
    ShopReading reading;
    std::string error;
    if (!read_shop("db", all_table_ids(), tables, reading, error) ||
        !seed_server(db_.uri(), tables, history_lines(), error)) {
      ADD_FAILURE() << error;
      return false;
    }
    ServerShop shop;
    std::vector<std::string> notices;
    if (!open_server_shop(db_.uri(), shop, notices, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    place_ = server_place(shop);
    return true;
  }

  RunResult on_files(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"--db", "db"});
    return run_binary_with(args, input, 20000, ENV);
  }
  // What the tool said on the server, the shop named as the files' is.
  RunResult on_server(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"--db", db_.uri()});
    RunResult r = run_binary_with(args, input, 20000, ENV);
    r.out = as_files(r.out);
    r.err = as_files(r.err);
    return r;
  }
  // Runs the tool on both and expects the same words and status.
  void same(const std::vector<std::string>& args) const {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult files = on_files(args);
    const RunResult server = on_server(args);
    EXPECT_EQ(server.out, files.out);
    EXPECT_EQ(server.err, files.err);
    EXPECT_EQ(server.status, files.status);
  }
  const std::string& uri() const { return db_.uri(); }

 private:
  std::string as_files(std::string text) const {
    for (size_t at = text.find(place_); at != std::string::npos; at = text.find(place_, at))
      text.replace(at, place_.size(), "db");
    return text;
  }

  TestDatabase db_;
  std::string place_;
};

// Ids out of table order in every table; orders 9, 2 and 6 wait (9 and 2
// for the guppy, of which specimens 7 and 2 are unsold, 6 for the
// catfish, of which none is), order 5 took specimen 5.
const DbFiles OUT_OF_ORDER = {
    "2\n3\n" + cp("Южный") + "\n2\n1\nA\n1\n",
    FEED_FILE,
    "2\n2\n" + cp("Сом") + "\n1\n1\n1\n" + cp("Гуппи") + "\n1\n2\n",
    "3\n7\n1\n3\n4\n2\n0\n5\n2\n1\n9\n9\n4\n2\n1\n3\n5\n6\n0\n",
    "2\n4\n" + cp("Орлов") + "\n1\n" + cp("Иванов") + "\n",
    "4\n9\n1\n4\n0\n5\n2\n4\n5\n2\n1\n1\n0\n6\n2\n1\n0\n",
};

// The tools that only read, with arguments that reach each of their ways.
const std::vector<std::vector<std::string>> READING_TOOLS = {
    {"--check"},
    {"--export", "aquarium"},
    {"--export", "speciment"},
    {"--export", "order", "--csv", "semicolon"},
    {"--export", "history"},
    {"--waiting"},
    {"--sales"},
    {"--sales", "--by", "species"},
    {"--sales", "--by", "client", "--csv", "comma"},
    {"--history"},
    {"--history", "order"},
    {"--history", "order", "9"},
    {"--history", "order", "2"},
    // Refusals change nothing.
    {"--fill", "77"},
    {"--fill", "5"},
    {"--fill", "6"},
    {"--cancel", "5"},
    {"--cancel", "77"},
};

TEST(ServerTools, ReadingToolsSayOnAServerWhatTheySayOnTheFilesOfTheSameShop) {
  SKIP_WITHOUT_POSTGRES();
  struct Case {
    const char* what;
    DbFiles db;
    // The history's lines after its header, none: no history. "fill": a
    // fill of order 2 on the files writes the line; "again": that line
    // once more; "gone": that line for an order the tables lack (a note of
    // --check); any other text is written as it is.
    std::vector<std::string> history;
  };
  const Case cases[] = {
      {"a consistent shop never changed", CONSISTENT_DB, {}},
      {"ids out of order, orders waiting, a history", OUT_OF_ORDER, {"fill"}},
      {"a history with a damaged line and an empty one amid its lines", OUT_OF_ORDER,
       {"fill", "not a line of ours", "", "again", "gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    write_db(c.db);
    ServerAndFiles shops("tools_read");
    for (const std::string& line : c.history) {
      if (line == "fill") ASSERT_EQ(shops.on_files({"--fill", "2"}).status, 0);
      else if (line == "again") write_file("db/history", file("db/history") + history_lines()[0] + "\n");
      else if (line == "gone") {
        std::string gone = history_lines()[0];
        const size_t at = gone.find("\torder\t2\t");
        ASSERT_NE(at, std::string::npos) << gone;
        gone.replace(at, 9, "\torder\t44\t");
        write_file("db/history", file("db/history") + gone + "\n");
      }
      else write_file("db/history", file("db/history") + line + "\n");
    }
    ASSERT_TRUE(shops.seed());
    for (const std::vector<std::string>& args : READING_TOOLS) shops.same(args);
  }
}

TEST(ServerTools, FillAndCancelLeaveTheServerWithTheRecordsAndHistoryOfTheFiles) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  write_db(OUT_OF_ORDER);
  ServerAndFiles shops("tools_change");
  ASSERT_TRUE(shops.seed());
  // Order 2 takes the first unsold guppy in table order (7, not 2); 9,
  // the highest id, is cancelled, so that the id is kept; 6 has no fish.
  const std::vector<std::vector<std::string>> steps = {
      {"--fill", "2"}, {"--cancel", "2"}, {"--cancel", "9"}, {"--fill", "9"},
      {"--fill", "6"}, {"--cancel", "6"}, {"--waiting"},
  };
  for (const std::vector<std::string>& args : steps) shops.same(args);
  for (const std::string& table : TABLE_FILES) shops.same({"--export", table});
  shops.same({"--export", "history"});
  shops.same({"--check"});
  EXPECT_EQ(file("db/kept_ids"), "order 9\n");
  const PsqlRun kept = run_psql(
      shops.uri(), "SELECT 'kept ' || kept_id FROM fishshop_ids WHERE table_name = 'orders'");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_NE(kept.output.find("kept 9\n"), std::string::npos) << kept.output;
}

// Two fills at once of two orders waiting for the last guppy: the one that
// takes the shop's lock first serves its order, and the other reads the
// fish as sold and says there is none, in the files' words; neither is
// refused by the server's keys as a fill on rows read before the lock
// would be.
TEST(ServerTools, TwoFillsAtOnceForTheLastFishServeOneOrderAndTellTheOtherThereIsNone) {
  SKIP_WITHOUT_POSTGRES();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempFolder tmp;
    write_db("1\n1\nA\n2\n", FEED_FILE, FISH_FILE, "1\n1\n1\n1\n5\n3\n0\n",
             "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n",
             "2\n1\n1\n1\n0\n2\n1\n2\n0\n");
    ServerAndFiles shops("tools_race");
    ASSERT_TRUE(shops.seed());
    RunResult first, second;
    std::thread other([&] { second = shops.on_server({"--fill", "2"}); });
    first = shops.on_server({"--fill", "1"});
    other.join();
    ASSERT_EQ(first.status + second.status, 1) << first.err << second.err;
    const bool first_won = first.status == 0;
    const RunResult& lost = first_won ? second : first;
    EXPECT_EQ(lost.err, "fishshop: --fill: для заказа " + std::string(first_won ? "2" : "1") +
                            " нет свободных рыбок вида 1\n");
    EXPECT_EQ(shops.on_server({"--waiting"}).out,
              first_won ? "Заказ 2: клиент 2 Петров, вид 1 Гуппи; свободных рыбок нет\n"
                        : "Заказ 1: клиент 1 Иванов, вид 1 Гуппи; свободных рыбок нет\n");
    EXPECT_EQ(shops.on_server({"--check"}).status, 0);
  }
}

TEST(ServerTools, AServerThatCannotBeReachedIsSaidByEachToolWithStatusOne) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  // A socket folder where no server listens.
  const std::string uri = "postgresql:///shop?host=" + tmp.path() + "&user=postgres";
  std::vector<std::vector<std::string>> tools = READING_TOOLS;
  tools.push_back({"--fill", "2"});
  tools.push_back({"--cancel", "2"});
  for (std::vector<std::string> args : tools) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    args.insert(args.begin(), {"--db", uri});
    const RunResult r = run_binary_with(args, "", 20000, ENV);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Сервер PostgreSQL сокет " + tmp.path(), 0), 0u) << r.err;
  }
}

TEST(ServerTools, ADatabaseWithoutTheShopIsSaidByEachToolAndLeftEmpty) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  TestDatabase db("tools_empty");
  ASSERT_TRUE(db.made()) << db.error();
  std::vector<std::vector<std::string>> tools = READING_TOOLS;
  tools.push_back({"--fill", "2"});
  tools.push_back({"--cancel", "2"});
  for (std::vector<std::string> args : tools) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    args.insert(args.begin(), {"--db", db.uri()});
    const RunResult r = run_binary_with(args, "", 20000, ENV);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" нет таблиц магазина: их создаёт первый запуск меню"), std::string::npos)
        << r.err;
  }
  // Nothing was made there: no table, view or sequence.
  PsqlRun left = run_psql(db.uri(), "SELECT 'relations: ' || count(*) FROM pg_class c JOIN "
                                    "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'");
  EXPECT_NE(left.output.find("relations: 0"), std::string::npos) << left.output;
}

}  // namespace
