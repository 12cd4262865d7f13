// --edit and --import on a shop on a PostgreSQL server, through the real
// binary: each beside the same tool on a files shop holding the same
// records (the same words, statuses, records and history lines), and the
// edit beside a counter that works while the editor is open (the editor's
// script runs psql on the server before it returns).
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/tools/table_form.h"
#include "storage/server/pg_link.h"
#include "storage/server/server_shop.h"
#include "storage/shop/shop_start.h"
#include "testing/pg_cluster.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const char* const CLOCK = "FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00";

// A shop without problems whose clients stand out of id order: specimen 1
// is sold to client 1 by order 1; order 2 of client 2 waits for a piranha;
// specimens 2 and 3 are unsold guppies in aquarium 2; aquarium 3 is empty.
const DbFiles SHOP = {
    "3\n1\nРиф\n1\n2\nОкно\n2\n3\nПустой\n0\n",
    "1\n1\nМотыль\n",
    "2\n1\nПиранья\n1\n1\n2\nГуппи\n1\n2\n",
    "3\n1\n1\n1\n5\n5\n1\n2\n2\n2\n5\n5\n0\n3\n2\n2\n4\n4\n0\n",
    "3\n1\nОрлов И. П.\n3\nСидоров\n2\nПетрова\n",
    "2\n1\n1\n1\n1\n2\n1\n2\n0\n",
};

void write_shop() {
  write_db(cp(SHOP.aquarium), cp(SHOP.feed), cp(SHOP.fish), SHOP.speciment, cp(SHOP.client),
           SHOP.order);
}

std::string num(int64_t v) { return std::to_string(v); }

// Puts `tables` on the server `uri` as a files shop holds them: the
// shop's tables made there, each record at its place in its table, each
// table's last and kept id; in one transaction.
bool seed_server(const std::string& uri, const ShopTables& tables, std::string& error) {
  ServerShop shop;
  std::vector<std::string> notices;
  if (!open_server_shop(uri, shop, notices, error)) return false;
  PgError e;
  bool ok = pg_do(shop.link, "BEGIN", e);
  for (TableId id : all_table_ids()) {
    ok = ok && with_table(tables, id, [&](const auto& table) {
      using Record = record_of<decltype(table)>;
      std::string columns = "pos", marks = "$1";
      int n = 1;
      for (const Field<Record>& f : FIELDS<Record>) {
        columns += std::string(", ") + f.name;
        marks += ", $" + num(++n);
      }
      const std::string sql = std::string("INSERT INTO ") + server_table(id) + " (" + columns +
                              ") VALUES (" + marks + ")";
      for (size_t i = 0; i < table.items.size(); ++i) {
        std::vector<std::string> values{num(static_cast<int64_t>(i))};
        for (const Field<Record>& f : FIELDS<Record>)
          values.push_back(f.kind == FieldKind::INTEGER
                               ? num(table.items[i].*(f.integer))
                               : std::string(text_of(table.items[i].*(f.text))));
        std::vector<const char*> params;
        for (const std::string& v : values) params.push_back(v.c_str());
        if (!pg_do(shop.link, sql.c_str(), e, params)) return false;
      }
      const std::string name = server_table(id), last = num(table.last_id),
                        kept = num(table.kept_id);
      return pg_do(shop.link,
                   "UPDATE fishshop_ids SET last_id = $2, kept_id = $3 WHERE table_name = $1", e,
                   {name.c_str(), last.c_str(), kept.c_str()});
    });
  }
  ok = ok && pg_do(shop.link, "COMMIT", e);
  if (!ok) error = pg_error_line(e);
  return ok;
}

// The records of every table in table order, one a line, with each
// table's last and kept id: two shops compare as texts.
std::string described(const ShopTables& tables) {
  std::string text;
  for (TableId id : all_table_ids())
    with_table(tables, id, [&](const auto& table) {
      using Record = record_of<decltype(table)>;
      text += std::string(table_base(id)) + " last " + num(table.last_id) + " kept " +
              num(table.kept_id) + "\n";
      for (const Record& r : table.items) {
        for (const Field<Record>& f : FIELDS<Record>)
          text += (f.kind == FieldKind::INTEGER ? num(r.*(f.integer))
                                                : std::string(text_of(r.*(f.text)))) +
                  "\t";
        text += "\n";
      }
    });
  return text;
}

