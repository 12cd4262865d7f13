// A large shop on several threads: at 1, 2, 3 and 8 threads, with texts cut
// into pieces of a few bytes so that the cuts fall everywhere, a table text
// gives exactly what one pass gives (records, last_id, the refusal with its
// line and reason, the table left as it was), a start opens the same shop
// with the same messages, the start-up check finds the same problems, and
// a save writes the same bytes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/console.h"
#include "console/tools/tools.h"
#include "storage/disk/file_seam.h"
#include "storage/disk/save_journal.h"
#include "storage/text/parallel_load.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/shop/shop_start.h"
#include "storage/shop/shop_sync.h"
#include "storage/table_registry.h"
#include "storage/text/table_text.h"
#include "storage/pool/thread_pool.h"
#include "testing/faulty_seam.h"
#include "testing/shop_checks.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

const unsigned THREADS[] = {1, 2, 3, 8};

// The settings that cut a text of some hundred bytes into many pieces.
PoolSettings cut_small(unsigned threads, size_t split = 7) { return PoolSettings{threads, split}; }

// ---- a text in pieces ----

// What a parse gave, as one comparable value: the records and last_id, or
// the refusal; and the table itself, which a refusal leaves as it was.
template <typename Record>
std::string outcome(bool taken, const Table<Record>& t, const ParseError& e) {
  std::string s = taken ? "taken\n" : "refused at line " + std::to_string(e.line) + ": " + e.reason + "\n";
  s += "last_id=" + std::to_string(t.last_id) + " kept_id=" + std::to_string(t.kept_id) + "\n";
  for (const Record& r : t.items) s += shop_checks::fields(r) + "\n";
  return s;
}

// A table holding one record and a kept id, as a start may hold one before
// it reads the file (the kept id comes from the file of kept ids).
template <typename Record>
Table<Record> table_before(int32_t kept_id) {
  Table<Record> t;
  Record marker;
  marker.id = 424242;
  t.add(marker);
  t.kept_id = kept_id;
  t.last_id = std::max(t.last_id, kept_id);
  return t;
}

template <typename Record>
std::string in_one_pass(const std::string& text, int32_t kept_id) {
  Table<Record> t = table_before<Record>(kept_id);
  ParseError e;
  bool taken = parse_table(std::string_view(text), t, e);
  return outcome(taken, t, e);
}

// The outcome in pieces; `pieces` says how many the text was read in (0:
// it was read again in one pass).
template <typename Record>
std::string in_pieces(const std::string& text, int32_t kept_id, const PoolSettings& settings,
                      size_t& pieces) {
  PoolSettingsOverride over(settings);
  Table<Record> t = table_before<Record>(kept_id);
  ParseError e;
  bool taken = parse_table_in_pieces(text_in_memory(text), t, e);
  pieces = e.pieces;
  return outcome(taken, t, e);
}

// How a case is to be read in pieces: into the records' places, or again
// in one pass because the pieces cannot place it.
enum class Way { PLACED, ONE_PASS, EITHER };

template <typename Record>
void expect_same_in_pieces(const std::string& what, const std::string& text, Way way,
                           int32_t kept_id = 0, std::initializer_list<size_t> splits = {3, 7, 40}) {
  const std::string expected = in_one_pass<Record>(text, kept_id);
  for (size_t split : splits)
    for (unsigned threads : THREADS) {
      SCOPED_TRACE(what + ": pieces of " + std::to_string(split) + " bytes on " +
                   std::to_string(threads) + " threads");
      size_t pieces = 0;
      ASSERT_EQ(in_pieces<Record>(text, kept_id, cut_small(threads, split), pieces), expected);
      if (way == Way::PLACED) {
        EXPECT_GE(pieces, (text.size() - 16) / split);
      } else if (way == Way::ONE_PASS) {
        EXPECT_EQ(pieces, 0u);
      }
    }
}

