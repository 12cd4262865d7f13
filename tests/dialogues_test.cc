// The entry dialogues run through the real menu loop over a string console:
// what the operator sees, what the tables hold afterwards, and which table
// files were rewritten. The shop's files are written with CR LF line ends, a
// form the loader accepts and the saver never writes, so any file that was
// rewritten shows it, even when its records did not change.
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/encoding.h"
#include "testing/shop_checks.h"
#include "storage/records.h"
#include "tests/test_support.h"

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

const std::string LETTERS_99 = repeat("ж", 99);
const std::string LETTERS_100 = repeat("ж", 100);
const std::string MAX = "2147483647";

// The shop most cases start from: aquarium 1 untyped, aquarium 2
// predatory with one unsold piranha, feed 7, a predatory and a peaceful
// species, one client, no orders.
const std::map<std::string, std::string> BASE = {
    {"aquarium", lines({"2", "1", "Риф", "0", "2", "Амазонка", "1"})},
    {"feed", lines({"1", "7", "Мотыль"})},
    {"fish", lines({"2", "1", "Пиранья", "7", "1", "2", "Гуппи", "7", "2"})},
    {"speciment", lines({"1", "1", "1", "2", "10", "5", "0"})},
    {"client", lines({"1", "1", "Иванов И.И."})},
    {"order", lines({"0"})},
};

// Writes the shop's files (UTF-8 contents stored as code page 866, CR LF
// line ends) and loads them.
void open_shop(const std::map<std::string, std::string>& overrides = {}) {
  std::map<std::string, std::string> t = BASE;
  for (const auto& [name, text] : overrides) t[name] = text;
  auto stored = [&](const char* name) { return crlf(cp(t.at(name))); };
  write_db(stored("aquarium"), stored("feed"), stored("fish"), stored("speciment"), stored("client"),
           stored("order"));
  clear_all_tables();
  load_db();
}


// The six tables in memory, readable in a failure message.
template <typename Record>
void dump_table(std::ostringstream& s, const char* name, const Table<Record>& table) {
  s << name << " (last " << table.last_id << "):";
  for (const Record& r : table.items) s << " [" << shop_checks::fields(r) << "]";
}
std::string dump_tables() {
  std::ostringstream s;
  dump_table(s, "aquariums", aquariums);
  dump_table(s, "\nfeeds", feeds);
  dump_table(s, "\nfishes", fishes);
  dump_table(s, "\nspecimens", specimens);
  dump_table(s, "\nclients", clients);
  dump_table(s, "\norders", orders);
  return s.str();
}

// What the tables hold in memory must be what their files hold: reloads
// the files and compares.
void expect_memory_matches_files() {
  std::string in_memory = dump_tables();
  load_db();
  EXPECT_EQ(in_memory, dump_tables());
}


// Listings of the base shop.
const std::string AQUARIUM_LIST = AQUARIUM_HEADER + "1\tРиф\t0\n2\tАмазонка\t1\n";
const std::string FEED_LIST = FEED_HEADER + "7\tМотыль\n";
const std::string FISH_LIST = FISH_HEADER + "1\tПиранья\t7\t1\n2\tГуппи\t7\t2\n";
const std::string CLIENT_LIST = CLIENT_HEADER + "1\tИванов И.И.\n";

// The specimen dialogue up to the weight, and the order dialogue up to the species.
const std::string SPECIMEN_ASKED =
    ADD_SPECIMEN + FISH_LIST + ASK_FISH + AQUARIUM_LIST + ASK_AQUARIUM + ASK_WEIGHT;
const std::string ORDER_ASKED = ADD_ORDER + CLIENT_LIST + ASK_CLIENT + FISH_LIST + ASK_FISH;

const std::string TOO_LONG = "Слишком длинный текст, допустимо не более 99 символов!!!\n";
const std::string IDS_EXHAUSTED = "Нельзя добавить запись: номера записей исчерпаны!!!\n";
const std::string BAD_FEED = "Некорректный номер корма!!!\n";
const std::string BAD_FISH = "Некорректный номер вида рыбки!!!\n";
const std::string BAD_AQUARIUM = "Некорректный номер аквариума!!!\n";

