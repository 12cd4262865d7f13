// The shop's tables on a real PostgreSQL server: made once on an empty
// database, refused beside other tables, at a later version or in an
// encoding that cannot hold the shop's texts; and psql, run as a person
// would run it, trying to break each of the shop's rules on a small valid
// shop: every such change refused and the tables left as they were, while
// a change that keeps the rules goes through.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/server/server_schema.h"
#include "testing/pg_cluster.h"
#include "tests/test_support.h"

namespace {

std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A small valid shop, in UTF-8 as psql sends it: feeds 1 and 2; species 1
// predatory and 2 peaceful; aquarium 1 predatory holding specimen 1,
// aquarium 2 peaceful holding specimen 2 unsold and specimen 3 sold to
// client 1 by order 1; aquarium 3 untyped and empty; order 2 of client 2
// waiting for species 1.
const char* const SMALL_SHOP = R"sql(
BEGIN;
INSERT INTO feeds VALUES (0, 1, 'Мотыль'), (1, 2, 'Сухой корм');
INSERT INTO fishes VALUES (0, 1, 'Пиранья', 1, 1), (1, 2, 'Гуппи', 2, 2);
INSERT INTO aquariums VALUES (0, 1, 'Хищники', 1), (1, 2, 'Мирные', 2), (2, 3, 'Пустой', 0);
INSERT INTO clients VALUES (0, 1, 'Иванов И. И.'), (1, 2, 'Петров П. П.');
INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length, is_sold)
  VALUES (0, 1, 1, 1, 100, 10, 0), (1, 2, 2, 2, 5, 3, 0), (2, 3, 2, 2, 6, 3, 1);
INSERT INTO orders (pos, id, fish_id, client_id, is_exicuted)
  VALUES (0, 1, 2, 1, 3), (1, 2, 1, 2, 0);
COMMIT;
)sql";

// The tables the schema makes, each with the column that orders its rows.
const char* const DUMPED[][2] = {
    {"fishshop_schema", "version"}, {"fishshop_ids", "table_name"}, {"aquariums", "pos"},
    {"feeds", "pos"},               {"fishes", "pos"},              {"specimens", "pos"},
    {"clients", "pos"},             {"orders", "pos"},              {"history", "n"},
    {"fishshop_commits", "token"}};

class ServerSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    open_database("UTF8");
  }

  void open_database(const std::string& encoding) {
    db_ = std::make_unique<TestDatabase>(test_name(), encoding);
    ASSERT_TRUE(db_->made()) << db_->error();
    std::string error;
    ASSERT_TRUE(pg_connect(db_->uri(), link_, error)) << error;
  }

  // The message `pattern` says of this test's database, on the server,
  // with `third` and `fourth` after them.
  std::string said(const char* pattern, const std::string& third = "",
                   const std::string& fourth = "") {
    return fill(pattern, {db_->name(), link_.where, third, fourth});
  }

  // The single value `sql` gives, through libpq.
  std::string value(const char* sql) {
    PgResult r;
    PgError e;
    if (!pg_run(link_, sql, {}, r, e)) return "error: " + e.text;
    if (pg_rows(r.get()) != 1) return "rows: " + std::to_string(pg_rows(r.get()));
    return pg_null(r.get(), 0, 0) ? "NULL" : std::string(pg_text(r.get(), 0, 0));
  }

  // Every row of the shop's tables, in order, one a line.
  std::string dump() {
    std::string all;
    for (const auto& [table, order] : DUMPED) {
      const std::string sql = "SELECT t::text FROM " + std::string(table) + " t ORDER BY " + order;
      PgResult r;
      PgError e;
      if (!pg_run(link_, sql.c_str(), {}, r, e)) return "error: " + e.text;
      all += std::string(table) + ":\n";
      for (int i = 0; i < pg_rows(r.get()); ++i) all += std::string(pg_text(r.get(), i, 0)) + "\n";
    }
    return all;
  }

  void make_small_shop() {
    std::string error;
    ASSERT_EQ(prepare_schema(link_, error), SchemaState::CREATED) << error;
    const PsqlRun seeded = run_psql(db_->uri(), SMALL_SHOP);
    ASSERT_EQ(seeded.status, 0) << seeded.output;
  }

  std::unique_ptr<TestDatabase> db_;
  PgLink link_;
};