// Forty records of each table, spelled as the writer spells them, with ids
// that repeat, run backwards and stand at 0; texts with blanks, tabs and
// code page 866 letters.
template <typename Record>
Table<Record> sample(int records, bool ids_in_a_row) {
  Table<Record> t;
  const char* const names[] = {"Reef", "  two blanks", "\ttab", "", "\x90\xeb\xa1\xa0", "z"};
  for (int i = 1; i <= records; ++i) {
    const int32_t id = ids_in_a_row ? i : i % 7 == 0 ? 0 : i % 5 == 0 ? 3 : 100 - i;
    const std::string_view name = names[i % 6];
    Record r;
    if constexpr (std::is_same_v<Record, Aquarium>) r = aquarium(id, name, i % 3);
    if constexpr (std::is_same_v<Record, Feed>) r = feed(id, name);
    if constexpr (std::is_same_v<Record, Fish>) r = fish(id, name, i % 4, 1 + i % 2);
    if constexpr (std::is_same_v<Record, Specimen>) r = specimen(id, i % 9, -i, 1000 * i, i, i % 2 * 77);
    if constexpr (std::is_same_v<Record, Client>) r = client(id, name);
    if constexpr (std::is_same_v<Record, Order>) r = order(id, i % 9, 123456789 - i, i % 3);
    t.items.push_back(r);  // as a file may hold them: ids kept whatever they are
  }
  return t;
}

// The cases for one table: the writer's text, the same text with CR LF,
// with ids 0 and repeated ids, and laid out or broken in the ways a
// hand-edited file may be, deep inside where a piece in the middle meets it.
template <typename Record>
void check_cases(const char* kind) {
  SCOPED_TRACE(kind);
  const std::string plain = format_table(sample<Record>(40, true));
  const std::string odd_ids = format_table(sample<Record>(40, false));
  const size_t middle = plain.find('\n', plain.size() / 2) + 1;
  auto with = [&](const std::string& inserted) { return plain.substr(0, middle) + inserted + plain.substr(middle); };
  constexpr Way PLACED = Way::PLACED, ONE_PASS = Way::ONE_PASS, EITHER = Way::EITHER;
  struct Case {
    const char* what;
    std::string text;
    Way way;
    int32_t kept_id = 0;
  };
  const Case cases[] = {
      {"the writer's text", plain, PLACED},
      {"CR LF line ends", crlf(plain), PLACED},
      {"ids 0, repeated and out of order", odd_ids, PLACED},
      {"ids 0 after a kept id", odd_ids, PLACED, 5000},
      {"blanks at a line's start", with("   "), PLACED},
      {"leading zeros in the count", "0040" + plain.substr(plain.find('\n')), PLACED},
      {"no line end at the end", plain.substr(0, plain.size() - 1), PLACED},
      {"a blank line in the middle", with("\n"), ONE_PASS},
      {"a word in the middle", with("word\n"), ONE_PASS},
      {"an integer in the middle too large", with("99999999999\n"), ONE_PASS},
      {"a text line too long in the middle", with(std::string(120, 'x') + "\n"), ONE_PASS},
      {"a NUL in the middle", with(std::string("1\0\n", 3)), ONE_PASS},
      {"a count too high", "41" + plain.substr(plain.find('\n')), ONE_PASS},
      {"a count too low", "39" + plain.substr(plain.find('\n')), ONE_PASS},
      {"a count of two billion", "2000000000" + plain.substr(plain.find('\n')), ONE_PASS},
      {"blank lines before the count", "\n\n" + plain, ONE_PASS},
      {"blank lines at the end", plain + "\n\n\n", ONE_PASS},
      {"data after the last record", plain + "7\n", ONE_PASS},
      {"a CR alone at the end", plain + "\r", EITHER},
  };
  for (const Case& c : cases) expect_same_in_pieces<Record>(c.what, c.text, c.way, c.kept_id);
  // Every prefix, as a cut-short file is: only the last piece sees the cut.
  for (size_t n = 0; n <= plain.size(); n += 1 + n / 64)
    expect_same_in_pieces<Record>("the first " + std::to_string(n) + " bytes", plain.substr(0, n),
                                  EITHER, 0, {5});
}

TEST(ParallelLoad, EveryCaseInPiecesOnAnyThreadsGivesWhatOnePassGives) {
  check_cases<Aquarium>("aquariums");
  check_cases<Feed>("feeds");
  check_cases<Fish>("species");
  check_cases<Specimen>("specimens");
  check_cases<Client>("clients");
  check_cases<Order>("orders");
}

TEST(ParallelLoad, SeveralIntegersToALineAndNoIdLeftAreReadAsInOnePass) {
  // Specimens six to a line, then as the writer puts them: no line tells its
  // record, so the text is read again in one pass.
  std::string text = "60\n";
  for (int i = 1; i <= 60; ++i)
    text += i < 30 ? std::to_string(i) + " 1 1 5 5 0\n"
                   : std::to_string(i) + "\n1\n1\n5\n5\n0\n";
  expect_same_in_pieces<Specimen>("six integers to a line", text, Way::ONE_PASS);
  // The highest id, and then ids 0 in a later piece: none is left for them.
  std::string full = "60\n";
  for (int i = 1; i <= 60; ++i) full += std::to_string(i == 20 ? 2147483647 : i > 40 ? 0 : i) + "\n1\n1\n0\n";
  expect_same_in_pieces<Order>("ids 0 after the highest id", full, Way::ONE_PASS);
  ParseError e;
  Table<Order> t;
  ASSERT_FALSE(parse_table(std::string_view(full), t, e));
  EXPECT_EQ(e.reason, "запись без номера, а номера записей исчерпаны");
}