struct DialogueCase {
  const char* name;
  std::map<std::string, std::string> shop;     // tables that differ from BASE
  std::string typed;                            // after main menu key 2: table key, answers
  std::string printed;                          // between the table menu and the next main menu
  std::map<std::string, std::string> written;  // files rewritten, with their new content
};

TEST(EntryDialogues, EachAnswerIsCheckedAndOnlyASuccessWritesItsFiles) {
  const DialogueCase cases[] = {
      // Aquarium.
      {"aquarium stored untyped, same name as another", {}, "1Риф\n", ADD_AQUARIUM,
       {{"aquarium", lines({"3", "1", "Риф", "0", "2", "Амазонка", "1", "3", "Риф", "0"})}}},
      {"aquarium name with a character code page 866 lacks", {}, "1Риф €\n", ADD_AQUARIUM + UNSTORABLE, {}},
      {"aquarium name of 100 letters", {}, "1" + LETTERS_100 + "\n", ADD_AQUARIUM + TOO_LONG, {}},
      {"aquarium ids exhausted", {{"aquarium", lines({"1", MAX, "Риф", "0"})}}, "1Новый\n",
       ADD_AQUARIUM + IDS_EXHAUSTED, {}},
      // Feed.
      {"feed of 99 letters gets the id after the loaded 7", {}, "2" + LETTERS_99 + "\n", ADD_FEED,
       {{"feed", lines({"2", "7", "Мотыль", "8", LETTERS_99})}}},
      {"feed of 100 letters", {}, "2" + LETTERS_100 + "\n", ADD_FEED + TOO_LONG, {}},
      {"feed ids exhausted", {{"feed", lines({"1", MAX, "Мотыль"})}}, "2Дафния\n", ADD_FEED + IDS_EXHAUSTED,
       {}},
      // Fish species.
      {"predatory fish", {}, "3Сом\n7\n1\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE,
       {{"fish", lines({"3", "1", "Пиранья", "7", "1", "2", "Гуппи", "7", "2", "3", "Сом", "7", "1"})}}},
      {"peaceful fish, both answers on one line", {}, "3Сом\n7 2\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE,
       {{"fish", lines({"3", "1", "Пиранья", "7", "1", "2", "Гуппи", "7", "2", "3", "Сом", "7", "2"})}}},
      {"fish with a feed that does not exist", {}, "3Сом\n1\n", ADD_FISH + FEED_LIST + ASK_FEED + BAD_FEED, {}},
      {"fish of type 0", {}, "3Сом\n7\n0\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE + BAD_TYPE, {}},
      {"fish of type 3", {}, "3Сом\n7\n3\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE + BAD_TYPE, {}},
      {"fish with an empty feed table", {{"feed", lines({"0"})}}, "3Сом\n7\n",
       ADD_FISH + FEED_HEADER + ASK_FEED + BAD_FEED, {}},
      {"fish name is checked before the feed listing", {}, "3Сом€\n", ADD_FISH + UNSTORABLE, {}},
      {"fish name of 100 letters", {}, "3" + LETTERS_100 + "\n", ADD_FISH + TOO_LONG, {}},
      {"fish ids exhausted after every answer passed",
       {{"fish", lines({"1", MAX, "Пиранья", "7", "1"})}},
       "3Сом\n7\n1\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE + IDS_EXHAUSTED, {}},
      // Client.
      {"client", {}, "5Петров П.П.\n", ADD_CLIENT,
       {{"client", lines({"2", "1", "Иванов И.И.", "2", "Петров П.П."})}}},
      {"client with an empty name", {}, "5\n", ADD_CLIENT, {{"client", lines({"2", "1", "Иванов И.И.", "2", ""})}}},
      {"client name that is not valid UTF-8", {}, "5Пет\xff\xfeров\n", ADD_CLIENT + UNSTORABLE, {}},
      {"client ids exhausted", {{"client", lines({"1", MAX, "Иванов И.И."})}}, "5Петров\n",
       ADD_CLIENT + IDS_EXHAUSTED, {}},
      // Specimen.
      {"first specimen types its aquarium", {}, "42\n1\n3\n4\n", SPECIMEN_ASKED + ASK_LENGTH,
       {{"aquarium", lines({"2", "1", "Риф", "2", "2", "Амазонка", "1"})},
        {"speciment", lines({"2", "1", "1", "2", "10", "5", "0", "2", "2", "1", "3", "4", "0"})}}},
      {"specimen of the aquarium's type", {}, "41\n2\n30\n20\n", SPECIMEN_ASKED + ASK_LENGTH,
       {{"aquarium", BASE.at("aquarium")},
        {"speciment", lines({"2", "1", "1", "2", "10", "5", "0", "2", "1", "2", "30", "20", "0"})}}},
      {"specimen of a species that does not exist", {}, "43\n",
       ADD_SPECIMEN + FISH_LIST + ASK_FISH + BAD_FISH, {}},
      {"specimen for an aquarium that does not exist", {}, "42\n9\n",
       ADD_SPECIMEN + FISH_LIST + ASK_FISH + AQUARIUM_LIST + ASK_AQUARIUM + BAD_AQUARIUM, {}},
      {"peaceful specimen for a predatory aquarium", {}, "42\n2\n",
       ADD_SPECIMEN + FISH_LIST + ASK_FISH + AQUARIUM_LIST + ASK_AQUARIUM + TYPES_DIFFER, {}},
      {"weight 0 leaves the aquarium untyped", {}, "42\n1\n0\n", SPECIMEN_ASKED + BAD_WEIGHT, {}},
      {"negative weight", {}, "42\n1\n-5\n", SPECIMEN_ASKED + BAD_WEIGHT, {}},
      {"weight typed as letters", {}, "42\n1\nтри\n", SPECIMEN_ASKED + BAD_WEIGHT, {}},
      {"length 0 leaves the aquarium untyped", {}, "42\n1\n3\n0\n", SPECIMEN_ASKED + ASK_LENGTH + BAD_LENGTH, {}},
      {"negative length", {}, "42\n1\n3\n-1\n", SPECIMEN_ASKED + ASK_LENGTH + BAD_LENGTH, {}},
      {"specimen ids exhausted: the aquarium stays untyped",
       {{"speciment", lines({"1", MAX, "1", "2", "10", "5", "0"})}}, "42\n1\n3\n4\n",
       SPECIMEN_ASKED + ASK_LENGTH + IDS_EXHAUSTED, {}},
      // Order.
      {"order takes the unsold specimen", {}, "61\n1\n", ORDER_ASKED,
       {{"order", lines({"1", "1", "1", "1", "1"})},
        {"speciment", lines({"1", "1", "1", "2", "10", "5", "1"})}}},
      {"order for a species without specimens waits; specimens rewritten unchanged", {}, "61\n2\n", ORDER_ASKED,
       {{"order", lines({"1", "1", "2", "1", "0"})}, {"speciment", BASE.at("speciment")}}},
      {"order refused for a client that does not exist, before the fish listing", {}, "62\n",
       ADD_ORDER + CLIENT_LIST + ASK_CLIENT + "Некорректный номер клиента!!!\n", {}},
      {"order for a species that does not exist", {}, "61\n3\n", ORDER_ASKED + BAD_FISH, {}},
      {"order ids exhausted: no specimen is allocated", {{"order", lines({"1", MAX, "2", "1", "0"})}}, "61\n1\n",
       ORDER_ASKED + IDS_EXHAUSTED, {}},
  };
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    open_shop(c.shop);
    std::map<std::string, std::string> before = on_disk();

    RunResult r = run_menu_on("2" + c.typed + "0");

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + c.printed + MAIN_MENU);
    for (const std::string& name : TABLE_FILES) {
      SCOPED_TRACE("db/" + name);
      auto w = c.written.find(name);
      EXPECT_EQ(file("db/" + name), w == c.written.end() ? before.at(name) : cp(w->second));
    }
    // A refusal changes nothing in memory either; a success changes exactly
    // what was written.
    expect_memory_matches_files();
  }
}

TEST(StockingRule, FirstStoredSpecimenTypesTheAquariumAndTheOtherTypeIsRefused) {
  TempFolder folder;
  open_shop();
  const std::map<std::string, std::string> before = on_disk();

  // A refused weight: the peaceful species passed the type rule, but the
  // aquarium is still untyped in the listing and no file was written.
  RunResult r = run_menu_on("242\n1\n0\n" "11" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + SPECIMEN_ASKED + BAD_WEIGHT + MAIN_MENU + TABLE_MENU +
                       AQUARIUM_LIST + MAIN_MENU);
  EXPECT_EQ(aquariums.find(1)->type, FISH_TYPE_NONE);
  EXPECT_EQ(on_disk(), before);

  // The first specimen stored gives the aquarium its type, listed at once.
  const std::string typed_list =
      AQUARIUM_HEADER + "1\tРиф\t2\n2\tАмазонка\t1\n";
  r = run_menu_on("242\n1\n3\n4\n" "11" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + SPECIMEN_ASKED + ASK_LENGTH + MAIN_MENU + TABLE_MENU +
                       typed_list + MAIN_MENU);
  EXPECT_EQ(file("db/aquarium"), cp(lines({"2", "1", "Риф", "2", "2", "Амазонка", "1"})));

  // From now on the predatory species is refused there, the peaceful one
  // accepted.
  const std::string asked_again =
      ADD_SPECIMEN + FISH_LIST + ASK_FISH + typed_list + ASK_AQUARIUM;
  r = run_menu_on("241\n1\n" "242\n1\n5\n6\n" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + asked_again + TYPES_DIFFER + MAIN_MENU + TABLE_MENU +
                       asked_again + ASK_WEIGHT + ASK_LENGTH + MAIN_MENU);
  EXPECT_EQ(file("db/speciment"),
            cp(lines({"3", "1", "1", "2", "10", "5", "0", "2", "2", "1", "3", "4", "0", "3", "2", "1", "5",
                      "6", "0"})));
  EXPECT_EQ(aquariums.find(1)->type, FISH_TYPE_NON_PREDATORY);
  expect_memory_matches_files();
}

// Aquariums 1 and 2 peaceful, 3 predatory. Specimen 1 (aquarium 1) is sold
// already; the unsold guppies are specimen 3 in aquarium 2, then specimen 4
// in aquarium 1.
const std::map<std::string, std::string> GUPPY_SHOP = {
    {"aquarium", lines({"3", "1", "Левый", "2", "2", "Правый", "2", "3", "Хищники", "1"})},
    {"speciment", lines({"4", "1", "2", "1", "5", "3", "1", "2", "1", "3", "20", "10", "0", "3", "2", "2", "6",
                         "4", "0", "4", "2", "1", "7", "5", "0"})},
    {"client", lines({"3", "1", "Иванов И.И.", "2", "Петров П.П.", "3", "Сидоров С.С."})},
    {"order", lines({"1", "1", "2", "1", "1"})},
};

TEST(SpecimenAllocation, OrdersTakeTheFirstUnsoldSpecimensInTableOrderThenWait) {
  TempFolder folder;
  open_shop(GUPPY_SHOP);

  // Petrov, then Sidorov, both for guppies.
  RunResult r = run_menu_on("262\n2\n" "263\n2\n" "0");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(orders.count(), 3);
  EXPECT_EQ(orders.items[1].is_exicuted, 3);  // aquarium 2, though aquarium 1 comes first
  EXPECT_EQ(orders.items[2].is_exicuted, 4);
  EXPECT_EQ(specimens.find(3)->is_sold, 2);
  EXPECT_EQ(specimens.find(4)->is_sold, 3);
  EXPECT_EQ(specimens.find(3)->aquarium_id, 2);

  // No unsold guppy is left: the order waits, and the specimen file is
  // rewritten all the same (its harmless non-standard form is normalised).
  write_file("db/speciment", "4\r\n1 2 1 5 3 1\r\n2 1 3 20 10 0\r\n3 2 2 6 4 2\r\n4 2 1 7 5 3\r\n");
  r = run_menu_on("261\n2\n" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + ADD_ORDER +
                       CLIENT_HEADER + "1\tИванов И.И.\n2\tПетров П.П.\n3\tСидоров С.С.\n" +
                       ASK_CLIENT + FISH_LIST + ASK_FISH + MAIN_MENU);
  EXPECT_EQ(file("db/order"), lines({"4", "1", "2", "1", "1", "2", "2", "2", "3", "3", "2", "3", "4", "4", "2",
                                      "1", "0"}));
  EXPECT_EQ(file("db/speciment"), lines({"4", "1", "2", "1", "5", "3", "1", "2", "1", "3", "20", "10", "0", "3",
                                          "2", "2", "6", "4", "2", "4", "2", "1", "7", "5", "3"}));
  expect_memory_matches_files();

  // Sold fish leave the stock report of their aquarium but keep their
  // aquarium in the specimen listing.
  const std::string aquarium_list =
      AQUARIUM_HEADER + "1\tЛевый\t2\n2\tПравый\t2\n3\tХищники\t1\n";
  r = run_menu_on("32\n" "33\n" "14" "0");
  EXPECT_EQ(r.out, MAIN_MENU + aquarium_list + SPECIMEN_HEADER + MAIN_MENU + aquarium_list + SPECIMEN_HEADER +
                       "2\t1\t3\t20\t10\t0\n" + MAIN_MENU + TABLE_MENU + SPECIMEN_HEADER + "1\t2\t1\t5\t3\t1\n" +
                       "2\t1\t3\t20\t10\t0\n3\t2\t2\t6\t4\t2\n4\t2\t1\t7\t5\t3\n" + MAIN_MENU);

  // The next guppy brings a notice for the waiting order and is not
  // allocated to it.
  r = run_menu_on("242\n2\n8\n4\n" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + ADD_SPECIMEN + FISH_LIST + ASK_FISH + aquarium_list + ASK_AQUARIUM +
                       ASK_WEIGHT + ASK_LENGTH + notice("Иванов И.И.") + MAIN_MENU);
  EXPECT_EQ(specimens.find(5)->is_sold, 0);
  EXPECT_EQ(orders.items[3].is_exicuted, 0);
}

TEST(ArrivalNotices, OneLinePerWaitingOrderOfTheSpeciesRepeatedForEachSpecimen) {
  TempFolder folder;
  // Waiting piranha orders: Petrov, Ivanov, a client that is missing, Petrov
  // again; besides them a waiting guppy order and an executed piranha order.
  // A second client 2 after the others is never named: the first record of
  // an id is the one a notice finds.
  open_shop({
      {"aquarium", lines({"2", "1", "Хищники", "1", "2", "Пустой", "0"})},
      {"speciment", lines({"1", "7", "1", "1", "10", "5", "3"})},
      {"client", lines({"4", "1", "Иванов И.И.", "2", "Петров П.П.", "3", "Сидоров С.С.", "2", "Двойник Д.Д."})},
      {"order", lines({"6", "1", "1", "2", "0", "2", "2", "1", "0", "3", "1", "3", "7", "4", "1", "1", "0", "5",
                       "1", "9", "0", "6", "1", "2", "0"})},
  });
  const std::string aquarium_list =
      AQUARIUM_HEADER + "1\tХищники\t1\n2\tПустой\t0\n";
  const std::string piranha_notices = notice("Петров П.П.") + notice("Иванов И.И.") + notice("Петров П.П.");
  const std::string asked = ADD_SPECIMEN + FISH_LIST + ASK_FISH + aquarium_list + ASK_AQUARIUM + ASK_WEIGHT +
                            ASK_LENGTH;
  const std::string order_file = file("db/order");

  RunResult r = run_menu_on("241\n1\n2\n3\n" "241\n1\n4\n5\n" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + asked + piranha_notices + MAIN_MENU + TABLE_MENU + asked +
                       piranha_notices + MAIN_MENU);

  // A guppy: only the guppy order's client.
  r = run_menu_on("242\n2\n1\n1\n" "0");
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + ADD_SPECIMEN + FISH_LIST + ASK_FISH + aquarium_list +
                       ASK_AQUARIUM + ASK_WEIGHT + ASK_LENGTH + notice("Иванов И.И.") + MAIN_MENU);

  // Notices record nothing: the orders still wait, the new fish are unsold.
  EXPECT_EQ(file("db/order"), order_file);
  ASSERT_EQ(specimens.count(), 4);
  for (const Specimen& s : specimens.items) EXPECT_EQ(s.is_sold, s.id == 7 ? 3 : 0);
  expect_memory_matches_files();
}

