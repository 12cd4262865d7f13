// A long random session: tens of thousands of menu actions, valid and
// invalid, typed into the menu loop in chunks. The generator keeps its own
// model of the shop, applying the shop's rules (storage/rules/shop_rules.h) to the
// answers it types: the six tables must keep equal to the model record for
// record, and after every chunk each file must hold exactly its table. At the
// end the files load again to the same tables and the invariants the rules
// promise, stated on their own in shop_checks, hold. The seed is fixed, so a
// failure repeats; the failing chunk is named in the message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "console/messages.h"
#include "storage/russian.h"
#include "testing/shop_checks.h"
#include "storage/records.h"
#include "storage/rules/shop_rules.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

constexpr uint32_t SEED = 20261222;
constexpr int CHUNKS = 200;
constexpr int ACTIONS_PER_CHUNK = 100;

// The six tables as the generator expects them to be.
using Shop = ShopTables;

// A small consistent shop. The last feed has the highest id there is, so
// feed entries soon run out of ids.
std::string starting_text(TableId id) {
  switch (id) {
    case TableId::AQUARIUMS: return cp("3\n1\nРиф\n1\n2\nОзеро\n2\n3\nПустой\n0\n");
    case TableId::FEEDS: return cp("3\n1\nМотыль\n2\nХлопья\n2147483645\nАртемия\n");
    case TableId::FISHES: return cp("3\n1\nПиранья\n1\n1\n2\nГуппи\n2\n2\n3\nНеон\n2\n2\n");
    case TableId::SPECIMENS: return "3\n1\n1\n1\n300\n20\n1\n2\n1\n1\n50\n10\n0\n3\n2\n2\n5\n3\n0\n";
    case TableId::CLIENTS: return cp("2\n1\nИванов Иван\n2\nПетрова Анна\n");
    case TableId::ORDERS: return "2\n1\n1\n1\n1\n2\n3\n2\n0\n";
  }
  return "";
}

// Writes the menu keys and answers of random actions, and applies to the
// model what each action should do.
class SessionWriter {
 public:
  SessionWriter(uint32_t seed, Shop& shop) : rng_(seed), shop_(shop) {}

  struct Stats {
    int junk_keys = 0;  // keys that no menu acts on
    int entries = 0;    // entry dialogues answered to the end
    int accepted = 0;   // of them, the ones the shop's rules let through
  } stats;