// A text of the writer's layout read in pieces goes into the records'
// places without a second pass: a read that fails in one piece only is a
// failure of the text, as it is in one pass.
TEST(ParallelLoad, AReadThatFailsInOnePieceFailsTheText) {
  const std::string text = format_table(sample<Specimen>(200, true));
  for (unsigned threads : THREADS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    PoolSettingsOverride over(cut_small(threads, 100));
    TextSource failing = text_in_memory(text);
    const TextSource whole = failing;
    failing.read = [whole](char* into, size_t room, uint64_t offset) -> long {
      if (offset > 3000) return -5;  // EIO
      return whole.read(into, std::min<size_t>(room, 3001 - offset), offset);
    };
    Table<Specimen> t = table_before<Specimen>(0);
    const std::string before = outcome(false, t, ParseError{});
    ParseError e;
    EXPECT_FALSE(parse_table_in_pieces(failing, t, e));
    EXPECT_EQ(e.failure, ParseFailure::SOURCE_FAILED);
    EXPECT_EQ(outcome(false, t, ParseError{}), before);
  }
}

// ---- a shop started on several threads ----

// A consistent shop of `n` specimens and orders written to db/.
DbFiles consistent_shop(int n) {
  ShopTables s;
  s.feeds.add(feed(0, "Feed"));
  for (int i = 0; i < 10; ++i) s.aquariums.add(aquarium(0, "Tank " + std::to_string(i), 1 + i % 2));
  for (int i = 0; i < 20; ++i) s.fishes.add(fish(0, "Species " + std::to_string(i), 1, 1 + i % 2));
  for (int i = 0; i < 30; ++i) s.clients.add(client(0, "Client " + std::to_string(i)));
  for (int i = 1; i <= n; ++i) {
    const int32_t species = 1 + i % 20;
    const int32_t tank = 1 + 2 * (i % 5) + (species % 2 == 1 ? 0 : 1);
    const bool sold = i % 3 != 0;
    const int32_t buyer = 1 + i % 30;
    s.specimens.add(specimen(0, species, tank, 100 + i, 10 + i % 50, sold ? buyer : 0));
    s.orders.add(order(0, species, buyer, sold ? i : 0));
  }
  return {format_table(s.aquariums), format_table(s.feeds), format_table(s.fishes),
          format_table(s.specimens), format_table(s.clients), format_table(s.orders)};
}

// What a start made of the shop in db/: whether it opened, the error, the
// notices, the six tables and the problems the check finds in them;
// `read_at` counts the reads at offsets the pool made, `in_turn` the reads
// of a file from its start on the calling thread.
std::string start_on(const DbFiles& db, const PoolSettings& settings, long& read_at,
                     long& in_turn, bool shared = false) {
  std::filesystem::remove_all("db");
  write_db(db);
  for (const std::string& name : TABLE_FILES)
    if (file("db/" + name) == "<missing>\n" || file("db/" + name) == "<missing>")
      std::filesystem::remove("db/" + name);
  PoolSettingsOverride over(settings);
  ShopTables tables;
  std::vector<std::string> notices;
  std::string error;
  FaultySeam traced;  // no faults: the real calls, counted
  bool opened = false;
  std::vector<Problem> problems;
  {
    // As the menus start: the reading and the check on one share's threads.
    std::optional<PoolShare> share;
    if (shared) share.emplace();
    FileSeamOverride seam(traced);
    Folder folder;
    opened = open_shop_files("db", folder, tables, notices, error);
    problems = check_shop(tables);
  }
  read_at = in_turn = 0;
  for (const FaultySeam::Step& step : traced.trace) {
    read_at += step.call == FileCall::READ_AT;
    in_turn += step.call == FileCall::READ;
  }
  std::string s = (opened ? "opened\n" : "refused: " + error + "\n");
  for (const std::string& n : notices) s += n + "\n";
  for (TableId id : all_table_ids())
    with_table(tables, id, [&](const auto& t) {
      s += "last_id=" + std::to_string(t.last_id) + "\n" + format_table(t);
    });
  for (const Problem& p : problems)
    s += std::to_string(static_cast<int>(p.rule)) + " " + std::to_string(p.values[0]) + "\n";
  for (const std::string& name : TABLE_FILES) s += name + ": " + file("db/" + name).substr(0, 20) + "\n";
  return s;
}

