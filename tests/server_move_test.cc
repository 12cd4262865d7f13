// A shop moved into an empty database on a PostgreSQL server and copied
// back into a folder through the binary (--backup both ways): the same
// files byte for byte, and nothing made on the server by a move refused or
// failed half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/records.h"
#include "storage/server/pg_link.h"
#include "storage/text/history_file.h"
#include "storage/text/history_text.h"
#include "storage/text/kept_ids.h"
#include "testing/pg_cluster.h"
#include "testing/shop_session.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> CLOCK = {"LC_ALL=C.UTF-8",
                                        "FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00"};

RunResult fishshop(const std::vector<std::string>& args) {
  return run_binary_with(args, "", 60000, CLOCK);
}

// Every file of a folder by name, as file() reads it.
std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = file(e.path().string());
  return files;
}

// Expects the same files in both folders, byte for byte, each difference
// said by the file and the first byte that differs (a whole table in a
// message would be megabytes). An empty file of kept ids keeps none, as no
// file does: a copy writes none.
void expect_same_files(const std::string& from, const std::string& copy) {
  std::map<std::string, std::string> a = files_in(from), b = files_in(copy);
  if (a.count(KEPT_IDS) != 0 && a[KEPT_IDS].empty() && b.count(KEPT_IDS) == 0) a.erase(KEPT_IDS);
  std::string names_a, names_b;
  for (const auto& [name, bytes] : a) names_a += name + " ";
  for (const auto& [name, bytes] : b) names_b += name + " ";
  EXPECT_EQ(names_b, names_a);
  for (const auto& [name, bytes] : a) {
    if (b.count(name) == 0 || b[name] == bytes) continue;
    const std::string& other = b[name];
    size_t at = 0;
    while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) ++at;
    ADD_FAILURE() << copy << "/" << name << " differs from " << from << "/" << name
                  << " from byte " << at << " (sizes " << other.size() << " and " << bytes.size()
                  << "): \"" << other.substr(at, 40) << "\" against \"" << bytes.substr(at, 40)
                  << "\"";
  }
}

// The first value `query` gives on the database, its texts in code page 866.
std::string value(const std::string& uri, const char* query) {
  PgLink link;
  std::string error;
  if (!pg_connect(uri, link, error)) return "<" + error + ">";
  PgResult r;
  PgError e;
  if (!pg_run(link, query, {}, r, e)) return "<" + e.text + ">";
  return std::string(pg_text(r.get(), 0, 0));
}

// The relations of the database's schema, as "a, b, c" ("" when empty).
std::string relations(const std::string& uri) {
  return value(uri,
               "SELECT string_agg(c.relname, ', ' ORDER BY c.relname) FROM pg_class c "
               "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'");
}

void sql(const std::string& uri, const std::string& statement) {
  const PsqlRun run = run_psql(uri, statement);
  ASSERT_EQ(run.status, 0) << statement << ": " << run.output;
}