TEST_F(ServerSchema, MadeOnAnEmptyDatabaseOnceThenFoundReady) {
  std::string error;
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::CREATED);
  EXPECT_EQ(error, said(storage_msg::SERVER_SCHEMA_CREATED));
  EXPECT_EQ(value("SELECT string_agg(tablename, ' ' ORDER BY tablename) FROM pg_tables "
                  "WHERE schemaname = 'public'"),
            "aquariums clients feeds fishes fishshop_commits fishshop_ids fishshop_schema "
            "history orders specimens");
  EXPECT_EQ(value("SELECT version FROM fishshop_schema"), "1");

  error.clear();
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::READY) << error;
  PgLink second;
  ASSERT_TRUE(pg_connect(db_->uri(), second, error)) << error;
  EXPECT_EQ(prepare_schema(second, error), SchemaState::READY) << error;
}

TEST_F(ServerSchema, AMakingThatFailsHalfWayLeavesTheDatabaseEmpty) {
  // A function of the schema's name stands there already (a function is no
  // table: the database counts as empty), so that the making fails after
  // every table is made.
  ASSERT_EQ(run_psql(db_->uri(), "CREATE FUNCTION fishshop_lock() RETURNS int "
                                 "LANGUAGE sql AS 'SELECT 1'").status,
            0);
  std::string error;
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::REFUSED);
  EXPECT_NE(error.find("fishshop_lock"), std::string::npos) << error;
  EXPECT_EQ(value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
}

TEST_F(ServerSchema, RefusesADatabaseThatHoldsAnotherTable) {
  ASSERT_EQ(run_psql(db_->uri(), "CREATE TABLE price_list (n integer)").status, 0);
  std::string error;
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::REFUSED);
  EXPECT_EQ(error, said(storage_msg::SERVER_OTHER_TABLES, "price_list"));
  EXPECT_EQ(value("SELECT count(*) FROM pg_tables WHERE tablename = 'fishshop_schema'"), "0");

  // Beside the shop's own tables a stranger is named as well.
  ASSERT_EQ(run_psql(db_->uri(), "DROP TABLE price_list").status, 0);
  ASSERT_EQ(prepare_schema(link_, error), SchemaState::CREATED) << error;
  ASSERT_EQ(run_psql(db_->uri(), "CREATE VIEW sales AS SELECT 1 AS n").status, 0);
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::REFUSED);
  EXPECT_EQ(error, said(storage_msg::SERVER_OTHER_TABLES, "sales"));
}

TEST_F(ServerSchema, RefusesALaterVersionAndAnIncompleteSchema) {
  std::string error;
  ASSERT_EQ(prepare_schema(link_, error), SchemaState::CREATED) << error;
  ASSERT_EQ(run_psql(db_->uri(), "UPDATE fishshop_schema SET version = 2").status, 0);
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::REFUSED);
  EXPECT_EQ(error, said(storage_msg::SERVER_LATER_SCHEMA, "2", "1"));

  ASSERT_EQ(run_psql(db_->uri(), "UPDATE fishshop_schema SET version = 1; DROP TABLE history")
                .status,
            0);
  EXPECT_EQ(prepare_schema(link_, error), SchemaState::REFUSED);
  EXPECT_EQ(error, said(storage_msg::SERVER_BROKEN_SCHEMA, "history"));
}