std::string files_shop() {
  ShopTables tables;
  std::string error;
  EXPECT_TRUE(load_all_tables("db", tables, error)) << error;
  return described(tables);
}

// The history's lines of the files shop, without the header.
std::vector<std::string> files_history() {
  std::vector<std::string> lines;
  const std::string text = file("db/history");
  if (text == "<missing>") return lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  if (!lines.empty() && lines[0] == "fishshop history 1") lines.erase(lines.begin());
  return lines;
}

struct ServerState {
  std::string tables;
  std::vector<std::string> history;
};

ServerState server_shop(const std::string& uri) {
  ServerShop shop;
  std::vector<std::string> notices;
  std::string error;
  ServerState state;
  EXPECT_TRUE(open_server_shop(uri, shop, notices, error)) << error;
  ShopTables tables;
  EXPECT_TRUE(load_server_tables(shop, tables, error)) << error;
  state.tables = described(tables);
  EXPECT_TRUE(stream_server_history(
      shop,
      [&](std::string_view line) {
        state.history.emplace_back(line);
        return true;
      },
      error))
      << error;
  return state;
}

// The files shop's line of a saved table as the server shop says it: no
// .old copy, and for an edit the history named instead.
std::string as_on_server(std::string out, bool edit) {
  const std::string old = ", прежняя - в ", tail = ". Записей";
  for (size_t at = out.find(old); at != std::string::npos; at = out.find(old, at + 1)) {
    const size_t end = out.find(tail, at);
    out.replace(at, end - at,
                edit ? ", прежние значения записей - в истории магазина (--history)" : "");
  }
  return out;
}

// A files shop in db/ of a temporary folder beside a fresh database, both
// holding SHOP, and an editor script for both.
class ServerChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    std::string why;
    ASSERT_TRUE(find_pg_cluster(cluster_, why)) << why;
    fs::create_directory(tmp());
  }

  // A fresh files shop and database holding SHOP; false if it could not be made.
  void fresh(TestDatabase& db) {
    ASSERT_TRUE(db.made()) << db.error();
    fs::remove_all("db");
    write_shop();
    ShopTables tables;
    std::string error;
    ASSERT_TRUE(load_all_tables("db", tables, error)) << error;
    ASSERT_TRUE(seed_server(db.uri(), tables, error)) << error;
  }

  std::string tmp() const { return folder_.path() + "/tmp"; }
  std::string psql(const std::string& uri, const std::string& sql) const {
    return cluster_.bin + "/psql -X -q -v ON_ERROR_STOP=1 '" + uri + "' -c \"" + sql + "\"";
  }
  void set_editor(const std::string& body) {
    write_file(folder_.path() + "/editor.sh", body + "\n");
  }
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_binary_with(args, input, 20000,
                           {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", CLOCK,
                            "EDITOR=sh " + folder_.path() + "/editor.sh", "TMPDIR=" + tmp()});
  }
  // The same run on the server, its words with the shop ("<database>
  // (<where>)") named as the files shop's folder is.
  RunResult run_on(const TestDatabase& db, std::vector<std::string> args,
                   const std::string& input = "") {
    args.insert(args.begin(), {"--db", db.uri()});
    RunResult r = run(args, input);
    const std::regex place(db.name() + " \\([^)]*\\)/");
    r.out = std::regex_replace(r.out, place, "db/");
    r.err = std::regex_replace(r.err, place, "db/");
    return r;
  }

  TempFolder folder_;
  PgCluster cluster_;
};

using ServerEdit = ServerChangeTest;
using ServerImport = ServerChangeTest;