// `text` with its line `number` (from 1) made `line`.
std::string with_line(const std::string& text, size_t number, const std::string& line) {
  size_t start = 0;
  for (size_t n = 1; n < number; ++n) start = text.find('\n', start) + 1;
  return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

// The shops the loader's tests read: sound, with problems for the check,
// and with files corrupt or laid out irregularly, in small files and deep
// inside a large one.
struct ShopCase {
  const char* what;
  DbFiles db;
  bool reaches_specimens;  // at any split the start reads the specimens
  const char* says;        // in what one thread makes of it
};
std::vector<ShopCase> loader_cases() {
  const DbFiles good = consistent_shop(300);
  auto broken = [&](auto change) {
    DbFiles db = good;
    change(db);
    return db;
  };
  return {
      {"a consistent shop", good, true, "opened"},
      {"problems for the check", broken([](DbFiles& db) {
         db.order.replace(db.order.find("\n7\n"), 3, "\n9\n");  // an order of another species
       }), true, "opened"},
      {"two broken files: the first in load order is told",
       broken([](DbFiles& db) {
         db.fish = with_line(db.fish, 1 + 4 * 10 + 3, "x");   // a feed of species 11
         db.order = with_line(db.order, 1 + 4 * 150 + 2, "y");  // a species of order 151
       }), false, "refused: Ошибка в файле db/fish, строка 44: ожидалось целое число"},
      {"the specimens broken deep inside",
       broken([](DbFiles& db) { db.speciment = with_line(db.speciment, 1 + 6 * 290 + 4, "5-"); }),
       true, "refused: Ошибка в файле db/speciment, строка 1745: ожидалось целое число"},
      {"a missing file after the first large one", broken([](DbFiles& db) { db.client = "<missing>"; }), true, "Файл db/client"},
      {"a small file broken before the large ones", broken([](DbFiles& db) { db.feed = "1\n1\n"; }), false, "refused: Ошибка в файле db/feed, строка 3"},
      {"CR LF in every file", broken([](DbFiles& db) {
         for (std::string* f : {&db.aquarium, &db.feed, &db.fish, &db.speciment, &db.client, &db.order})
           *f = crlf(*f);
       }), true, "opened"},
  };
}

TEST(ParallelStart, TheShopOpensAsOneThreadOpensIt) {
  TempFolder tmp;
  for (const ShopCase& c : loader_cases()) {
    SCOPED_TRACE(c.what);
    long read_at = 0;
    long in_turn = 0;
    const std::string expected =
        start_on(c.db, PoolSettings{1, DEFAULT_SPLIT_BYTES}, read_at, in_turn);
    EXPECT_NE(expected.find(c.says), std::string::npos) << expected.substr(0, 300);
    EXPECT_EQ(read_at, 0) << "one thread reads each file in one pass";
    EXPECT_GT(in_turn, 0);
    for (unsigned threads : THREADS)
      for (size_t split : {64, 1000}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(split) + " bytes");
        EXPECT_EQ(start_on(c.db, PoolSettings{threads, split}, read_at, in_turn), expected);
        EXPECT_EQ(start_on(c.db, PoolSettings{threads, split}, read_at, in_turn, true), expected)
            << "reading and checking on one share's threads";
        // The specimens alone are pieces enough for any of these splits;
        // with a large file, the small ones before it are read on the pool
        // too, none on the calling thread.
        if (threads > 1) {
          if (c.reaches_specimens) {
            EXPECT_GT(read_at, static_cast<long>(c.db.speciment.size() / split));
          }
          EXPECT_EQ(in_turn, 0);
        }
      }
  }
}