TEST_F(ServerSchema, RefusesAnEncodingThatCannotHoldTheShopsTexts) {
  // SQL_ASCII converts nothing and is let in, to be refused by the check
  // of the schema; LATIN1 has no conversion to code page 866 and refuses
  // the connection itself. Both are told alike, and nothing is made.
  for (const char* encoding : {"SQL_ASCII", "LATIN1"}) {
    SCOPED_TRACE(encoding);
    TestDatabase other(test_name(), encoding);
    ASSERT_TRUE(other.made()) << other.error();
    PgLink link;
    std::string error;
    if (pg_connect(other.uri(), link, error)) {
      EXPECT_EQ(prepare_schema(link, error), SchemaState::REFUSED);
    }
    EXPECT_EQ(error,
              fill(storage_msg::SERVER_BAD_ENCODING, {other.name(), link_.where, encoding}));
    const PsqlRun tables =
        run_psql(other.uri(), "SELECT tablename FROM pg_tables WHERE schemaname = 'public'");
    EXPECT_NE(tables.output.find("(0 rows)"), std::string::npos) << tables.output;
  }
  // Code page 866 itself holds them all.
  TestDatabase own(test_name(), "WIN866");
  ASSERT_TRUE(own.made()) << own.error();
  PgLink link;
  std::string error;
  ASSERT_TRUE(pg_connect(own.uri(), link, error)) << error;
  EXPECT_EQ(prepare_schema(link, error), SchemaState::CREATED) << error;
}

// A change psql makes that breaks one rule, and the words of the server's
// refusal that name the key, the check or the trigger that refused it.
struct Breach {
  const char* what;
  const char* sql;
  const char* refused_by;
};