// Every way an edit ends, on both shops: the same status and words (but
// the line of a saved table, which names the history instead of a .old
// copy), then the same records, ids issued and kept, and history lines.
TEST_F(ServerEdit, SaysAndStoresWhatTheSameEditOfAFilesShopDoes) {
  const std::string tab = "\t";
  struct Case {
    const char* what;
    std::vector<std::string> tables;
    std::string script, input;
    int status;
  };
  const Case cases[] = {
      {"a name corrected", {"client"}, "sed -i 's/Петрова/Петрова А./' \"$1\"", "", 0},
      {"the highest id removed and one added with id 0",
       {"client"},
       "sed -i '/^3\t/d' \"$1\" && printf '0\\tНовый\\n' >> \"$1\"",
       "",
       0},
      {"the highest id removed: kept", {"client"}, "sed -i '/^3\t/d' \"$1\"", "", 0},
      {"a record moved to the top and one corrected",
       {"client"},
       "{ head -n 1 \"$1\"; grep '^2\t' \"$1\"; tail -n +2 \"$1\" | grep -v '^2\t' | sed "
       "'s/Сидоров/Сидорова/'; } > form && cat form > \"$1\"",
       "",
       0},
      {"a client and an order for her in one form",
       {"client", "order"},
       "sed -i '/^id\tfish_id/i 0\\tНовикова' \"$1\" && printf '0\\t1\\t4\\t0\\n' >> \"$1\"",
       "",
       0},
      {"a specimen served to the waiting order by hand",
       {"speciment", "order"},
       "sed -i 's/^2\t2\t2\t5\t5\t0$/2\t2\t2\t5\t5\t2/; s/^2\t1\t2\t0$/2\t2\t2\t2/' \"$1\"",
       "",
       0},
      {"a faulty form, given up", {"client"}, "sed -i 's/^1\t/1x\t/' \"$1\"", "н\n", 1},
      {"a client others need, removed", {"client"}, "sed -i '/^1\t/d' \"$1\"", "н\n", 1},
      {"an aquarium whose fish would mix types",
       {"aquarium"},
       "sed -i 's/^2\tОкно\t2/2\tОкно\t1/' \"$1\"",
       "н\n",
       1},
      {"left as it was", {"client"}, ":", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase db("serveredit");
    fresh(db);
    if (HasFatalFailure()) return;
    set_editor(c.script);
    std::vector<std::string> args = {"--edit"};
    args.insert(args.end(), c.tables.begin(), c.tables.end());
    std::vector<std::string> files_args = {"--db", "db"};
    files_args.insert(files_args.end(), args.begin(), args.end());
    const RunResult on_files = run(files_args, c.input);
    EXPECT_EQ(on_files.status, c.status) << on_files.err;
    const RunResult on_server = run_on(db, args, c.input);
    EXPECT_EQ(on_server.status, on_files.status) << on_server.err;
    EXPECT_EQ(on_server.out, as_on_server(on_files.out, true));
    EXPECT_EQ(on_server.err, on_files.err);
    const ServerState server = server_shop(db.uri());
    EXPECT_EQ(server.tables, files_shop());
    EXPECT_EQ(server.history, files_history());
    EXPECT_TRUE(fs::is_empty(tmp())) << "a form was left behind";
  }
}

// A counter that changes, removes or takes the id of a record the edit
// stands on while the editor is open: the edit is refused and stores
// nothing; the counter's change stays.
TEST_F(ServerEdit, IsRefusedWhenACounterChangedTheSameRecordMeanwhile) {
  struct Case {
    const char* what;
    std::vector<std::string> tables;
    std::string script, counter, record;
  };
  const Case cases[] = {
      {"the corrected client renamed", {"client"}, "sed -i 's/Петрова/Петрова А./' \"$1\"",
       "UPDATE clients SET fio = 'Иванова' WHERE id = 2", "Клиент 2 «Петрова»"},
      {"the removed order cancelled", {"order"}, "sed -i '/^2\t1\t2\t0$/d' \"$1\"",
       "DELETE FROM orders WHERE id = 2", "Заказ 2"},
      {"the client moved and corrected, renamed",
       {"client"},
       "{ head -n 1 \"$1\"; grep '^2\t' \"$1\" | sed 's/Петрова/Петрова А./'; tail -n +2 "
       "\"$1\" | grep -v '^2\t'; } > form && cat form > \"$1\"",
       "UPDATE clients SET fio = 'Иванова' WHERE id = 2", "Клиент 2 «Петрова»"},
      {"the id typed for a new client taken", {"client"}, "printf '10\\tНовый\\n' >> \"$1\"",
       "INSERT INTO clients (id, fio) VALUES (10, 'Другой')", "Клиент 10"},
      // The order would name the counter's client once the new client's id
      // follows the server's.
      {"a new client's id, named by a new order, issued to a counter",
       {"client", "order"},
       "sed -i '/^id\tfish_id/i 0\\tНовикова' \"$1\" && printf '0\\t1\\t4\\t0\\n' >> \"$1\"",
       "INSERT INTO clients (fio) VALUES ('Другой')", "Клиент 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What the counter alone makes of the shop.
    TestDatabase alone("serveredit");
    fresh(alone);
    if (HasFatalFailure()) return;
    const ServerState before = server_shop(alone.uri());
    ASSERT_EQ(run_psql(alone.uri(), c.counter).status, 0);
    const ServerState counter_alone = server_shop(alone.uri());
    ASSERT_NE(counter_alone.tables, before.tables);

    TestDatabase again("serveredit");
    fresh(again);
    if (HasFatalFailure()) return;
    set_editor(c.script + " && " + psql(again.uri(), c.counter));
    std::vector<std::string> args = {"--edit"};
    args.insert(args.end(), c.tables.begin(), c.tables.end());
    const RunResult r = run_on(again, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string shown = c.tables.size() == 1
                                  ? "таблица db/" + c.tables[0] + " осталась"
                                  : "таблицы db/" + c.tables[0] + ", db/" + c.tables[1] + " остались";
    EXPECT_EQ(r.err,
              "Пока форма была в редакторе, другой экземпляр программы изменил на сервере "
              "запись, которую меняет исправление: " +
                  c.record +
                  ". Чтобы не затереть его изменение, исправьте таблицу снова.\nИсправление "
                  "не сохранено: " +
                  shown + (c.tables.size() == 1 ? " как была.\n" : " как были.\n"));
    const ServerState after = server_shop(again.uri());
    EXPECT_EQ(after.tables, counter_alone.tables);
    EXPECT_TRUE(after.history.empty());
  }
}

// A counter's change to a record the edit leaves alone can still make the
// edit break a rule (an order for the client it removes): the server's own
// rules refuse it at the commit, and nothing of it is stored.
TEST_F(ServerEdit, IsRefusedByTheServersRulesWhenACounterMadeItBreakOneMeanwhile) {
  TestDatabase db("serveredit");
  fresh(db);
  if (HasFatalFailure()) return;
  set_editor("sed -i '/^3\t/d' \"$1\" && " +
             psql(db.uri(), "INSERT INTO orders (fish_id, client_id, is_exicuted) VALUES (1, 3, 0)"));
  const RunResult r = run_on(db, {"--edit", "client"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string opening =
      "Пока форма была в редакторе, другой экземпляр программы изменил магазин на сервере так, "
      "что исправление нарушило бы его правила (";
  const std::string closing =
      "). Исправьте таблицу снова.\nИсправление не сохранено: таблица db/client осталась как "
      "была.\n";
  EXPECT_EQ(r.err.rfind(opening, 0), 0u) << r.err;
  EXPECT_TRUE(r.err.size() > closing.size() &&
              r.err.compare(r.err.size() - closing.size(), closing.size(), closing) == 0)
      << r.err;
  const ServerState state = server_shop(db.uri());
  EXPECT_NE(state.tables.find("3\t" + cp("Сидоров")), std::string::npos) << state.tables;
  EXPECT_NE(state.tables.find("3\t1\t3\t0\t"), std::string::npos) << state.tables;
  EXPECT_TRUE(state.history.empty());
}

// What a counter does to other records meanwhile is no reason to refuse:
// the edit is stored beside it, and a record the edit adds takes the id
// after the counter's.
TEST_F(ServerEdit, StoresBesideACounterThatChangedOtherRecordsMeanwhile) {
  TestDatabase db("serveredit");
  fresh(db);
  if (HasFatalFailure()) return;
  set_editor("sed -i 's/Орлов И. П./Орлов И. И./' \"$1\" && printf '0\\tНовый\\n' >> \"$1\" && " +
             psql(db.uri(), "UPDATE clients SET fio = 'Иванова' WHERE id = 2; "
                            "INSERT INTO clients (fio) VALUES ('Другой')"));
  const RunResult r = run_on(db, {"--edit", "client"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Таблица db/client сохранена, прежние значения записей - в истории магазина "
            "(--history). Записей добавлено: 1, изменено: 1, удалено: 0.\n");
  ServerShop shop;
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_server_shop(db.uri(), shop, notices, error)) << error;
  ShopTables t;
  ASSERT_TRUE(load_server_tables(shop, t, error)) << error;
  ASSERT_EQ(t.clients.items.size(), 5u);
  const std::pair<int32_t, std::string> expected[] = {
      {1, "Орлов И. И."}, {3, "Сидоров"}, {2, "Иванова"}, {4, "Другой"}, {5, "Новый"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.clients.items[i].id, expected[i].first) << i;
    EXPECT_EQ(std::string(text_of(t.clients.items[i].fio)), cp(expected[i].second)) << i;
  }
  EXPECT_EQ(t.clients.last_id, 5);
  const ServerState state = server_shop(db.uri());
  ASSERT_EQ(state.history.size(), 2u);
  EXPECT_NE(state.history[0].find("\tcorrected\tclient\t1\t"), std::string::npos)
      << state.history[0];
  EXPECT_NE(state.history[1].find("\tentered\tclient\t5\t"), std::string::npos)
      << state.history[1];
}

// A record the edit only moves keeps the fields a counter gave it
// meanwhile: the edit writes its place, not its fields.
TEST_F(ServerEdit, AMovedRecordKeepsWhatACounterGaveItMeanwhile) {
  TestDatabase db("serveredit");
  fresh(db);
  if (HasFatalFailure()) return;
  set_editor("{ head -n 1 \"$1\"; grep '^2\t' \"$1\"; tail -n +2 \"$1\" | grep -v '^2\t'; } > "
             "form && cat form > \"$1\" && " +
             psql(db.uri(), "UPDATE clients SET fio = 'Иванов' WHERE id = 1; "
                            "UPDATE clients SET fio = 'Иванова' WHERE id = 2"));
  const RunResult r = run_on(db, {"--edit", "client"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Таблица db/client сохранена, прежние значения записей - в истории магазина "
            "(--history). Записей добавлено: 0, изменено: 0, удалено: 0.\n");
  ServerShop shop;
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_server_shop(db.uri(), shop, notices, error)) << error;
  ShopTables t;
  ASSERT_TRUE(load_server_tables(shop, t, error)) << error;
  ASSERT_EQ(t.clients.items.size(), 3u);
  const std::pair<int32_t, std::string> expected[] = {
      {2, "Иванова"}, {1, "Иванов"}, {3, "Сидоров"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.clients.items[i].id, expected[i].first) << i;
    EXPECT_EQ(std::string(text_of(t.clients.items[i].fio)), cp(expected[i].second)) << i;
  }
  EXPECT_TRUE(server_shop(db.uri()).history.empty());
}

// No transaction is open while the editor runs: a connection the server
// dropped meanwhile is made again for the save.
TEST_F(ServerEdit, ConnectsAgainWhenTheServerDroppedTheConnectionWhileTheEditorWasOpen) {
  TestDatabase db("serveredit");
  fresh(db);
  if (HasFatalFailure()) return;
  set_editor("sed -i 's/Петрова/Петрова А./' \"$1\" && " +
             psql(db.uri(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                            "datname = current_database() AND pid <> pg_backend_pid()") +
             " > /dev/null");
  const RunResult r = run_on(db, {"--edit", "client"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Таблица db/client сохранена, прежние значения записей - в истории магазина "
            "(--history). Записей добавлено: 0, изменено: 1, удалено: 0.\n");
  const ServerState state = server_shop(db.uri());
  EXPECT_NE(state.tables.find(cp("Петрова А.")), std::string::npos);
  EXPECT_EQ(state.history.size(), 1u);
}

// An import on both shops: the same status and words (the saved line
// without a .old copy), records and history lines; one refused by a rule
// leaves the server as it was.
TEST_F(ServerImport, SaysAndStoresWhatTheSameImportIntoAFilesShopDoes) {
  struct Case {
    const char* what;
    std::string table, csv;
    bool piped;
    int status;
  };
  const Case cases[] = {
      {"clients with new ids", "client", "id,fio\n,Новиков\n0,Белова\n", false, 0},
      {"ids given above the last", "client", "fio,id\nНовиков,7\nБелова,9\n", false, 0},
      {"specimens from standard input", "speciment",
       "fish_id,aquarium_id,weigth,length,is_sold\n2,2,3,3,0\n1,1,6,6,0\n", true, 0},
      {"refused: a species that is not there", "order",
       "fish_id,client_id,is_exicuted\n1,2,0\n9,1,0\n", false, 1},
      {"refused: a guppy among predators", "speciment",
       "fish_id,aquarium_id,weigth,length,is_sold\n2,1,3,3,0\n", true, 1},
      {"refused: an id the table gave", "client", "id,fio\n2,Новиков\n", false, 1},
      {"no rows", "client", "id,fio\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase db("serverimport");
    fresh(db);
    if (HasFatalFailure()) return;
    write_file("rows.csv", c.csv);
    const std::string from = c.piped ? "-" : "rows.csv";
    const std::string input = c.piped ? c.csv : "";
    const ServerState before = server_shop(db.uri());
    const RunResult on_files = run({"--db", "db", "--import", c.table, from}, input);
    EXPECT_EQ(on_files.status, c.status) << on_files.err;
    const RunResult on_server = run_on(db, {"--import", c.table, from}, input);
    EXPECT_EQ(on_server.status, on_files.status) << on_server.err;
    EXPECT_EQ(on_server.out, as_on_server(on_files.out, false));
    EXPECT_EQ(on_server.err, on_files.err);
    const ServerState server = server_shop(db.uri());
    EXPECT_EQ(server.tables, files_shop());
    EXPECT_EQ(server.history, files_history());
    if (c.status != 0) {
      EXPECT_EQ(server.tables, before.tables);
      EXPECT_TRUE(server.history.empty());
    }
  }
}

// A database without the shop's tables is not made a shop by a change to
// whole tables: refused, and left empty.
TEST_F(ServerEdit, ADatabaseWithoutTheShopIsLeftEmpty) {
  TestDatabase db("serveredit");
  ASSERT_TRUE(db.made()) << db.error();
  write_file("rows.csv", "id,fio\n,Новиков\n");
  set_editor(":");
  const RunResult edit = run_on(db, {"--edit", "client"});
  EXPECT_EQ(edit.status, 1);
  EXPECT_NE(edit.err.find("нет таблиц магазина: исправлять можно только таблицы существующего "
                          "магазина"),
            std::string::npos)
      << edit.err;
  const RunResult import = run_on(db, {"--import", "client", "rows.csv"});
  EXPECT_EQ(import.status, 1);
  EXPECT_NE(import.err.find("нет таблиц магазина: загружать записи можно только"),
            std::string::npos)
      << import.err;
  const PsqlRun tables =
      run_psql(db.uri(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
  EXPECT_EQ(tables.status, 0);
  EXPECT_NE(tables.output.find("0"), std::string::npos) << tables.output;
}

}  // namespace