// Every job asks one threshold: at its default a small shop goes on no
// thread however many there are; lowered to nothing, the same small shop
// goes down the large shop's paths (the start reads at offsets on the
// pool, the check compares by prints, a save formats on the pool) and
// comes out the same.
TEST(PoolThreshold, LoweredItSendsASmallShopDownTheThreadedPathsAlike) {
  TempFolder tmp;
  const DbFiles db = consistent_shop(20);
  long read_at = 0;
  long in_turn = 0;
  const std::string expected = start_on(db, PoolSettings{1, DEFAULT_SPLIT_BYTES}, read_at, in_turn);
  EXPECT_EQ(start_on(db, PoolSettings{8, DEFAULT_SPLIT_BYTES}, read_at, in_turn), expected);
  EXPECT_EQ(read_at, 0) << "a small shop at the default threshold";
  ShopTables shop;
  std::string error;
  ASSERT_TRUE(load_all_tables("db", shop, error)) << error;
  bool by_prints = true;
  std::vector<Problem> problems;
  {
    PoolSettingsOverride over(PoolSettings{8, DEFAULT_SPLIT_BYTES});
    problems = check_shop(shop, &by_prints);
  }
  EXPECT_FALSE(by_prints) << "a small shop's check at the default threshold";
  std::string texts[6];
  for (TableId id : all_table_ids())
    texts[static_cast<int>(id)] = with_table(shop, id, [](const auto& t) { return format_table(t); });

  for (unsigned threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, threshold 0");
    const PoolSettings lowered{threads, DEFAULT_SPLIT_BYTES, 0};
    EXPECT_EQ(start_on(db, lowered, read_at, in_turn), expected);
    EXPECT_EQ(start_on(db, lowered, read_at, in_turn, true), expected);
    PoolSettingsOverride over(lowered);
    by_prints = false;
    EXPECT_EQ(check_shop(shop, &by_prints), problems);
    for (TableId id : all_table_ids())
      EXPECT_EQ(with_table(shop, id, [](const auto& t) { return format_table(t); }),
                texts[static_cast<int>(id)]);
    EXPECT_EQ(format_table(Table<Client>()), "0\n") << "an empty table keeps its count";
    if (threads == 1) {
      EXPECT_EQ(read_at, 0) << "one thread is never worth a pool";
      EXPECT_FALSE(by_prints);
    } else {
      EXPECT_GT(read_at, 0);
      EXPECT_EQ(in_turn, 0);
      EXPECT_TRUE(by_prints);
    }
  }
}

// ---- the start-up check and the saves ----

TEST(ParallelCheck, EveryProblemIsFoundAsOneThreadFindsIt) {
  TempFolder tmp;
  write_db(consistent_shop(2000));
  ShopTables shop;
  std::string error;
  ASSERT_TRUE(load_all_tables("db", shop, error)) << error;
  // Problems in every table, in the first and the last piece and between:
  // repeated ids, references to nothing, a specimen two orders take, sold
  // specimens no order takes, and rules of a record on its own.
  shop.aquariums.items[3].type = 7;
  shop.feeds.items[0].id = 2;  // every species now eats a missing feed
  shop.fishes.items[19].id = 1;
  shop.clients.items[29].fio[0] = '\x1b';
  for (size_t i : {size_t{0}, size_t{777}, size_t{1999}}) {
    shop.specimens.items[i].weigth = 0;
    shop.specimens.items[i + 0].aquarium_id = 99;
  }
  shop.specimens.items[1000].id = 1001;
  shop.orders.items[4].is_exicuted = 2;      // taken by order 2 already
  shop.orders.items[1500].is_exicuted = 2;   // and again
  shop.orders.items[1998].client_id = 1000;  // no such client
  shop.orders.items[10].is_exicuted = 0;     // its specimen stays sold, with no order
  shop.orders.items[11].is_exicuted = 50000;
  std::vector<Problem> expected;
  {
    PoolSettingsOverride over(PoolSettings{1, DEFAULT_SPLIT_BYTES});
    expected = check_shop(shop);
  }
  ASSERT_GT(expected.size(), 10u);
  for (unsigned threads : THREADS)
    for (size_t split : {16, 100, 5000}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(split) + " bytes");
      PoolSettingsOverride over(PoolSettings{threads, split});
      EXPECT_EQ(check_shop(shop), expected);
    }
}

