// Counters on one shop on a PostgreSQL server, each a copy of the real
// binary on a connection of its own, driven through pipes answer by answer.
// A table of interleavings runs on the server and, as the same steps, on a
// folder shared by two copies: each counter shows the same screens on both,
// and both shops end with the same records and history. Then three counters
// at random: nothing lost or doubled, the rule book holds, no specimen sold
// twice, one history line a stored entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage/rules/rule_book.h"
#include "storage/server/pg_link.h"
#include "storage/rules/shop_check.h"
#include "storage/shop/shop_start.h"
#include "storage/text/history_text.h"
#include "testing/pg_cluster.h"
#include "testing/server_seed.h"
#include "testing/shop_checks.h"
#include "tests/binary_session.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::string> ENV = {"LC_ALL=C.UTF-8", "FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00"};

// A copy of the program at one counter; `args` name its shop.
class Counter {
 public:
  explicit Counter(const std::vector<std::string>& args) : session_(SessionOptions{ENV, args}) {
    EXPECT_TRUE(session_.wait_for_tail(MAIN_MENU)) << session_.err();
  }

  void send(const std::string& input) {
    from_ = session_.out().size();
    session_.send(input);
  }
  // Waits until what came after the last input ends with `shown`; gives it.
  std::string reply(const std::string& shown) {
    EXPECT_TRUE(session_.wait_for(shown, from_)) << session_.out().substr(from_) << session_.err();
    session_.drain();
    return session_.out().substr(from_);
  }
  int leave() {
    session_.send("0");
    return session_.finish();
  }

  BinarySession& session() { return session_; }
  const std::string& err() const { return session_.err(); }

 private:
  BinarySession session_;
  size_t from_ = 0;
};

// What a shop ended with, and what each counter showed at the steps taken
// at both at once.
struct End {
  ShopTables tables;
  std::vector<std::string> history;
  std::vector<std::string> together;
};

std::vector<std::string> lines_of(const std::string& text) {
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

// The shop of the interleavings (as the files shop's tests of two counters
// have it): aquarium 1 without a type, aquarium 2 of peaceful fish holding
// the one guppy (specimen 1, unsold); species 1 the peaceful guppy, 2 the
// predatory piranha; two clients; no order.
void write_counter_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n2\n", "1\n1\n" + cp("Мотыль") + "\n",
           "2\n1\n" + cp("Гуппи") + "\n1\n2\n2\n" + cp("Пиранья") + "\n1\n1\n",
           "1\n1\n1\n2\n5\n3\n0\n", "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n", "");
}

const std::string AQUARIUMS = AQUARIUM_HEADER + "1\tРиф\t0\n2\tОкно\t2\n";
const std::string FISHES = FISH_HEADER + "1\tГуппи\t1\t2\n2\tПиранья\t1\t1\n";
const std::string CLIENTS = CLIENT_HEADER + "1\tИванов\n2\tПетров\n";
const std::string FEEDS = FEED_HEADER + "1\tМотыль\n";

constexpr int BOTH = -1;

struct Step {
  int counter;        // 0, 1, or BOTH: the input sent to each, then both waited for
  std::string input;  // keys and answers, as typed
  std::string shown;  // what the counter shows after them, until it waits again
                      // (at BOTH, how it ends: the check looks at the rest)
};

struct Interleaving {
  const char* name;
  std::vector<Step> steps;
  // For an ending that depends on which commit came first: checks it, and
  // the two shops' endings are not compared.
  std::function<void(const End&)> check;
};

// Runs the steps at two counters on the shop `args` name; gives what the
// shop ended with, as `read` reads it.
End run_steps(const Interleaving& c, const std::vector<std::string>& args,
              const std::function<End()>& read) {
  std::vector<std::string> together;
  {
    Counter counters[2] = {Counter(args), Counter(args)};
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.input);
      if (step.counter == BOTH) {
        for (Counter& counter : counters) counter.send(step.input);
        for (Counter& counter : counters) {
          together.push_back(counter.reply(step.shown));
          EXPECT_TRUE(together.back().ends_with(step.shown)) << together.back();
        }
      } else {
        counters[step.counter].send(step.input);
        EXPECT_EQ(counters[step.counter].reply(step.shown), step.shown);
      }
      if (testing::Test::HasFailure()) break;
    }
    for (Counter& counter : counters) {
      EXPECT_EQ(counter.leave(), 0);
      EXPECT_EQ(counter.err(), "");
    }
  }
  End end = read();
  end.together = together;
  return end;
}