const Breach BREACHES[] = {
    {"a species eats no feed", "INSERT INTO fishes VALUES (2, 3, 'Сом', 99, 2)",
     "fishes_feed_id_fkey"},
    {"a feed eaten is removed", "DELETE FROM feeds WHERE id = 2", "fishes_feed_id_fkey"},
    {"a specimen of no species",
     "INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length) "
     "VALUES (3, 4, 99, 2, 5, 3)",
     "\"fish_type\""},
    {"a specimen in no aquarium",
     "INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length) "
     "VALUES (3, 4, 2, 99, 5, 3)",
     "specimens_aquarium_id"},
    {"a specimen sold to no client",
     "BEGIN; INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length, is_sold) "
     "VALUES (3, 4, 2, 2, 5, 3, 99); "
     "INSERT INTO orders VALUES (2, 3, 2, 1, 4); COMMIT",
     "specimens_sold_to_fkey"},
    {"a species of type 3", "INSERT INTO fishes VALUES (2, 3, 'Сом', 1, 3)", "fishes_type_check"},
    {"an aquarium of type 5", "UPDATE aquariums SET type = 5 WHERE id = 3",
     "aquariums_type_check"},
    {"a weight of 0", "UPDATE specimens SET weigth = 0 WHERE id = 1", "specimens_weigth_check"},
    {"a length of -1", "UPDATE specimens SET length = -1 WHERE id = 2",
     "specimens_length_check"},
    {"a text with a control byte", "UPDATE clients SET fio = E'Сидоров\\x01' WHERE id = 1",
     "clients_fio_check"},
    {"a text with a line end", "INSERT INTO feeds VALUES (2, 3, E'Дафния\\n')",
     "feeds_name_check"},
    {"a text of 100 characters", "UPDATE feeds SET name = repeat('ы', 100) WHERE id = 1",
     "feeds_name_check"},
    {"a text code page 866 cannot hold", "UPDATE aquariums SET name = '日本' WHERE id = 3",
     "aquariums_name_check"},
    {"a predatory fish into a peaceful aquarium",
     "INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length) "
     "VALUES (3, 4, 1, 2, 50, 8)",
     "specimens_aquarium_id_unsold_type_fkey"},
    {"an unsold specimen into an untyped aquarium",
     "INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length) "
     "VALUES (3, 4, 2, 3, 5, 3)",
     "specimens_aquarium_id_unsold_type_fkey"},
    {"an unsold specimen moved to an aquarium of the other type",
     "UPDATE specimens SET aquarium_id = 1 WHERE id = 2",
     "specimens_aquarium_id_unsold_type_fkey"},
    {"the type of an aquarium that holds unsold fish changed",
     "UPDATE aquariums SET type = 1 WHERE id = 2", "specimens_aquarium_id_unsold_type_fkey"},
    {"the type of an aquarium that holds unsold fish taken away",
     "UPDATE aquariums SET type = 0 WHERE id = 1", "specimens_aquarium_id_unsold_type_fkey"},
    {"the type of a species with unsold fish changed",
     "UPDATE fishes SET type = 1 WHERE id = 2", "specimens_aquarium_id_unsold_type_fkey"},
    {"a specimen's own copy of its species' type changed",
     "UPDATE specimens SET fish_type = 1 WHERE id = 2", "specimens_fish_id_fish_type_fkey"},
    {"an order for no species", "INSERT INTO orders VALUES (2, 3, 99, 1, 0)",
     "orders_fish_id_fkey"},
    {"an order of no client", "INSERT INTO orders VALUES (2, 3, 1, 99, 0)",
     "orders_client_id_fkey"},
    {"an order taking no specimen", "UPDATE orders SET is_exicuted = 99 WHERE id = 2",
     "orders_taken_client_id_fish_id_fkey"},
    {"an order taking an unsold specimen", "UPDATE orders SET is_exicuted = 1 WHERE id = 2",
     "orders_taken_client_id_fish_id_fkey"},
    {"an order taking a specimen sold to another client",
     "UPDATE orders SET client_id = 2 WHERE id = 1", "orders_taken_client_id_fish_id_fkey"},
    {"a sold specimen given to another client", "UPDATE specimens SET is_sold = 2 WHERE id = 3",
     "orders_taken_client_id_fish_id_fkey"},
    {"an order taking a specimen of another species",
     "UPDATE orders SET fish_id = 1 WHERE id = 1", "orders_taken_client_id_fish_id_fkey"},
    {"a sold specimen made unsold under its order",
     "UPDATE specimens SET is_sold = 0 WHERE id = 3", "orders_taken_client_id_fish_id_fkey"},
    {"two orders taking one specimen", "INSERT INTO orders VALUES (2, 3, 2, 1, 3)",
     "orders_taken_key"},
    {"a sold specimen that no order took", "UPDATE specimens SET is_sold = 1 WHERE id = 2",
     "specimen 2 is sold, but no order took it"},
    {"an order letting go of its sold specimen", "UPDATE orders SET is_exicuted = 0 WHERE id = 1",
     "specimen 3 is sold, but no order took it"},
    {"an executed order removed", "DELETE FROM orders WHERE id = 1",
     "specimen 3 is sold, but no order took it"},
    {"every order removed at once", "TRUNCATE orders",
     "sold specimens would be left with no order that took them"},
    {"a client who has orders removed", "DELETE FROM clients WHERE id = 2",
     "orders_client_id_fkey"},
    {"a species that has specimens removed",
     "BEGIN; DELETE FROM orders WHERE id = 2; DELETE FROM fishes WHERE id = 1; COMMIT",
     "specimens_fish_id_fish_type_fkey"},
    {"an aquarium that holds specimens removed", "DELETE FROM aquariums WHERE id = 1",
     "specimens_aquarium_id"},
    {"a sold specimen removed", "DELETE FROM specimens WHERE id = 3",
     "orders_taken_client_id_fish_id_fkey"},
    {"a repeated id", "INSERT INTO feeds VALUES (2, 1, 'Дафния')", "feeds_pkey"},
    {"a repeated position", "INSERT INTO clients VALUES (1, 3, 'Сидоров')", "clients_pos_key"},
    {"a table's last id lowered",
     "UPDATE fishshop_ids SET last_id = 0 WHERE table_name = 'feeds'",
     "the ids and positions of table feeds only grow"},
    {"a table's next position lowered",
     "UPDATE fishshop_ids SET next_pos = 0 WHERE table_name = 'specimens'",
     "the ids and positions of table specimens only grow"},
    {"a kept id above the last id",
     "UPDATE fishshop_ids SET kept_id = 9 WHERE table_name = 'clients'", "fishshop_ids_check"},
    {"a table's count of rows set by hand",
     "UPDATE fishshop_ids SET rows = 7 WHERE table_name = 'orders'",
     "the count of rows of table orders is kept by the table itself"},
    {"a table's ids removed", "DELETE FROM fishshop_ids WHERE table_name = 'orders'",
     "cannot be removed"},
};