// A save that fails before its commit point (a folder holds the name of one
// of its temporary files) undoes the whole entry: the record, the table's
// last id, the aquarium it typed, the fish it sold. Memory is then what the
// files hold, and the next entry of the kind saves only its own changes.
TEST(SaveAfterDialogue, EntryWhoseSaveFailsIsUndoneWhole) {
  struct FailedEntry {
    const char* name;
    const char* blocked;  // db/<blocked>.new is made a folder
    std::string typed;    // after main menu key 2
    std::string printed;  // the dialogue's own output, before the failure lines
    std::vector<std::string> still_old;
  };
  const FailedEntry cases[] = {
      {"aquarium", "aquarium", "1Новый\n", ADD_AQUARIUM, {"db/aquarium"}},
      {"feed", "feed", "2Дафния\n", ADD_FEED, {"db/feed"}},
      {"fish", "fish", "3Сом\n7\n1\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE, {"db/fish"}},
      {"client", "client", "5Петров П.П.\n", ADD_CLIENT, {"db/client"}},
      {"specimen typing its aquarium", "speciment", "42\n1\n3\n4\n", SPECIMEN_ASKED + ASK_LENGTH,
       {"db/aquarium", "db/speciment"}},
      {"specimen, the aquarium's own temporary file blocked", "aquarium", "42\n1\n3\n4\n",
       SPECIMEN_ASKED + ASK_LENGTH, {"db/aquarium", "db/speciment"}},
      {"order selling a fish", "speciment", "61\n1\n", ORDER_ASKED, {"db/order", "db/speciment"}},
      {"order, the order's own temporary file blocked", "order", "61\n1\n", ORDER_ASKED,
       {"db/order", "db/speciment"}},
  };
  for (const FailedEntry& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    open_shop();
    const std::map<std::string, std::string> before = on_disk();
    const std::string memory_before = dump_tables();
    const std::string blocked = std::string("db/") + c.blocked + ".new";
    std::filesystem::create_directory(blocked);

    RunResult r = run_menu_on("2" + c.typed + "0");

    std::string failures;
    for (const std::string& path : c.still_old) failures += not_written(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + c.printed + failures + NOT_ADDED + MAIN_MENU);
    EXPECT_NE(r.err.find(blocked), std::string::npos) << r.err;
    EXPECT_EQ(on_disk(), before);
    EXPECT_EQ(dump_tables(), memory_before);

    // Nothing of the undone entry reaches the disk with a later save.
    std::filesystem::remove(blocked);
    r = run_menu_on("2" + c.typed + "0");
    EXPECT_EQ(r.err, "");
    std::string saved = dump_tables();
    expect_memory_matches_files();
    clear_all_tables();
    open_shop();
    run_menu_on("2" + c.typed + "0");
    EXPECT_EQ(dump_tables(), saved) << "the entry after a failed one differs from the same entry alone";
  }
}

// Past the commit point the entry stands: the journal is whole on disk and
// only the rename of db/speciment failed (a folder is in its place). The
// order and its sold fish stay in memory, and the next start finishes the pair.
TEST(SaveAfterDialogue, PairFailingAfterItsCommitPointStands) {
  TempFolder folder;
  open_shop();
  const std::string old_speciment = file("db/speciment");
  std::filesystem::rename("db/speciment", "speciment.aside");
  std::filesystem::create_directories("db/speciment/in-the-way");

  // The entry stands: the operator is told so, not that a file failed.
  RunResult r = run_menu_on("261\n1\n" "0");
  // The history's line comes after the renames, and waits with them.
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + ORDER_ASKED + still_pending("db/speciment") +
                       still_pending("db/history") + MAIN_MENU);
  EXPECT_NE(r.err, "");
  EXPECT_EQ(file("db/order"), lines({"1", "1", "1", "1", "1"}));
  ASSERT_EQ(orders.count(), 1);
  EXPECT_EQ(specimens.find(1)->is_sold, 1);

  std::filesystem::remove_all("db/speciment");
  std::filesystem::rename("speciment.aside", "db/speciment");
  EXPECT_EQ(file("db/speciment"), old_speciment);
  RunResult restart = run_binary("0");
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(restart.err, "");
  EXPECT_EQ(file("db/speciment"), lines({"1", "1", "1", "2", "10", "5", "1"}));
  EXPECT_EQ(history_of(), std::vector<std::string>{"ordered-served order 1"});
  expect_memory_matches_files();
}

}  // namespace

