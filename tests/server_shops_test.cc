// Several shops on one server: a database a shop, or a schema a shop in one
// database, named by the URI (its search_path). Each shop keeps its own
// records, ids and history, and its own lock: a counter of one shop never
// waits for a counter of another.
#include <gtest/gtest.h>

#include <string>

#include "storage/server/pg_link.h"
#include "storage/server/server_schema.h"
#include "testing/pg_cluster.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::string> ENV = {"LC_ALL=C.UTF-8", "FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00"};

// The URI of the shop in schema `schema` of the database.
std::string in_schema(const std::string& uri, const std::string& schema) {
  return uri + "&options=-csearch_path%3D" + schema;
}

RunResult menus(const std::string& uri, const std::string& input) {
  return run_binary_with({"--db", uri}, input, 20000, ENV);
}

// The clients' listing of the shop, and nothing else, through a pipe.
std::string clients_of(const std::string& uri) {
  RunResult r = menus(uri, "15");
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t from = r.out.find("=== Таблица Клиент ===");
  const size_t to = r.out.find("\n\n", from);
  return from == std::string::npos ? "" : r.out.substr(from, to - from);
}

}  // namespace

TEST(ServerShops, TwoSchemasOfOneDatabaseAreTwoShopsWithTheirOwnRecordsIdsAndHistory) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("two_schemas");
  ASSERT_TRUE(db.made()) << db.error();
  ASSERT_EQ(run_psql(db.uri(), "CREATE SCHEMA north; CREATE SCHEMA south").status, 0);
  const std::string north = in_schema(db.uri(), "north"), south = in_schema(db.uri(), "south");

  EXPECT_EQ(menus(north, "25Иванов\n25Петров\n0").status, 0);
  EXPECT_EQ(menus(south, "25Сидоров\n0").status, 0);
  EXPECT_EQ(clients_of(north), "=== Таблица Клиент ===\nid\tfio\n1\tИванов\n2\tПетров");
  EXPECT_EQ(clients_of(south), "=== Таблица Клиент ===\nid\tfio\n1\tСидоров");

  // Each schema holds a shop's tables of its own; the public schema none.
  PsqlRun tables = run_psql(db.uri(),
                            "SELECT table_schema || '.' || table_name FROM information_schema.tables "
                            "WHERE table_name IN ('clients', 'history') ORDER BY 1");
  ASSERT_EQ(tables.status, 0) << tables.output;
  for (const char* name : {"north.clients", "north.history", "south.clients", "south.history"})
    EXPECT_NE(tables.output.find(name), std::string::npos) << tables.output;
  EXPECT_EQ(tables.output.find("public."), std::string::npos) << tables.output;
  PsqlRun lines = run_psql(db.uri(), "SELECT 'north ' || (SELECT count(*) FROM north.history) || "
                                     "', south ' || (SELECT count(*) FROM south.history)");
  EXPECT_NE(lines.output.find("north 2, south 1"), std::string::npos) << lines.output;
}

TEST(ServerShops, ACounterOfOneShopDoesNotWaitForTheLockOfAnother) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("shop_locks");
  ASSERT_TRUE(db.made()) << db.error();
  ASSERT_EQ(run_psql(db.uri(), "CREATE SCHEMA north; CREATE SCHEMA south").status, 0);
  const std::string north = in_schema(db.uri(), "north"), south = in_schema(db.uri(), "south");
  ASSERT_EQ(menus(north, "0").status, 0);
  ASSERT_EQ(menus(south, "0").status, 0);

  // Another connection holds the north shop's lock, as a counter inside its
  // commit does, for longer than a counter waits for it.
  PgLink holder;
  std::string error;
  ASSERT_TRUE(pg_connect(north, holder, error)) << error;
  PgError e;
  ASSERT_TRUE(pg_do(holder, "BEGIN", e)) << e.text;
  ASSERT_TRUE(pg_do(holder, SHOP_LOCK_SQL, e))
      << e.text;

  // The south shop's entry goes through at once...
  RunResult r = menus(south, "25Сидоров\n0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(clients_of(south), "=== Таблица Клиент ===\nid\tfio\n1\tСидоров");
  // ... and a write by hand into the north shop waits for the lock (and
  // gives up after a moment here).
  PsqlRun waited = run_psql(north, "SET lock_timeout = '200ms'; "
                                   "INSERT INTO north.clients (fio) VALUES ('Иванов')");
  EXPECT_NE(waited.status, 0);
  EXPECT_NE(waited.output.find("lock timeout"), std::string::npos) << waited.output;
  ASSERT_TRUE(pg_do(holder, "ROLLBACK", e)) << e.text;
  EXPECT_EQ(run_psql(north, "INSERT INTO north.clients (fio) VALUES ('Иванов')").status, 0);
}