TEST_F(ServerSchema, PsqlCannotBreakARule) {
  make_small_shop();
  const std::string before = dump();
  ASSERT_NE(before.find("specimens:\n(0,1,1,1,100,10,0,1,,1)\n"), std::string::npos) << before;
  for (const Breach& b : BREACHES) {
    SCOPED_TRACE(b.what);
    const PsqlRun run = run_psql(db_->uri(), b.sql);
    EXPECT_NE(run.status, 0) << b.sql;
    EXPECT_NE(run.output.find(b.refused_by), std::string::npos) << run.output;
    const std::string after = dump();
    EXPECT_EQ(after, before);
    if (after != before) {
      // The next cases start from the small shop again, not from this breach.
      pg_close(link_);
      db_.reset();
      open_database("UTF8");
      make_small_shop();
    }
  }
}

// A change that keeps every rule, and what it leaves: the rules refuse
// only what breaks them. The cases touch different records, in turn.
struct KeptRule {
  const char* what;
  const char* sql;
  const char* check;  // a query of one value
  const char* found;
};

const KeptRule KEPT[] = {
    {"a text with a tab", "UPDATE clients SET fio = E'Иванов\\tИван' WHERE id = 1",
     "SELECT position(E'\\t' in fio) FROM clients WHERE id = 1", "7"},
    {"a text of 99 characters, 198 bytes in UTF-8",
     "UPDATE feeds SET name = repeat('ы', 99) WHERE id = 1",
     "SELECT char_length(name) FROM feeds WHERE id = 1", "99"},
    {"a sale made by hand: the specimen and its order together",
     "BEGIN; UPDATE specimens SET is_sold = 2 WHERE id = 1; "
     "UPDATE orders SET is_exicuted = 1 WHERE id = 2; COMMIT",
     "SELECT is_sold FROM specimens WHERE id = 1", "2"},
    {"an empty aquarium typed and stocked",
     "BEGIN; UPDATE aquariums SET type = 2 WHERE id = 3; "
     "INSERT INTO specimens (pos, id, fish_id, aquarium_id, weigth, length) "
     "VALUES (3, 4, 2, 3, 4, 2); COMMIT",
     "SELECT count(*) FROM specimens WHERE aquarium_id = 3 AND fish_type = 2", "1"},
    {"a peaceful specimen moved between peaceful aquariums",
     "UPDATE specimens SET aquarium_id = 3 WHERE id = 2",
     "SELECT aquarium_id FROM specimens WHERE id = 2", "3"},
};

TEST_F(ServerSchema, PsqlMayMakeAChangeThatKeepsTheRules) {
  make_small_shop();
  for (const KeptRule& k : KEPT) {
    SCOPED_TRACE(k.what);
    const PsqlRun run = run_psql(db_->uri(), k.sql);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(value(k.check), k.found);
  }
}