// On a terminal the program says what an entry did: the new record's id, the
// fish an order takes (or that it waits), that a refused entry stored
// nothing, and which typed character could not be stored. The files are
// written as through a pipe; the same runs through a pipe show none of it
// (the cases above).
TEST(OnATerminal, EntriesSayWhatTheyStoredAndRefusalsThatNothingWas) {
  struct Case {
    const char* name;
    std::string typed;    // after main menu key 2
    std::string printed;  // between the table menu and the next main menu
    bool stored;
  };
  const Case cases[] = {
      {"aquarium", "1Риф\n", ADD_AQUARIUM + "Добавлен аквариум 3.\n", true},
      {"feed, after the loaded 7", "2Дафния\n", ADD_FEED + "Добавлен корм 8.\n", true},
      {"fish species", "3Сом\n7\n1\n", ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE + "Добавлен вид рыбки 3.\n",
       true},
      {"specimen", "42\n1\n3\n4\n", SPECIMEN_ASKED + ASK_LENGTH + "Добавлена рыбка 2.\n", true},
      {"client", "5Петров П.П.\n", ADD_CLIENT + "Добавлен клиент 2.\n", true},
      {"order that takes the unsold piranha", "61\n1\n",
       ORDER_ASKED +
           "Заказ 1: клиенту Иванов И.И. выдайте рыбку 1 (Пиранья, вес 10, длина 5) из аквариума 2 "
           "«Амазонка».\n",
       true},
      {"order that waits", "61\n2\n",
       ORDER_ASKED +
           "Заказ 1 ждёт: свободных рыбок вида Гуппи нет; о новой рыбке этого вида будет сообщено.\n",
       true},
      {"refused number", "3Сом\n1\n", ADD_FISH + FEED_LIST + ASK_FEED + BAD_FEED + NOTHING_STORED, false},
      {"refused fish type, whose message has no line end", "3Сом\n7\n0\n",
       ADD_FISH + FEED_LIST + ASK_FEED + ASK_TYPE + BAD_TYPE + "\n" + NOTHING_STORED, false},
      {"refused length after three answers", "42\n1\n3\n0\n",
       SPECIMEN_ASKED + ASK_LENGTH + BAD_LENGTH + NOTHING_STORED, false},
      {"text too long", "2" + LETTERS_100 + "\n", ADD_FEED + TOO_LONG + NOTHING_STORED, false},
      {"a letter code page 866 lacks", "1Риф €\n",
       ADD_AQUARIUM + "Символ «€» (позиция 5) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"a guillemet, after a tab", "5Сом\t«Б»\n",
       ADD_CLIENT + "Символ ««» (позиция 5) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"ESC, by its code", "5Пет\x1bров\n",
       ADD_CLIENT + "Символ с кодом 27 (позиция 4) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"a byte that is no UTF-8, by its code", "5Пет\xffров\n",
       ADD_CLIENT + "Символ с кодом 255 (позиция 4) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"a direction override, by its code", "5Пет\u202eров\n",
       ADD_CLIENT + "Символ с кодом U+202E (позиция 4) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"the Arabic letter mark, by its code", "5Пет\u061cров\n",
       ADD_CLIENT + "Символ с кодом U+061C (позиция 4) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"a Latin-1 control, by its code", "5Пет\u0085ров\n",
       ADD_CLIENT + "Символ с кодом U+0085 (позиция 4) нельзя сохранить.\n" + NOTHING_STORED, false},
      {"a bad letter within an answer too long", "1жж€" + LETTERS_100 + "\n",
       ADD_AQUARIUM + "Символ «€» (позиция 3) нельзя сохранить.\n" + NOTHING_STORED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    open_shop();
    std::map<std::string, std::string> before = on_disk();

    RunResult r = run_menu_on_terminal("2" + c.typed + "0");

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + c.printed + MAIN_MENU + "\n");
    EXPECT_EQ(on_disk() != before, c.stored);
    expect_memory_matches_files();
  }
}