// The last guppy went to one order; the other waits.
void one_order_took_the_guppy(const End& end) {
  EXPECT_EQ(end.together, (std::vector<std::string>{MAIN_MENU, MAIN_MENU}));
  const auto& orders = end.tables.orders.items;
  ASSERT_EQ(orders.size(), 2u);
  const int took = (orders[0].is_exicuted == 1 ? 1 : 0) + (orders[1].is_exicuted == 1 ? 1 : 0);
  const int waits = (orders[0].is_exicuted == 0 ? 1 : 0) + (orders[1].is_exicuted == 0 ? 1 : 0);
  EXPECT_EQ(took, 1);
  EXPECT_EQ(waits, 1);
  const Order& taker = orders[0].is_exicuted == 1 ? orders[0] : orders[1];
  EXPECT_EQ(end.tables.specimens.items.at(0).is_sold, taker.client_id);
  std::vector<std::string> told;
  for (const std::string& line : end.history) {
    HistoryLine parsed;
    std::string why;
    ASSERT_TRUE(parse_history_line(line, parsed, why)) << line << ": " << why;
    told.push_back(std::string(action_word(parsed.what)) + " " + std::to_string(parsed.id));
  }
  std::sort(told.begin(), told.end());
  const Order& waiter = orders[0].is_exicuted == 0 ? orders[0] : orders[1];
  EXPECT_EQ(told, (std::vector<std::string>{"ordered-served " + std::to_string(taker.id),
                                            "ordered-waiting " + std::to_string(waiter.id)}));
}

// One of the two fish went into the untyped aquarium, typing it; the other
// was refused for its type.
void one_fish_typed_the_aquarium(const End& end) {
  ASSERT_EQ(end.together.size(), 2u);
  const bool first_refused = end.together[0] == TYPES_DIFFER + MAIN_MENU;
  const bool second_refused = end.together[1] == TYPES_DIFFER + MAIN_MENU;
  EXPECT_NE(first_refused, second_refused) << end.together[0] << end.together[1];
  EXPECT_EQ(end.together[first_refused ? 1 : 0], MAIN_MENU);
  ASSERT_EQ(end.tables.specimens.count(), 2);
  const Specimen& in = end.tables.specimens.items[1];
  EXPECT_EQ(in.aquarium_id, 1);
  // Counter 0 entered the guppy (peaceful), counter 1 the piranha.
  EXPECT_EQ(in.fish_id, first_refused ? 2 : 1);
  EXPECT_EQ(end.tables.aquariums.items[0].type, first_refused ? 1 : 2);
  EXPECT_EQ(end.history.size(), 1u);
}

std::string shop_difference(const ShopTables& a, const ShopTables& b) {
  for (TableId id : all_table_ids()) {
    std::string d = with_table(a, id, [&](const auto& t) {
      using Record = record_of<decltype(t)>;
      return shop_checks::table_difference(t, table_in<Record>(b));
    });
    if (!d.empty()) return std::string(table_base(id)) + ": " + d;
  }
  return "";
}