// On a pool the orders are first compared with the sold specimens as
// wholes. Each fault between an order and its specimen, alone in a shop
// that is otherwise sound, must make them differ, so that the orders are
// then looked at one by one and the problems are those of one thread.
TEST(ParallelCheck, EachFaultBetweenOrdersAndSalesIsFoundWithoutLookingEveryOrderUp) {
  TempFolder tmp;
  write_db(consistent_shop(2000));
  ShopTables good;
  std::string error;
  ASSERT_TRUE(load_all_tables("db", good, error)) << error;
  // In the shop, specimen i is sold to client 1 + i % 30 unless i % 3 == 0,
  // and order i of the same species and client takes it.
  struct Case {
    const char* what;
    std::function<void(ShopTables&)> change;
  };
  auto order = [](ShopTables& s, int id) -> Order& { return s.orders.items[static_cast<size_t>(id - 1)]; };
  auto specimen = [](ShopTables& s, int id) -> Specimen& { return s.specimens.items[static_cast<size_t>(id - 1)]; };
  const Case cases[] = {
      {"an order of another client", [&](ShopTables& s) { order(s, 100).client_id = 7; }},
      {"a specimen sold to another client", [&](ShopTables& s) { specimen(s, 100).is_sold = 7; }},
      {"an order of another species", [&](ShopTables& s) { order(s, 101).fish_id = 5; }},
      {"a specimen of another species", [&](ShopTables& s) { specimen(s, 101).fish_id = 4; }},
      {"two orders that swapped their specimens", [&](ShopTables& s) {
         std::swap(order(s, 103).is_exicuted, order(s, 104).is_exicuted);
       }},
      {"an order of a specimen that is not there", [&](ShopTables& s) { order(s, 106).is_exicuted = 5000; }},
      {"a sold specimen that no order took", [&](ShopTables& s) { order(s, 107).is_exicuted = 0; }},
      {"an order of an unsold specimen", [&](ShopTables& s) { specimen(s, 109).is_sold = 0; }},
      {"an order of no client, of an unsold specimen", [&](ShopTables& s) {
         order(s, 112).client_id = 0;
         specimen(s, 112).is_sold = 0;
       }},
      {"two orders of one specimen", [&](ShopTables& s) { order(s, 115).is_exicuted = 116; }},
      {"a repeated specimen id", [&](ShopTables& s) { specimen(s, 120).id = 119; }},
      {"the last order's specimen", [&](ShopTables& s) { s.orders.items.back().client_id = 3; }},
  };
  {
    bool by_prints = true;
    PoolSettingsOverride over(PoolSettings{1, DEFAULT_SPLIT_BYTES});
    EXPECT_TRUE(check_shop(good, &by_prints).empty());
    EXPECT_FALSE(by_prints) << "one thread looks each order's specimen up";
  }
  for (unsigned threads : {2u, 3u, 8u}) {
    bool by_prints = false;
    PoolSettingsOverride over(PoolSettings{threads, 100});
    EXPECT_TRUE(check_shop(good, &by_prints).empty());
    EXPECT_TRUE(by_prints) << "a sound shop on " << threads << " threads";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShopTables shop = good;
    c.change(shop);
    std::vector<Problem> expected;
    {
      PoolSettingsOverride over(PoolSettings{1, DEFAULT_SPLIT_BYTES});
      expected = check_shop(shop);
    }
    EXPECT_FALSE(expected.empty());
    for (unsigned threads : {2u, 3u, 8u})
      for (size_t split : {100, 5000}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(split) + " bytes");
        PoolSettingsOverride over(PoolSettings{threads, split});
        bool by_prints = true;
        EXPECT_EQ(check_shop(shop, &by_prints), expected);
        EXPECT_FALSE(by_prints);
      }
  }
}

template <typename Record>
void check_same_bytes(const char* kind, const Table<Record>& table) {
  SCOPED_TRACE(kind);
  std::string expected;
  {
    PoolSettingsOverride over(PoolSettings{1, DEFAULT_SPLIT_BYTES});
    expected = format_table(table);
  }
  for (unsigned threads : THREADS)
    for (size_t split : {1, 300, 100000}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(split) + " bytes");
      PoolSettingsOverride over(PoolSettings{threads, split});
      ASSERT_EQ(format_table(table), expected);
      // A sink that refuses a piece stops the save there, with what it took
      // so far the start of the text.
      std::string taken;
      int pieces = 0;
      const bool whole = write_table(table, [&](std::string_view piece) {
        if (++pieces == 3) return false;
        taken.append(piece);
        return true;
      });
      EXPECT_EQ(whole, pieces < 3);
      EXPECT_EQ(expected.compare(0, taken.size(), taken), 0);
    }
}

TEST(ParallelSave, EveryTableIsWrittenByteForByteAsOneThreadWritesIt) {
  check_same_bytes("aquariums", sample<Aquarium>(3000, false));
  check_same_bytes("feeds", sample<Feed>(3000, true));
  check_same_bytes("species", sample<Fish>(3000, false));
  check_same_bytes("specimens", sample<Specimen>(3000, false));
  check_same_bytes("clients", sample<Client>(3000, true));
  check_same_bytes("orders", sample<Order>(3000, false));
}


// ---- --check and a copy's reading again on several threads ----

// db/ made of `db` afresh ("<missing>": no such file).
void put_shop(const DbFiles& db) {
  std::filesystem::remove_all("db");
  write_db(db);
  for (const std::string& name : TABLE_FILES)
    if (file("db/" + name) == "<missing>") std::filesystem::remove("db/" + name);
}