// Moves the shop in db/ into a fresh database, copies it back into back/,
// and expects the same files there.
void expect_there_and_back(const std::string& what,
                           const std::function<void(const std::string& uri)>& on_server = {}) {
  SCOPED_TRACE(what);
  TestDatabase db("move");
  ASSERT_TRUE(db.made()) << db.error();
  const RunResult there = fishshop({"--db", "db", "--backup", db.uri()});
  ASSERT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.err, "");
  EXPECT_NE(there.out.find("Магазин из папки db перенесён на сервер: база данных " + db.name()),
            std::string::npos)
      << there.out;
  if (on_server) on_server(db.uri());
  const RunResult back = fishshop({"--db", db.uri(), "--backup", "back"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "Копия таблиц записана в папку back\n");
  expect_same_files("db", "back");
  // The copy is a shop that starts, and finds nothing wrong.
  const RunResult check = fishshop({"--db", "back", "--check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A shop as a save writes it, through the real folder.
void put(const ShopTables& tables) {
  ASSERT_TRUE(shop_session::put_shop(real_file_seam(), tables));
}

// Sets a text field to the code page 866 bytes of `utf8`.
void name(char (&field)[NAME_SIZE], const std::string& utf8) {
  const std::string text = cp(utf8);
  std::memset(field, 0, NAME_SIZE);
  std::memcpy(field, text.data(), std::min(text.size(), static_cast<size_t>(MAX_TEXT)));
}

// Ids out of order, kept ids above the last records, names holding tabs,
// backslashes and the letters code page 866 has, and a history whose lines
// hold escaped texts.
ShopTables odd_shop() {
  ShopTables t;
  Aquarium a1{7, FISH_TYPE_NON_PREDATORY, {}}, a2{2, FISH_TYPE_NONE, {}};
  name(a1.name, "Банка\tс табом и \\ косой чертой");
  name(a2.name, "Ёмкость №2 угловая");
  t.aquariums.add(a1);
  t.aquariums.add(a2);
  Feed f{5, {}};
  name(f.name, "Мотыль\\n (не перевод строки)");
  t.feeds.add(f);
  // Every byte a text may hold, so that none is lost on the way through
  // the server's own encoding: the upper half of code page 866 in two
  // names, and the printable ASCII (with the tab) in a third.
  for (int from : {0x80, 0xC0, 0x20}) {
    Feed raw{0, {}};
    size_t n = 0;
    const int end = from == 0x20 ? 0x7F : from + 0x40;
    for (int b = from; b < end; ++b) raw.name[n++] = static_cast<char>(b);
    if (from == 0x20) raw.name[n++] = '\t';
    t.feeds.add(raw);
  }
  Fish fish{3, 5, FISH_TYPE_NON_PREDATORY, {}}, shark{1, 5, FISH_TYPE_PREDATORY, {}};
  name(fish.name, "Гуппи");
  name(shark.name, "Акула\tмалая");
  t.fishes.add(fish);
  t.fishes.add(shark);
  t.fishes.kept_id = 9;
  t.fishes.last_id = 9;
  Client c1{4, {}}, c2{1, {}};
  name(c1.fio, "Орлов\tИ. И.");
  name(c2.fio, "Ёлкин");
  t.clients.add(c1);
  t.clients.add(c2);
  t.specimens.add({12, 3, 7, 10, 20, 4});
  t.specimens.add({3, 3, 7, 11, 21, 0});
  t.specimens.add({8, 1, 2, 30, 40, 1});
  t.specimens.kept_id = 15;
  t.specimens.last_id = 15;
  t.orders.add({2, 3, 4, 12});
  t.orders.add({1, 1, 1, 8});
  t.orders.add({6, 3, 1, 0});
  return t;
}

}  // namespace

// Shops the menus left, one of the decoded shops the session fuzzer starts
// from, and a shop of odd ids and texts, each moved there and back.
TEST(ServerMove, ThereAndBackGivesTheSameFilesByteForByte) {
  SKIP_WITHOUT_POSTGRES();
  const std::string corpus = std::string(FISHSHOP_SOURCE_DIR) + "/fuzz/corpus/fuzz_session/";
  for (const char* session : {"long_session", "order_then_specimen", "specimen_notifies_waiting",
                              "feeds_run_out_of_ids", "add_fish_letters"}) {
    TempFolder tmp;
    ASSERT_TRUE(shop_session::put_small_shop(real_file_seam()));
    const shop_session::End end = shop_session::run(real_file_seam(), file(corpus + session), {});
    ASSERT_TRUE(end.opened) << session << ": " << end.err;
    expect_there_and_back(session);
  }
  {
    TempFolder tmp;
    write_db("", "", "", "", "", "");
    expect_there_and_back("an empty shop");
  }
  {
    TempFolder tmp;
    put(shop_session::shop_of_bytes("\x04\x03\x04\x06\x03\x05\xff\x17\x88\x21\x9a\x5c\x0f"));
    expect_there_and_back("a decoded shop with kept ids");
  }
  {
    TempFolder tmp;
    const ShopTables t = odd_shop();
    put(t);
    ASSERT_NE(file("db/kept_ids"), "<missing>");
    std::string history = std::string(HISTORY_HEADER) + "\n";
    history += history_line_text(
        record_line(HistoryAction::ENTERED, t.aquariums.items[0]));
    history += history_line_text(record_line(HistoryAction::ENTERED, t.clients.items[0]));
    HistoryLine corrected = history_line(HistoryAction::CORRECTED, TableId::FEEDS, 5);
    corrected.changes.push_back({"name", cp("Мотыль\tстарый\\"), cp("Мотыль\\n")});
    history += history_line_text(corrected);
    ASSERT_NE(history.find("\\t"), std::string::npos);
    ASSERT_NE(history.find("\\\\"), std::string::npos);
    write_file("db/history", history);
    // On the server as the menus read it: rows in table order, the ids a
    // table keeps, texts with their tabs and backslashes as they are.
    const char* odd = "ids out of order, kept ids, tabs and escapes";
    expect_there_and_back(odd, [](const std::string& uri) {
      EXPECT_EQ(value(uri, "SELECT string_agg(id::text || ':' || fish_type, ',' ORDER BY pos) "
                           "FROM specimens"),
                "12:2,3:2,8:1");
      EXPECT_EQ(value(uri, "SELECT last_id || ' ' || kept_id || ' ' || next_pos || ' ' || rows "
                           "FROM fishshop_ids WHERE table_name = 'fishes'"),
                "9 9 2 2");
      EXPECT_EQ(value(uri, "SELECT name FROM aquariums WHERE pos = 0"),
                cp("Банка\tс табом и \\ косой чертой"));
      EXPECT_EQ(value(uri, "SELECT count(*) FROM history WHERE line LIKE '%\\\\t%'"), "3");
    });
  }
}

// Thousands of rows go in many pieces of COPY; the positions and the ids
// come back as they were.
TEST(ServerMove, ALargeShopGoesInPiecesAndComesBack) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  ShopTables t;
  t.aquariums.add({1, FISH_TYPE_NON_PREDATORY, {}});
  name(t.aquariums.items[0].name, "Общий");
  t.feeds.add({1, {}});
  name(t.feeds.items[0].name, "Мотыль");
  t.fishes.add({1, 1, FISH_TYPE_NON_PREDATORY, {}});
  name(t.fishes.items[0].name, "Гуппи");
  for (int32_t i = 1; i <= 2000; ++i) {
    Client c{2001 - i, {}};
    name(c.fio, "Покупатель\t№" + std::to_string(i));
    t.clients.add(c);
  }
  for (int32_t i = 1; i <= 20000; ++i) {
    const int32_t id = i % 2 == 0 ? i : 40001 - i;  // out of order
    const int32_t client = i <= 2000 ? i : 0;
    t.specimens.add({id, 1, 1, 10 + i % 7, 20 + i % 5, client});
    if (client != 0) t.orders.add({i, 1, client, id});
  }
  put(t);
  expect_there_and_back("20,000 specimens");
}

TEST(ServerMove, AShopWithProblemsIsRefusedAndNothingIsMade) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  write_db("1\n1\n" + cp("Большой") + "\n2\n", FEED_FILE, FISH_FILE, "1\n1\n1\n1\n10\n20\n0\n",
           "2\n1\n" + cp("Орлов") + "\n1\n" + cp("Петров") + "\n", "0\n");
  TestDatabase db("refused");
  ASSERT_TRUE(db.made()) << db.error();
  const RunResult run = fishshop({"--db", "db", "--backup", db.uri()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const RunResult check = fishshop({"--db", "db", "--check"});
  const std::string problem = "Предупреждение: В файле db/client номер 1 встречается 2 раза";
  ASSERT_NE(check.out.find(problem + "\n"), std::string::npos) << check.out;
  EXPECT_EQ(run.err, problem +
                         "\nМагазин не перенесён на сервер: в таблицах найдено нарушений правил: "
                         "1. Сервер таких таблиц не примет: исправьте их (fishshop --db db --edit "
                         "ТАБЛИЦА) и проверьте (fishshop --db db --check)\n");
  EXPECT_EQ(relations(db.uri()), "");
}

// A history the move could not carry as it is: one that is not ours, and
// one whose last line was cut short (the next start of the folder cuts it).
TEST(ServerMove, AHistoryNotWholeIsRefusedAndNothingIsMade) {
  SKIP_WITHOUT_POSTGRES();
  const struct {
    const char* what;
    std::string history;
    std::string said;
  } cases[] = {
      {"no header", "2027-01-03T10:15:00+03:00\tentered\tfeed\t2\tpipe\troot\tx\n",
       "Магазин не перенесён на сервер: Ошибка в файле db/history, строка 1: первая строка "
       "должна быть заголовком «fishshop history 1»\n"},
      {"a torn last line",
       std::string(HISTORY_HEADER) + "\n2027-01-03T10:15:00+03:00\tentered\tfeed\t2\tpi",
       "Магазин не перенесён на сервер: Ошибка в файле db/history, строка 2: последняя строка "
       "оборвана (нет конца строки): запись в историю была прервана. Такую строку обрезает "
       "запуск программы на этой папке\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    ASSERT_TRUE(shop_session::put_small_shop(real_file_seam()));
    write_file("db/history", c.history);
    TestDatabase db("history");
    ASSERT_TRUE(db.made()) << db.error();
    const RunResult run = fishshop({"--db", "db", "--backup", db.uri()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.said);
    EXPECT_EQ(relations(db.uri()), "");
  }
}

TEST(ServerMove, ADatabaseThatIsNotEmptyIsRefusedAsItIs) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  ASSERT_TRUE(shop_session::put_small_shop(real_file_seam()));
  struct Case {
    const char* what;
    const char* sql;          // made before the move
    const char* named;        // what the refusal names
  };
  const Case cases[] = {
      {"a table of another program", "CREATE TABLE notes (x integer)", "в ней есть notes."},
      {"a view", "CREATE VIEW now_view AS SELECT now()", "в ней есть now_view."},
      {"a sequence alone", "CREATE SEQUENCE tickets", "в ней есть tickets."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase db("busy");
    ASSERT_TRUE(db.made()) << db.error();
    sql(db.uri(), c.sql);
    const std::string before = relations(db.uri());
    const RunResult run = fishshop({"--db", "db", "--backup", db.uri()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Магазин не перенесён на сервер: база данных " + db.name()),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(relations(db.uri()), before);
  }
  // A shop moved once is not moved over again.
  TestDatabase db("twice");
  ASSERT_TRUE(db.made()) << db.error();
  ASSERT_EQ(fishshop({"--db", "db", "--backup", db.uri()}).status, 0);
  sql(db.uri(), "INSERT INTO history (line) VALUES ('a line of its own')");
  const RunResult again = fishshop({"--db", "db", "--backup", db.uri()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("в ней есть aquariums, clients"), std::string::npos) << again.err;
  const PsqlRun lines = run_psql(db.uri(), "SELECT count(*) FROM history");
  EXPECT_NE(lines.output.find(" 1\n"), std::string::npos) << lines.output;
}

// Every table is in when the history's COPY is refused (a line holding a
// zero byte, which no text on the server can): the transaction goes whole,
// the schema with it.
TEST(ServerMove, AMoveFailingHalfWayLeavesTheDatabaseEmpty) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  ASSERT_TRUE(shop_session::put_small_shop(real_file_seam()));
  const std::string corpus = std::string(FISHSHOP_SOURCE_DIR) + "/fuzz/corpus/fuzz_session/";
  ASSERT_TRUE(shop_session::run(real_file_seam(), file(corpus + "long_session"), {}).opened);
  std::string history = file("db/history");
  ASSERT_GE(history_of().size(), 2u);
  history.insert(history.size() - 2, 1, '\0');
  write_file("db/history", history);
  TestDatabase db("halfway");
  ASSERT_TRUE(db.made()) << db.error();
  const RunResult run = fishshop({"--db", "db", "--backup", db.uri()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Магазин не перенесён на сервер: Сервер PostgreSQL"), std::string::npos)
      << run.err;
  EXPECT_EQ(relations(db.uri()), "");
}

// The copy back is refused where a folder's backup is, and from a database
// that holds no shop (which it leaves without one).
TEST(ServerMove, ACopyBackIsRefusedWhereABackupIs) {
  SKIP_WITHOUT_POSTGRES();
  TempFolder tmp;
  TestDatabase empty("empty");
  ASSERT_TRUE(empty.made()) << empty.error();
  RunResult run = fishshop({"--db", empty.uri(), "--backup", "back"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Копия не сделана: в базе данных " + empty.name()), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("нет таблиц магазина"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists("back"));
  EXPECT_EQ(relations(empty.uri()), "");

  ASSERT_TRUE(shop_session::put_small_shop(real_file_seam()));
  TestDatabase db("back");
  ASSERT_TRUE(db.made()) << db.error();
  ASSERT_EQ(fishshop({"--db", "db", "--backup", db.uri()}).status, 0);
  fs::create_directories("full");
  write_file("full/aquarium", "0\n");
  run = fishshop({"--db", db.uri(), "--backup", "full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("full"), std::string::npos) << run.err;
  EXPECT_EQ(file("full/aquarium"), "0\n");
  // Missing parents are made, and the copy is whole.
  run = fishshop({"--db", db.uri(), "--backup", "a/b/copy"});
  EXPECT_EQ(run.status, 0) << run.err;
  expect_same_files("db", "a/b/copy");
  run = fishshop({"--db", db.uri(), "--backup", empty.uri()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("с сервера на сервер"), std::string::npos) << run.err;
}