// A terminal in a one-byte Russian codeset: the lines come in it, and « and
// », which it lacks, are shown as '"'; a letter it has but code page 866
// lacks is named in the terminal's own bytes.
TEST(OnATerminal, LinesComeInTheTerminalsCodeset) {
  Encoding koi8;
  ASSERT_TRUE(open_encoding("KOI8-R", koi8));
  auto in_koi8 = [&](const std::string& utf8) { return to_console(koi8, cp(utf8)); };
  TempFolder folder;
  open_shop();
  RunResult r = run_menu_on_terminal("261\n1\n" "25" + in_koi8("Сом ") + "\xbf" + "\n0", "KOI8-R");
  EXPECT_EQ(r.out, in_koi8(MAIN_MENU + TABLE_MENU + ORDER_ASKED +
                           "Заказ 1: клиенту Иванов И.И. выдайте рыбку 1 (Пиранья, вес 10, длина 5) "
                           "из аквариума 2 \"Амазонка\".\n" +
                           MAIN_MENU + TABLE_MENU + ADD_CLIENT) +
                       in_koi8("Символ \"") + "\xbf" + in_koi8("\" (позиция 5) нельзя сохранить.\n") +
                       in_koi8(NOTHING_STORED + MAIN_MENU + "\n"));
}

// Key 3 asks for its number; Ctrl+D at a menu ends the program as 0 does,
// and the program leaves the cursor on a line of its own. Through a pipe
// key 3 waits without a word and Ctrl+D is a key that does nothing.
TEST(OnATerminal, KeyThreeAsksForItsNumberAndCtrlDAtAMenuLeaves) {
  TempFolder folder;
  open_shop();
  const std::string stock = SPECIMEN_HEADER + "1\t1\t2\t10\t5\t0\n";
  RunResult r = run_menu_on_terminal("32\n\x04");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, MAIN_MENU + AQUARIUM_LIST + ASK_AQUARIUM + stock + MAIN_MENU + "\n");
  r = run_menu_on_terminal("2\x04" "4");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, MAIN_MENU + TABLE_MENU + "\n");

  r = run_menu_on("32\n\x04" "0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, MAIN_MENU + AQUARIUM_LIST + stock + MAIN_MENU + MAIN_MENU);
}