long reads_at_offsets(const FaultySeam& traced) {
  long n = 0;
  for (const FaultySeam::Step& step : traced.trace) n += step.call == FileCall::READ_AT;
  return n;
}

// What --check says of db/ on `settings`: its status and its output.
std::string check_on(const PoolSettings& settings, long& read_at) {
  PoolSettingsOverride over(settings);
  FaultySeam traced;  // no faults: the real calls, counted
  std::string out;
  int status = 0;
  {
    FileSeamOverride seam(traced);
    Console console = string_console("", &out);
    status = run_check(console, "db");
  }
  read_at = reads_at_offsets(traced);
  return "status " + std::to_string(status) + "\n" + out;
}

// The files of a save cut short after its journal: `name` is to take the
// content `bytes` (as "<name>.new", with its size and checksum in the
// journal), which the next start finishes, or drops when the content was
// spoilt after the journal was written.
void journal_for(const std::string& name, const std::string& bytes, bool spoilt = false) {
  Checksum sum;
  sum.add(bytes.data(), bytes.size());
  write_file("db/" + name + ".new", spoilt ? bytes + "junk" : bytes);
  write_file("db/journal", journal_text({JournalEntry{name, bytes.size(), sum.value()}}));
}

// --check takes the start's reader and check: on every thread count, with
// pieces of a few bytes, it says exactly what it says on one thread of the
// default split, for every shop the loader is tried on and for what only
// --check reads (a journal a start would finish or drop, files left
// behind, the kept ids, something else in a table's place).
TEST(ParallelTools, CheckSaysOnAnyThreadsWhatItSaysOnOne) {
  TempFolder tmp;
  struct Case {
    std::string what;
    DbFiles db;
    std::function<void()> beside = [] {};
  };
  std::vector<Case> cases;
  for (const ShopCase& c : loader_cases()) cases.push_back({c.what, c.db});
  const DbFiles good = consistent_shop(300);
  // Specimen 290 moved to aquarium 99, which is not there.
  const std::string moved = with_line(good.speciment, 1 + 6 * 289 + 3, "99");
  cases.push_back({"a journal finishes a large file the check then finds a problem in", good,
                   [&] { journal_for("speciment", moved); }});
  cases.push_back({"a journal finishes a large file broken deep inside", good,
                   [&] { journal_for("speciment", with_line(good.speciment, 1 + 6 * 200 + 2, "z")); }});
  cases.push_back({"a journal dropped: the files as they are", good,
                   [&] { journal_for("speciment", moved, true); }});
  cases.push_back({"a temporary file left and kept ids", good, [] {
                     write_file("db/order.new", "0\n");
                     write_file("db/kept_ids", "client 1\n");
                   }});
  cases.push_back({"a folder in the place of the specimens", good, [] {
                     std::filesystem::remove("db/speciment");
                     std::filesystem::create_directory("db/speciment");
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_shop(c.db);
    c.beside();
    long read_at = 0;
    const std::string expected = check_on(PoolSettings{1, DEFAULT_SPLIT_BYTES}, read_at);
    EXPECT_EQ(read_at, 0);
    for (unsigned threads : THREADS)
      for (size_t split : {64, 1000}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(split) + " bytes");
        EXPECT_EQ(check_on(PoolSettings{threads, split}, read_at), expected);
        if (threads > 1) {
          EXPECT_GT(read_at, 0) << "read in pieces on the pool";
        }
      }
  }
}

// A copy of the shop as the menus hold it: opened on one thread, its tables
// and the files they were read from.
struct HeldCopy {
  Folder folder;
  ShopTables tables;
  ShopSync sync;
  bool opened = false;
  HeldCopy() {
    PoolSettingsOverride over(PoolSettings{1, DEFAULT_SPLIT_BYTES});
    std::vector<std::string> notices;
    std::string error;
    opened = open_shop_files("db", folder, tables, notices, error, false, &sync);
  }
};

// What the copy made of bringing its tables up to db/ on `settings`: the
// tables read again or the refusal, then its tables, and of each file
// whether the copy's note holds the file it had ("had"), the one now at the
// name ("now") or neither.
std::string reload_on(HeldCopy& copy, const PoolSettings& settings, long& read_at) {
  std::vector<ino_t> had;
  for (const FileVersion& v : copy.sync.files) had.push_back(v.st.st_ino);
  PoolSettingsOverride over(settings);
  FaultySeam traced;
  Refreshed done;
  std::string error;
  bool read = false;
  {
    FileSeamOverride seam(traced);
    read = refresh_tables(copy.folder, copy.sync, copy.tables, false, done, error);
  }
  read_at = reads_at_offsets(traced);
  std::string s = read ? "read again:" : "refused: " + error;
  for (TableId id : done.tables) s += std::string(" ") + table_base(id);
  s += "\n";
  for (TableId id : all_table_ids())
    with_table(copy.tables, id, [&](const auto& t) {
      s += "last_id=" + std::to_string(t.last_id) + "\n" + format_table(t);
    });
  for (size_t i = 0; i < TABLE_FILES.size(); ++i) {
    struct stat now;
    const bool there = ::stat(("db/" + TABLE_FILES[i]).c_str(), &now) == 0;
    const ino_t held = copy.sync.files[i].st.st_ino;
    s += TABLE_FILES[i] + (held == had[i] ? ": had\n" : there && held == now.st_ino ? ": now\n" : ": other\n");
  }
  return s;
}

// Another copy's save, or a hand, puts `db` in the place of the copy's
// files: each file that differs from `held` by a rename, as a save puts it
// (the specimens always), a missing one removed.
void replace_shop(const DbFiles& held, const DbFiles& db) {
  const std::string* was[] = {&held.aquarium, &held.feed, &held.fish, &held.speciment, &held.client, &held.order};
  const std::string* now[] = {&db.aquarium, &db.feed, &db.fish, &db.speciment, &db.client, &db.order};
  for (size_t i = 0; i < TABLE_FILES.size(); ++i) {
    const std::string path = "db/" + TABLE_FILES[i];
    if (*now[i] == "<missing>") {
      std::filesystem::remove(path);
    } else if (*now[i] != *was[i] || TABLE_FILES[i] == "speciment") {
      write_file(path + ".saved", *now[i]);
      std::filesystem::rename(path + ".saved", path);
    }
  }
}

// A copy reads again what another copy saved with the start's reader: on
// every thread count, with pieces of a few bytes, the tables, the refusal
// of a file that is not a table (the tables and the note of the files then
// as they were) and the files it notes are those of one thread.
TEST(ParallelTools, AReloadOnAnyThreadsIsWhatItIsOnOne) {
  TempFolder tmp;
  const DbFiles good = consistent_shop(300);
  for (const ShopCase& c : loader_cases()) {
    SCOPED_TRACE(c.what);
    auto reload = [&](const PoolSettings& settings, long& read_at) {
      put_shop(good);
      HeldCopy copy;
      EXPECT_TRUE(copy.opened);
      replace_shop(good, c.db);
      return reload_on(copy, settings, read_at);
    };
    long read_at = 0;
    const std::string expected = reload(PoolSettings{1, DEFAULT_SPLIT_BYTES}, read_at);
    EXPECT_EQ(read_at, 0);
    for (unsigned threads : THREADS)
      for (size_t split : {64, 1000}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(split) + " bytes");
        EXPECT_EQ(reload(PoolSettings{threads, split}, read_at), expected);
        if (threads > 1) {
          EXPECT_GT(read_at, 0) << "read in pieces on the pool";
        }
      }
  }
}