  // Input for one chunk. `ends_in_answer` tells whether it stops while an
  // answer is awaited (the loop then gives status 1).
  std::string chunk(int actions, bool& ends_in_answer) {
    in_.clear();
    for (int i = 0; i < actions; ++i) action();
    ends_in_answer = false;
    switch (pick(10)) {
      case 0: break;  // the input simply ends at the main menu
      case 1:         // ...or while an answer is awaited
        in_ += one_of({"24\n1\n", "23Сом\n", "26\n", "3", "25"});
        ends_in_answer = true;
        break;
      default: in_ += "0"; break;
    }
    return in_;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string one_of(std::initializer_list<const char*> options) {
    return *(options.begin() + pick(static_cast<int>(options.size())));
  }

  void action() {
    int roll = pick(100);
    if (roll < 23) in_ += junk_key();
    else if (roll < 47) view();
    else if (roll < 60) stock_report();
    else if (roll < 65) in_ += "4";
    else if (roll < 71) in_ += std::string("2") + junk_key();
    else if (roll < 72) add_named(shop_.aquariums, "1");
    else if (roll < 73) add_named(shop_.feeds, "2");
    else if (roll < 74) add_named(shop_.clients, "5");
    else if (roll < 76) add_fish();
    else if (roll < 88) add_specimen();
    else add_order();
  }

  // Keys that no menu acts on.
  std::string junk_key() {
    ++stats.junk_keys;
    return one_of({"7", "9", "a", "Z", "\n", " ", "\r", "\x03", "ы", "\x1b[A", "\x1bOP",
                   "\x1b[15~", "\x1b[1;5C", "\x1b"});
  }

  void view() {
    in_ += "1";
    // The two long tables less often: listing them is what costs.
    if (chance(80)) in_ += one_of({"1", "2", "3", "5", "1", "2", "3", "5", "4", "6"});
    else in_ += one_of({"0", "7", "\n", "x", "\x1b[B"});
  }

  void stock_report() {
    in_ += "3";
    in_ += id_answer(shop_.aquariums, true).line;
  }

  struct Answer {
    std::string line;  // what is typed, line end included
    bool valid = false;
    int32_t value = 0;
  };

  // A number answer naming a record of `table`, or one that names none.
  // `last` allows junk after the number: the next read is a menu key, which
  // drops the rest of the line.
  template <typename Record>
  Answer id_answer(const Table<Record>& table, bool last) {
    Answer a;
    if (table.count() > 0 && chance(85)) {
      a.valid = true;
      a.value = table.items[pick(table.count())].id;
      a.line = number_line(a.value, last);
      return a;
    }
    switch (pick(6)) {
      case 0: a.line = "0\n"; break;
      case 1: a.line = std::to_string(-1 - pick(5)) + "\n"; break;
      case 2: a.line = std::to_string(int64_t{table.last_id} + 1 + pick(50)) + "\n"; break;
      case 3: a.line = one_of({"abc\n", "x1\n", "-\n", "+\n", "\n  \nzz\n"}); break;
      case 4: a.line = one_of({"2147483648\n", "-2147483649\n", "99999999999999999999\n"}); break;
      default: a.line = std::to_string(int64_t{table.last_id} + 1000000) + "\n"; break;
    }
    return a;
  }

  // A positive number answer, or one that is not.
  Answer size_answer(bool last) {
    Answer a;
    if (chance(85)) {
      a.valid = true;
      a.value = 1 + pick(chance(5) ? 2147483646 : 5000);
      a.line = number_line(a.value, last);
      return a;
    }
    a.line = one_of({"0\n", "-1\n", "-250\n", "-0\n", "heavy\n", "2147483648\n", ",5\n"});
    return a;
  }

  // How the operator types a good number: plain, signed, after blank lines,
  // with spaces, with CR LF, or with words after it where that is harmless.
  std::string number_line(int32_t value, bool last) {
    std::string n = std::to_string(value);
    switch (pick(last ? 8 : 6)) {
      case 0: return "+" + n + "\n";
      case 1: return "\n\n" + n + "\n";
      case 2: return "  \t" + n + "  \n";
      case 3: return n + "\r\n";
      case 4: return "00" + n + "\n";
      case 6: return n + " rest of the line\n";
      case 7: return n + "junk\n";
      default: return n + "\n";
    }
  }

  struct Text {
    std::string line;  // typed, in UTF-8, line end included
    bool valid = false;
    std::string stored;  // its code page 866 bytes when valid
  };

  Text text_answer() {
    static const std::vector<std::string> letters = {
        "а", "б", "в", "г", "д", "е", "ё", "ж", "з", "и", "к", "л", "м", "н", "о", "п", "р",
        "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я", "А", "Б",
        "Ж", "Я", "Ё", "a", "z", "Q", "0", "7", " ", " ", "\t", "-", ".", "№", "\"", "'"};
    Text t;
    int length = chance(10) ? 95 + pick(10) : pick(40);  // up to 104: around the limit of 99
    std::string utf8;
    for (int i = 0; i < length; ++i) utf8 += letters[pick(static_cast<int>(letters.size()))];
    t.valid = length <= MAX_TEXT;
    switch (pick(12)) {
      case 0:  // characters code page 866 has no place for, or bytes that are no UTF-8
        utf8 += one_of({"🐟", "鱼", "€", "é", "\xff", "\xd0"});
        t.valid = false;
        break;
      case 1:  // a CR inside the text cannot be stored
        utf8 = "a\rb" + utf8;
        t.valid = false;
        break;
      case 2:  // one CR before the line end belongs to the line end
        if (t.valid) t.stored = cp(utf8);
        t.line = utf8 + "\r\n";
        return t;
      default: break;
    }
    if (t.valid) t.stored = cp(utf8);
    t.line = utf8 + "\n";
    return t;
  }

  template <typename Record>
  void add_named(Table<Record>& table, const char* key) {
    in_ += std::string("2") + key;
    ++stats.entries;
    Text text = text_answer();
    in_ += text.line;
    if (!text.valid || !table.can_issue_id()) return;
    Record r;
    set_text(r, text.stored);
    table.add(r);
    ++stats.accepted;
  }

  void add_fish() {
    in_ += "23";
    ++stats.entries;
    Text text = text_answer();
    in_ += text.line;
    if (!text.valid) return;
    Answer feed = id_answer(shop_.feeds, false);
    in_ += feed.line;
    if (!feed.valid) return;
    bool type_valid = chance(85);
    int32_t type = 1 + pick(2);
    in_ += type_valid ? number_line(type, true) : one_of({"0\n", "3\n", "-1\n", "хищная\n"});
    if (!type_valid || !shop_.fishes.can_issue_id()) return;
    Fish f;
    set_text(f, text.stored);
    f.feed_id = feed.value;
    f.type = type;
    shop_.fishes.add(f);
    ++stats.accepted;
  }

  // Mostly an aquarium that takes the species, so that many entries succeed.
  Answer aquarium_for(int32_t fish_type) {
    Answer a = id_answer(shop_.aquariums, false);
    if (!a.valid || chance(20)) return a;
    std::vector<int32_t> fitting;
    for (const Aquarium& aq : shop_.aquariums.items)
      if (aq.type == FISH_TYPE_NONE || aq.type == fish_type) fitting.push_back(aq.id);
    if (!fitting.empty()) a.value = fitting[pick(static_cast<int>(fitting.size()))];
    a.line = number_line(a.value, false);
    return a;
  }

  void add_specimen() {
    in_ += "24";
    ++stats.entries;
    Answer fish = id_answer(shop_.fishes, false);
    const Fish* species = fish.valid ? shop_.fishes.find(fish.value) : nullptr;
    Answer aquarium = species ? aquarium_for(species->type) : id_answer(shop_.aquariums, false);
    // Two answers on one line answer two prompts; if the first is refused,
    // the rest of its line is dropped before the next menu key.
    bool one_line = chance(15) && fish.line.find_first_of(" \r") == std::string::npos;
    if (one_line) {
      fish.line.back() = ' ';
      if (aquarium.valid) aquarium.line = std::to_string(aquarium.value) + "\n";
    }
    in_ += fish.line;
    if (!fish.valid) {
      if (one_line) in_ += aquarium.line;
      return;
    }
    in_ += aquarium.line;
    if (!aquarium.valid) return;
    if (check_aquarium_for(shop_, fish.value, aquarium.value) != Refusal::NONE) return;
    Answer weight = size_answer(false);
    in_ += weight.line;
    if (!weight.valid) return;
    Answer length = size_answer(true);
    in_ += length.line;
    if (!length.valid) return;
    Specimen s;
    s.fish_id = fish.value;
    s.aquarium_id = aquarium.value;
    s.weigth = weight.value;
    s.length = length.value;
    if (enter_specimen(shop_, s).applied()) ++stats.accepted;
  }

  void add_order() {
    in_ += "26";
    ++stats.entries;
    Answer client = id_answer(shop_.clients, false);
    in_ += client.line;
    if (!client.valid) return;
    Answer fish = id_answer(shop_.fishes, true);
    in_ += fish.line;
    if (!fish.valid) return;
    Order o;
    o.fish_id = fish.value;
    o.client_id = client.value;
    if (enter_order(shop_, o).applied()) ++stats.accepted;
  }

  std::mt19937 rng_;
  Shop& shop_;
  std::string in_;
};

// The first table that differs from the expected one (shown first), or "".
std::string difference(const Shop& expected) { return shop_checks::difference_from_globals(expected); }

// How often each refusal and notice was written in the chunks looked at, so
// that the test shows the generator reaches them all.
struct Seen {
  std::vector<std::pair<std::string, int>> counts = {
      {msg::TEXT_UNSTORABLE, 0}, {fill(msg::TEXT_TOO_LONG, {"99"}), 0}, {msg::IDS_EXHAUSTED, 0},
      {msg::BAD_FEED_ID, 0},     {msg::BAD_FISH_TYPE, 0},   {msg::BAD_FISH_ID, 0},
      {msg::BAD_AQUARIUM_ID, 0}, {msg::TYPES_DIFFER, 0},    {msg::BAD_WEIGHT, 0},
      {msg::BAD_LENGTH, 0},      {msg::BAD_CLIENT_ID, 0},
      // The notice up to the client's name.
      {std::string(msg::NOTICE).substr(0, std::string(msg::NOTICE).find("%1")), 0},
  };
  void count(const std::string& out) {
    for (auto& [text, n] : counts)
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  }
};

// Makes the next TempFolder on a memory file system where there is one: the
// session saves some ten thousand times, and each save syncs its files and
// the folder, which on a disk would take most of the test's time.
class TmpdirInMemory {
 public:
  TmpdirInMemory() {
    const char* old = std::getenv("TMPDIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  }
  ~TmpdirInMemory() {
    if (had_old_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

TEST(RandomSession, TablesFollowTheRulesAndFilesHoldThemThroughout) {
  SCOPED_TRACE("generator seed " + std::to_string(SEED));
  TmpdirInMemory in_memory;
  TempFolder folder;
  write_db("", "", "", "", "", "");
  for (TableId id : all_table_ids()) write_file(table_path("db", id), starting_text(id));
  clear_all_tables();
  load_db();
  Shop model{aquariums, feeds, fishes, specimens, clients, orders};
  ASSERT_EQ(shop_checks::shop_rule_violation(shop), "");

  SessionWriter writer(SEED, model);
  size_t typed = 0;
  Seen seen;
  for (int chunk = 0; chunk < CHUNKS; ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    bool ends_in_answer = false;
    std::string input = writer.chunk(ACTIONS_PER_CHUNK, ends_in_answer);
    typed += input.size();
    RunResult r = run_menu_on(input);
    ASSERT_EQ(r.status, ends_in_answer ? 1 : 0);
    ASSERT_EQ(r.err, "") << "a save failed";
    // The model check and the message count are the slow ones; every few
    // chunks is enough to find the chunk where the session first went wrong.
    if (chunk % 5 == 4) {
      ASSERT_EQ(difference(model), "");
    }
    if (chunk % 10 == 9) seen.count(r.out);
    for (TableId id : all_table_ids())
      ASSERT_EQ(file(table_path("db", id)), shop_checks::format_global(id)) << table_base(id);
  }

  ASSERT_EQ(difference(model), "");
  EXPECT_EQ(shop_checks::shop_rule_violation(shop), "");
  Shop ended{aquariums, feeds, fishes, specimens, clients, orders};
  clear_all_tables();
  load_db();
  EXPECT_EQ(difference(ended), "") << "loaded again";
  // The session did real work: many specimens and orders, some of them waiting.
  int executed = 0;
  for (const Order& o : orders.items) executed += o.is_exicuted != 0 ? 1 : 0;
  EXPECT_GT(specimens.count(), 1000);
  EXPECT_GT(executed, 500);
  EXPECT_LT(executed, orders.count());
  EXPECT_EQ(feeds.last_id, MAX_ID);
  for (const auto& [text, n] : seen.counts) EXPECT_GT(n, 0) << "never written: " << text;
  const SessionWriter::Stats& st = writer.stats;
  std::printf("random session: %d actions, %zu bytes typed, %d keys without action, %d entries "
              "(%d refused); tables: %d aquariums, %d feeds, %d fishes, %d specimens, %d clients, "
              "%d orders (%d executed)\n",
              CHUNKS * ACTIONS_PER_CHUNK, typed, st.junk_keys, st.entries, st.entries - st.accepted,
              aquariums.count(), feeds.count(), fishes.count(), specimens.count(), clients.count(),
              orders.count(), executed);
}

}  // namespace