TEST_F(ServerSchema, ARowGivenNoIdTakesTheNextAndTheIdsFollow) {
  make_small_shop();
  const char* const FEED_IDS =
      "SELECT last_id || ' ' || next_pos || ' ' || rows FROM fishshop_ids "
      "WHERE table_name = 'feeds'";
  EXPECT_EQ(value(FEED_IDS), "2 2 2");
  ASSERT_EQ(run_psql(db_->uri(), "INSERT INTO feeds(name) VALUES ('x')").status, 0);
  EXPECT_EQ(value("SELECT pos || ' ' || id FROM feeds WHERE name = 'x'"), "2 3");
  EXPECT_EQ(value(FEED_IDS), "3 3 3");

  // Several rows at once take one id and position each; a row given its
  // id and position keeps them, and the table's follow.
  ASSERT_EQ(run_psql(db_->uri(), "INSERT INTO feeds(name) VALUES ('y'), ('z')").status, 0);
  ASSERT_EQ(run_psql(db_->uri(), "INSERT INTO feeds VALUES (10, 20, 'w')").status, 0);
  EXPECT_EQ(value("SELECT string_agg(pos || ':' || id, ' ' ORDER BY pos) FROM feeds"),
            "0:1 1:2 2:3 3:4 4:5 10:20");
  EXPECT_EQ(value(FEED_IDS), "20 11 6");

  // An id gone with its record is not issued again.
  ASSERT_EQ(run_psql(db_->uri(), "DELETE FROM feeds WHERE id = 20").status, 0);
  EXPECT_EQ(value(FEED_IDS), "20 11 5");
  ASSERT_EQ(run_psql(db_->uri(), "INSERT INTO feeds(name) VALUES ('v')").status, 0);
  EXPECT_EQ(value("SELECT pos || ' ' || id FROM feeds WHERE name = 'v'"), "11 21");
  EXPECT_EQ(value(FEED_IDS), "21 12 6");

  // Nor is one an update raised and its record took away.
  ASSERT_EQ(run_psql(db_->uri(), "UPDATE aquariums SET id = 40, pos = 7 WHERE id = 3").status, 0);
  ASSERT_EQ(run_psql(db_->uri(), "DELETE FROM aquariums WHERE id = 40").status, 0);
  ASSERT_EQ(run_psql(db_->uri(), "INSERT INTO aquariums(name) VALUES ('Новый')").status, 0);
  EXPECT_EQ(value("SELECT max(pos) || ' ' || max(id) FROM aquariums"), "8 41");

  // TRUNCATE counts its rows away too.
  ASSERT_EQ(run_psql(db_->uri(), "TRUNCATE orders, specimens").status, 0);
  EXPECT_EQ(value("SELECT rows FROM fishshop_ids WHERE table_name = 'specimens'"), "0");
  EXPECT_EQ(value("SELECT last_id FROM fishshop_ids WHERE table_name = 'specimens'"), "3");
}

void skip_without_postgres() { SKIP_WITHOUT_POSTGRES(); }

TEST(PgCluster, AMissingClusterIsSaidAndFailsWhereRequired) {
  TempFolder folder;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* said;
  };
  const Case cases[] = {
      {"no PostgreSQL", {{"absent", "PostgreSQL is not installed (no initdb)\n"}},
       "PostgreSQL is not installed (no initdb)"},
      {"no cluster started", {}, "no PostgreSQL cluster was started in"},
      {"a cluster no longer running",
       {{"socket", folder.path() + "/gone\n"}, {"port", "54329\n"}, {"bin", "/nowhere\n"}},
       "is not running (no socket"},
  };
  std::string why;
  {
    EnvSet unset("FISHSHOP_TEST_PG", "");
    EXPECT_FALSE(pg_cluster_available(why));
    EXPECT_NE(why.find("FISHSHOP_TEST_PG is not set"), std::string::npos) << why;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = folder.path() + "/" + std::to_string(&c - cases);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    for (const auto& [name, text] : c.files) write_file(dir + "/" + name, text);
    EnvSet place("FISHSHOP_TEST_PG", dir);
    EXPECT_FALSE(pg_cluster_available(why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  // Where a cluster is required (CI), its absence fails the test that
  // wanted it, with the reason.
  EnvSet unset("FISHSHOP_TEST_PG", "");
  EnvSet required("FISHSHOP_REQUIRE_POSTGRES", "1");
  EXPECT_FATAL_FAILURE(skip_without_postgres(),
                       "FISHSHOP_REQUIRE_POSTGRES=1, but FISHSHOP_TEST_PG is not set");
}

}  // namespace