// A table damaged by hand where it lies (the same file written over) is
// refused on the pool as on one thread, again at the next look, and read
// once it is mended.
TEST(ParallelTools, ATableDamagedByHandIsRefusedOnThePoolAsOnOneThread) {
  TempFolder tmp;
  const DbFiles good = consistent_shop(300);
  const std::string damaged = with_line(good.speciment, 1 + 6 * 250 + 5, "-");
  const std::string mended = with_line(good.speciment, 1 + 6 * 250 + 4, "777");
  auto story = [&](const PoolSettings& settings) {
    put_shop(good);
    HeldCopy copy;
    EXPECT_TRUE(copy.opened);
    long read_at = 0;
    std::string s;
    write_file("db/speciment", damaged);
    s += reload_on(copy, settings, read_at);
    s += reload_on(copy, settings, read_at);
    write_file("db/speciment", mended);
    s += reload_on(copy, settings, read_at);
    return s;
  };
  const std::string expected = story(PoolSettings{1, DEFAULT_SPLIT_BYTES});
  EXPECT_NE(expected.find("refused: Ошибка в файле db/speciment, строка 1506: ожидалось целое число"),
            std::string::npos) << expected.substr(0, 300);
  EXPECT_NE(expected.find("read again: speciment"), std::string::npos);
  for (unsigned threads : THREADS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_EQ(story(PoolSettings{threads, 64}), expected);
  }
}

}  // namespace