TEST(ServerCounters, InterleavedEntriesSeeTheFreshRowsAndEndAsOnASharedFolder) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("server_counters_interleaved");
  ASSERT_TRUE(db.made()) << db.error();
  const Interleaving cases[] = {
      {"A enters a species: B's answer naming it is checked on the fresh row",
       {{1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "23Неон\n", TABLE_MENU + ADD_FISH + FEEDS + ASK_FEED},
        {0, "1\n", ASK_TYPE},
        {0, "2\n", MAIN_MENU},
        {1, "3\n", AQUARIUMS + ASK_AQUARIUM},
        {1, "2\n5\n", ASK_WEIGHT + ASK_LENGTH},
        {1, "4\n", MAIN_MENU},
        {1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + "3\tНеон\t1\t2\n" + ASK_FISH},
        {1, "0\n", "Некорректный номер вида рыбки!!!\n" + MAIN_MENU}},
       nullptr},
      {"the last guppy ordered at two counters one after the other: the first takes it",
       {{0, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {0, "1\n", FISHES + ASK_FISH},
        {1, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {1, "2\n", FISHES + ASK_FISH},
        {1, "1\n", MAIN_MENU},
        {0, "1\n", MAIN_MENU}},
       nullptr},
      {"the last guppy ordered at two counters at once: one order takes it, the other waits",
       {{0, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {0, "1\n", FISHES + ASK_FISH},
        {1, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {1, "2\n", FISHES + ASK_FISH},
        {BOTH, "1\n", MAIN_MENU}},
       one_order_took_the_guppy},
      {"a guppy and a piranha for the untyped aquarium at once: one goes in, the other is refused",
       {{0, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "1\n1\n7\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH},
        {1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "2\n1\n9\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH},
        {BOTH, "4\n", MAIN_MENU}},
       one_fish_typed_the_aquarium},
      {"A types aquarium 1 peaceful between B's pick list and B's commit of a piranha for it",
       {{1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "2\n", AQUARIUMS + ASK_AQUARIUM},
        {1, "1\n", ASK_WEIGHT},
        {0, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "1\n1\n7\n4\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH + MAIN_MENU},
        {1, "9\n", ASK_LENGTH},
        {1, "6\n", TYPES_DIFFER + MAIN_MENU}},
       nullptr},
      {"entries committed in turns take ids one after another",
       {{0, "25", TABLE_MENU + ADD_CLIENT},
        {1, "25", TABLE_MENU + ADD_CLIENT},
        {1, "Козлов\n", MAIN_MENU},
        {0, "Сидоров\n", MAIN_MENU},
        {0, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {0, "1\n2\n5\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH},
        {1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "1\n2\n6\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH},
        {1, "4\n", MAIN_MENU},
        {0, "3\n", MAIN_MENU},
        {0, "15", TABLE_MENU + CLIENTS + "3\tКозлов\n4\tСидоров\n" + MAIN_MENU}},
       nullptr},
      {"a piranha comes in at B for the order A just made: B tells the client",
       {{1, "24", TABLE_MENU + ADD_SPECIMEN + FISHES + ASK_FISH},
        {1, "2\n1\n", AQUARIUMS + ASK_AQUARIUM + ASK_WEIGHT},
        {0, "26", TABLE_MENU + ADD_ORDER + CLIENTS + ASK_CLIENT},
        {0, "1\n2\n", FISHES + ASK_FISH + MAIN_MENU},
        {1, "8\n5\n", ASK_LENGTH + notice("Иванов") + MAIN_MENU}},
       nullptr},
  };
  ShopTables start;
  {
    TempFolder tmp;
    write_counter_shop();
    std::string error;
    ASSERT_TRUE(load_all_tables("db", start, error)) << error;
  }
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.name);
    End files;
    {
      TempFolder tmp;
      write_counter_shop();
      SCOPED_TRACE("on files");
      files = run_steps(c, {}, [] {
        End end;
        std::string error;
        EXPECT_TRUE(load_all_tables("db", end.tables, error)) << error;
        end.history = lines_of(file("db/history"));
        return end;
      });
    }
    PgLink link;
    std::string error;
    ASSERT_TRUE(pg_connect(db.uri(), link, error)) << error;
    PgError e;
    ASSERT_TRUE(pg_script(link,
                          "SET client_min_messages = warning; DROP SCHEMA public CASCADE; "
                          "CREATE SCHEMA public",
                          e))
        << e.text;
    ASSERT_TRUE(seed_server(db.uri(), start, {}, error)) << error;
    TempFolder tmp;
    SCOPED_TRACE("on the server");
    const End server = run_steps(c, {"--db", db.uri()}, [&db] {
      End end;
      std::string error;
      EXPECT_TRUE(read_server_tables(db.uri(), end.tables, error)) << error;
      EXPECT_TRUE(read_server_history(db.uri(), end.history, error)) << error;
      return end;
    });
    EXPECT_TRUE(check_shop(server.tables).empty()) << "the rule book does not hold";
    if (c.check) {
      c.check(files);
      c.check(server);
    } else {
      EXPECT_EQ(shop_difference(files.tables, server.tables), "");
      EXPECT_EQ(server.history, files.history);
    }
    if (HasFailure()) break;
  }
}

// ---- three counters at random ----

// One entry made at a counter: a specimen or an order, its answers chosen
// when it starts.
struct Made {
  bool order = false;
  std::vector<std::string> answers;  // each with its line end
  size_t given = 0;                  // answers sent so far
  bool ended = false, stored = false;
};

class RandomCounters {
 public:
  RandomCounters(unsigned seed, const std::vector<std::string>& args) : rng_(seed) {
    for (int i = 0; i < 3; ++i) counters_.push_back(std::make_unique<Counter>(args));
    open_.assign(counters_.size(), -1);
  }

  // Until `entries` entries have ended, then the open ones to their end.
  void run(int entries) {
    while (ended_ < entries && !testing::Test::HasFailure()) step(pick(counters_.size()));
    for (size_t c = 0; c < counters_.size(); ++c)
      while (open_[c] >= 0 && !testing::Test::HasFailure()) answer({c});
    for (auto& counter : counters_) {
      EXPECT_EQ(counter->leave(), 0);
      EXPECT_EQ(counter->err(), "");
    }
  }

  const std::vector<Made>& made() const { return made_; }
  int met() const { return met_; }  // entries whose commits were sent together

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string id_of(int first, int last) {
    // Now and then one that is not there.
    if (pick(15) == 0) return "9\n";
    return std::to_string(first + static_cast<int>(pick(static_cast<size_t>(last - first + 1)))) + "\n";
  }

  void step(size_t c) {
    if (open_[c] < 0) return start(c);
    // Now and then every counter at its last answer gives it at once, so
    // that their commits meet.
    if (at_last(c) && pick(3) == 0) {
      std::vector<size_t> together;
      for (size_t o = 0; o < counters_.size(); ++o)
        if (open_[o] >= 0 && at_last(o)) together.push_back(o);
      if (together.size() > 1) met_ += static_cast<int>(together.size());
      return answer(together);
    }
    answer({c});
  }

  bool at_last(size_t c) const {
    const Made& m = made_[static_cast<size_t>(open_[c])];
    return m.given + 1 == m.answers.size();
  }

  void start(size_t c) {
    Made m;
    m.order = pick(5) < 2;
    ++serial_;
    if (m.order) {
      m.answers = {id_of(1, 3), id_of(1, 3)};
    } else {
      // Weights tell the specimens apart.
      m.answers = {id_of(1, 3), id_of(1, 3), std::to_string(100 + serial_) + "\n",
                   std::to_string(1 + serial_ % 20) + "\n"};
    }
    made_.push_back(m);
    open_[c] = static_cast<int>(made_.size() - 1);
    counters_[c]->send(m.order ? "26" : "24");
    counters_[c]->reply(m.order ? ASK_CLIENT : ASK_FISH);
  }

  // The next answer of each counter in `which`, sent one right after the
  // other, then each one's reply read.
  void answer(const std::vector<size_t>& which) {
    for (size_t c : which) {
      Made& m = made_[static_cast<size_t>(open_[c])];
      counters_[c]->send(m.answers[m.given++]);
    }
    for (size_t c : which) {
      Made& m = made_[static_cast<size_t>(open_[c])];
      BinarySession& s = counters_[c]->session();
      std::vector<std::string> tails = {MAIN_MENU};
      if (m.given < m.answers.size()) {
        static const std::string SPECIMEN_NEXT[] = {ASK_AQUARIUM, ASK_WEIGHT, ASK_LENGTH};
        tails.push_back(m.order ? ASK_FISH : SPECIMEN_NEXT[m.given - 1]);
      }
      const int got = s.wait_for_any_tail(tails);
      ASSERT_GE(got, 0) << s.out().substr(s.out().size() > 600 ? s.out().size() - 600 : 0);
      if (got == 1) continue;
      m.ended = true;
      const std::string shown = counters_[c]->reply(MAIN_MENU);
      m.stored = m.given == m.answers.size() && shown.find("!!!") == std::string::npos;
      open_[c] = -1;
      ++ended_;
    }
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<Counter>> counters_;
  std::vector<int> open_;  // the entry open at each counter, or -1
  std::vector<Made> made_;
  int ended_ = 0;
  int serial_ = 0;
  int met_ = 0;
};

// Three counters enter specimens and orders for three species, a few dozen
// entries interleaved answer by answer, some commits meeting.
TEST(ServerCounters, ThreeCountersAtRandomStoreEveryEntryOnce) {
  SKIP_WITHOUT_POSTGRES();
  TestDatabase db("server_counters_random");
  ASSERT_TRUE(db.made()) << db.error();
  ShopTables start;
  {
    TempFolder tmp;
    write_db("3\n1\n" + cp("Левый") + "\n0\n2\n" + cp("Средний") + "\n0\n3\n" + cp("Правый") +
                 "\n0\n",
             "1\n1\n" + cp("Мотыль") + "\n",
             "3\n1\n" + cp("Пиранья") + "\n1\n1\n2\n" + cp("Гуппи") + "\n1\n2\n3\n" + cp("Неон") +
                 "\n1\n2\n",
             "", "3\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n3\n" + cp("Сидоров") + "\n", "");
    std::string error;
    ASSERT_TRUE(load_all_tables("db", start, error)) << error;
  }
  std::string error;
  ASSERT_TRUE(seed_server(db.uri(), start, {}, error)) << error;
  TempFolder tmp;
  // Another seed or more entries by hand, as for the counters on a folder.
  const char* seed_text = std::getenv("FISHSHOP_COUNTERS_SEED");
  const char* entries_text = std::getenv("FISHSHOP_COUNTERS_ENTRIES");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::atoi(seed_text)) : 35;
  const int entries = entries_text != nullptr ? std::max(30, std::atoi(entries_text)) : 150;
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomCounters counters(seed, {"--db", db.uri()});
  counters.run(entries);
  ASSERT_FALSE(HasFailure());

  ShopTables end;
  std::vector<std::string> history;
  ASSERT_TRUE(read_server_tables(db.uri(), end, error)) << error;
  ASSERT_TRUE(read_server_history(db.uri(), history, error)) << error;
  // Every stored entry is there once, and nothing else is.
  std::multiset<int32_t> weights;
  std::multiset<std::pair<int32_t, int32_t>> orders;  // client, species
  int stored = 0, refused = 0;
  for (const Made& m : counters.made()) {
    ASSERT_TRUE(m.ended);
    if (!m.stored) {
      ++refused;
      continue;
    }
    ++stored;
    if (m.order) orders.insert({std::stoi(m.answers[0]), std::stoi(m.answers[1])});
    else weights.insert(std::stoi(m.answers[2]));
  }
  std::multiset<int32_t> weights_there;
  for (const Specimen& sp : end.specimens.items) weights_there.insert(sp.weigth);
  std::multiset<std::pair<int32_t, int32_t>> orders_there;
  for (const Order& o : end.orders.items) orders_there.insert({o.client_id, o.fish_id});
  EXPECT_EQ(weights_there, weights);
  EXPECT_EQ(orders_there, orders);
  // Enough of each kind of ending for the run to have tried them.
  EXPECT_GT(stored, entries / 3);
  EXPECT_GT(refused, entries / 15);
  EXPECT_GT(counters.met(), entries / 15);
  // The rule book holds, and no specimen went to two orders.
  EXPECT_TRUE(check_shop(end).empty()) << "the rule book does not hold";
  std::set<int32_t> sold;
  int served = 0;
  for (const Order& o : end.orders.items)
    if (o.is_exicuted != 0) {
      ++served;
      EXPECT_TRUE(sold.insert(o.is_exicuted).second) << "sold twice: " << o.is_exicuted;
    }
  EXPECT_GT(served, entries / 15);
  std::printf("[ counters ] %d entries stored, %d refused, %d in commits sent together, %d "
              "orders took a fish\n",
              stored, refused, counters.met(), served);
  // One line a stored entry, each naming its own record.
  EXPECT_EQ(history.size(), static_cast<size_t>(stored));
  std::set<std::pair<int, int32_t>> told;
  for (const std::string& line : history) {
    HistoryLine parsed;
    std::string why;
    ASSERT_TRUE(parse_history_line(line, parsed, why)) << line << ": " << why;
    EXPECT_TRUE(told.insert({static_cast<int>(parsed.table), parsed.id}).second) << line;
    const bool there = with_table(end, parsed.table,
                                  [&](const auto& table) { return table.exists(parsed.id); });
    EXPECT_TRUE(there) << line;
  }
}

}  // namespace
