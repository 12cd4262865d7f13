// The shop's rules on their own, over a ShopTables value: which rule a whole
// entry breaks first, and that undoing an applied entry gives back the very
// tables it started from (what the menu loop relies on when a save fails).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/shop_checks.h"
#include "storage/records.h"
#include "storage/rules/shop_rules.h"
#include "tests/record_makers.h"

namespace {

// Builds a record that has only its text set. The id stays as the record's default, so the entry
// cases can pass the result straight to an enter_ function, while base_shop writes its own ids
// before adding.
template <typename Record>
Record named(const char* text) {
  Record r;
  set_text(r, text);
  return r;
}

// Aquarium 1 untyped, 2 predatory; feed 7; fish 1 predatory, 2 peaceful;
// specimen 1 (fish 1, aquarium 2) unsold; client 1; order 4 waiting for
// fish 2, order 5 of a missing client waiting for fish 2. Ids as a hand-edited
// file may have them, so that last_id is not just the count.
ShopTables base_shop() {
  ShopTables s;
  Aquarium a1 = named<Aquarium>("Риф"), a2 = named<Aquarium>("Амазонка");
  a1.id = 1;
  a2.id = 2;
  a2.type = FISH_TYPE_PREDATORY;
  s.aquariums.add(a1);
  s.aquariums.add(a2);
  Feed f = named<Feed>("Мотыль");
  // An id set before the add is kept, and the table counts on from it: one feed is stored here,
  // yet the next one entered gets 8, not 2.
  f.id = 7;
  s.feeds.add(f);
  Fish pike{1, 7, FISH_TYPE_PREDATORY, {}}, guppy{2, 7, FISH_TYPE_NON_PREDATORY, {}};
  set_text(pike, "Щука");
  set_text(guppy, "Гуппи");
  s.fishes.add(pike);
  s.fishes.add(guppy);
  // Fields in order: id, fish, aquarium, weight, length, is_sold. The zero at the end means
  // unsold, which lets an order for fish 1 be filled at once.
  s.specimens.add(Specimen{1, 1, 2, 10, 5, 0});
  Client c = named<Client>("Иванов");
  c.id = 1;
  s.clients.add(c);
  // Fields in order: id, fish, client, is_exicuted. Fish 2 has no specimen in this shop, so both
  // orders wait with 0, and client 9 of the second is not in the clients table.
  s.orders.add(Order{4, 2, 1, 0});
  s.orders.add(Order{5, 2, 9, 0});
  return s;
}

// Compares the tables one pair at a time and stops at the first pair that differs, giving its name
// and the difference. An empty string means that no pair differed, so the tests compare the result
// with "" both to prove equality and to prove that something changed.
std::string difference(const ShopTables& a, const ShopTables& b) {
  std::string d;
  if (!(d = shop_checks::table_difference(a.aquariums, b.aquariums)).empty()) return "aquariums: " + d;
  if (!(d = shop_checks::table_difference(a.feeds, b.feeds)).empty()) return "feeds: " + d;
  if (!(d = shop_checks::table_difference(a.fishes, b.fishes)).empty()) return "fishes: " + d;
  if (!(d = shop_checks::table_difference(a.specimens, b.specimens)).empty()) return "specimens: " + d;
  if (!(d = shop_checks::table_difference(a.clients, b.clients)).empty()) return "clients: " + d;
  if (!(d = shop_checks::table_difference(a.orders, b.orders)).empty()) return "orders: " + d;
  return "";
}

// Runs each entry on a fresh shop, then checks the refusal and compares the shop with a second
// fresh one. Several records break two rules at once, which pins the order of the checks: the fish
// with feed 8 and type 3 must be refused for the feed.
TEST(ShopRules, AWholeEntryIsRefusedForTheFirstRuleItBreaksAndChangesNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; all they work on is
    // the shop passed in.
    EntryOutcome (*enter)(ShopTables&);
    Refusal expected;
  };
  const Case cases[] = {
      {"name with a carriage return",
       [](ShopTables& s) { return enter_aquarium(s, named<Aquarium>("a\rb")); }, Refusal::TEXT_UNSTORABLE},
      {"name of 100 bytes",
       [](ShopTables& s) {
         Feed f;
         std::memset(f.name, 'x', NAME_SIZE);  // no room left for the terminator
         return enter_feed(s, f);
       },
       Refusal::TEXT_TOO_LONG},
      {"fish: missing feed before a bad type",
       [](ShopTables& s) { return enter_fish(s, Fish{0, 8, 3, {'S'}}); }, Refusal::NO_SUCH_FEED},
      {"fish of type 0", [](ShopTables& s) { return enter_fish(s, Fish{0, 7, 0, {'S'}}); },
       Refusal::BAD_FISH_TYPE},
      {"specimen: missing species before a missing aquarium",
       [](ShopTables& s) { return enter_specimen(s, Specimen{0, 3, 9, 0, 0, 0}); }, Refusal::NO_SUCH_FISH},
      {"specimen: missing aquarium", [](ShopTables& s) { return enter_specimen(s, Specimen{0, 1, 9, 1, 1, 0}); },
       Refusal::NO_SUCH_AQUARIUM},
      {"peaceful specimen in the predatory aquarium, before its bad weight",
       [](ShopTables& s) { return enter_specimen(s, Specimen{0, 2, 2, 0, 1, 0}); }, Refusal::TYPES_DIFFER},
      {"specimen weighing 0", [](ShopTables& s) { return enter_specimen(s, Specimen{0, 2, 1, 0, 1, 0}); },
       Refusal::BAD_WEIGHT},
      {"specimen of negative length", [](ShopTables& s) { return enter_specimen(s, Specimen{0, 2, 1, 1, -1, 0}); },
       Refusal::BAD_LENGTH},
      {"order: missing client before a missing species",
       [](ShopTables& s) { return enter_order(s, Order{0, 3, 2, 0}); }, Refusal::NO_SUCH_CLIENT},
      {"order of a missing species", [](ShopTables& s) { return enter_order(s, Order{0, 3, 1, 0}); },
       Refusal::NO_SUCH_FISH},
      {"order when no id is left, with a fish to sell",
       [](ShopTables& s) {
         // Specimen 1 is an unsold fish 1, so this order would sell it if an id were left. The
         // refusal has to come before the specimen is marked, or the comparison of tables would
         // show it.
         s.orders.last_id = MAX_ID;
         return enter_order(s, Order{0, 1, 1, 0});
       },
       Refusal::IDS_EXHAUSTED},
      {"specimen when no id is left, into the untyped aquarium",
       [](ShopTables& s) {
         // Aquarium 1 has no type yet and would take the guppy's on success. Running out of ids
         // must be noticed before the aquarium is changed.
         s.specimens.last_id = MAX_ID;
         return enter_specimen(s, Specimen{0, 2, 1, 1, 1, 0});
       },
       Refusal::IDS_EXHAUSTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShopTables shop = base_shop();
    EntryOutcome outcome = c.enter(shop);
    ShopTables untouched = base_shop();
    untouched.orders.last_id = shop.orders.last_id;  // set by the case itself
    untouched.specimens.last_id = shop.specimens.last_id;
    EXPECT_EQ(outcome.refusal, c.expected);
    EXPECT_FALSE(outcome.applied());
    EXPECT_EQ(difference(untouched, shop), "");
  }
}

// Each case goes through three states: the entry applied with its expected effect, the tables
// shown to differ from the base shop, and the tables equal to it again after undo_entry.
TEST(ShopRules, UndoingAnAppliedEntryGivesBackTheTablesItStartedFrom) {
  struct Case {
    const char* what;
    EntryOutcome (*enter)(ShopTables&);
    std::string (*effect)(const ShopTables&);  // what the entry did, in the applied tables
  };
  const Case cases[] = {
      {"aquarium", [](ShopTables& s) { return enter_aquarium(s, named<Aquarium>("Новый")); },
       [](const ShopTables& s) { return std::to_string(s.aquariums.items.back().id); }},
      {"feed after id 7", [](ShopTables& s) { return enter_feed(s, named<Feed>("Дафния")); },
       [](const ShopTables& s) { return std::to_string(s.feeds.items.back().id); }},
      {"fish", [](ShopTables& s) { return enter_fish(s, Fish{0, 7, 2, {'S'}}); },
       [](const ShopTables& s) { return std::to_string(s.fishes.items.back().id); }},
      {"client", [](ShopTables& s) { return enter_client(s, named<Client>("Петров")); },
       [](const ShopTables& s) { return std::to_string(s.clients.items.back().id); }},
      {"specimen typing aquarium 1, with a waiting order to announce",
       [](ShopTables& s) { return enter_specimen(s, Specimen{0, 2, 1, 3, 4, 0}); },
       [](const ShopTables& s) {
         // Expected "2 type 2": the new specimen follows specimen 1, and the untyped aquarium has
         // taken the guppy's type. The undo therefore has two tables to put right, not one.
         return std::to_string(s.specimens.items.back().id) + " type " + std::to_string(s.aquariums.items[0].type);
       }},
      {"specimen into the typed aquarium", [](ShopTables& s) { return enter_specimen(s, Specimen{0, 1, 2, 3, 4, 0}); },
       [](const ShopTables& s) { return std::to_string(s.specimens.items.back().id); }},
      {"order selling specimen 1", [](ShopTables& s) { return enter_order(s, Order{0, 1, 1, 0}); },
       [](const ShopTables& s) {
         // Expected "6 of 1 sold to 1": order 6 holds the id of the specimen that filled it, and
         // the specimen's is_sold holds the client's id, not the order's.
         return std::to_string(s.orders.items.back().id) + " of " + std::to_string(s.orders.items.back().is_exicuted) +
                " sold to " + std::to_string(s.specimens.items[0].is_sold);
       }},
      {"order that waits", [](ShopTables& s) { return enter_order(s, Order{0, 2, 1, 0}); },
       [](const ShopTables& s) {
         return std::to_string(s.orders.items.back().id) + " of " + std::to_string(s.orders.items.back().is_exicuted);
       }},
  };
  // Matched to cases by position, so a case added, removed or moved needs the same done here.
  const char* const effects[] = {"3", "8", "3", "2", "2 type 2", "2", "6 of 1 sold to 1", "6 of 0"};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShopTables shop = base_shop();
    EntryOutcome outcome = c.enter(shop);
    // An assertion, since the effect functions read the last record added and the undo needs an
    // applied outcome; a failure ends the whole test, not just this case.
    ASSERT_TRUE(outcome.applied());
    EXPECT_EQ(c.effect(shop), effects[i++]);
    // Without this an entry that changed nothing would pass the undo check below.
    EXPECT_NE(difference(base_shop(), shop), "");
    undo_entry(shop, outcome);
    EXPECT_EQ(difference(base_shop(), shop), "");
  }
}

// The announced orders and clients are positions in their tables, not ids. After the three adds,
// positions 0 to 4 hold orders 4, 5, 6, 7 and 8.
TEST(ShopRules, ANewSpecimenAnnouncesTheWaitingOrdersOfItsSpeciesWhoseClientsExist) {
  ShopTables shop = base_shop();
  // Added directly to the table, because enter_order would sell specimen 1 to it at once and leave
  // nothing waiting.
  shop.orders.add(Order{0, 1, 1, 0});  // waits for a pike
  shop.orders.add(Order{0, 2, 1, 0});
  shop.orders.add(Order{0, 2, 1, 1});  // executed already
  EntryOutcome guppy = enter_specimen(shop, Specimen{0, 2, 1, 1, 1, 0});
  // Orders 4 and 7. Position 1 is left out because client 9 does not exist, position 2 wants the
  // other species, and position 4 is executed.
  EXPECT_EQ(guppy.waiting_orders, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(guppy.waiting_clients, (std::vector<int32_t>{0, 0}));  // the one client, twice
  // A new specimen is never sold by its own entry, whatever the record said.
  EntryOutcome pike = enter_specimen(shop, Specimen{0, 1, 2, 1, 1, 1});
  EXPECT_EQ(pike.waiting_orders, (std::vector<int32_t>{2}));
  EXPECT_EQ(pike.waiting_clients, (std::vector<int32_t>{0}));
  EXPECT_EQ(shop.specimens.items.back().is_sold, 0);
}

// Serving a waiting order later: every rule is checked before anything
// changes, and undoing a serving gives back the tables it started from.
TEST(ShopRules, AWaitingOrderIsServedOnlyWithAnUnsoldFishOfItsSpecies) {
  struct Case {
    const char* name;
    int32_t order, specimen;
    Serving result;
  };
  // Each refused pair breaks a single rule, with the other half of the pair valid, so the result
  // names the rule under test.
  const Case cases[] = {
      {"order 4 and the new guppy", 4, 2, Serving::SERVED},
      {"no such order", 6, 2, Serving::NO_SUCH_ORDER},
      {"an executed order", 3, 2, Serving::ORDER_EXECUTED},
      {"an order of a missing client", 5, 2, Serving::NO_SUCH_CLIENT},
      {"no such specimen", 4, 9, Serving::NO_SUCH_SPECIMEN},
      {"a pike for a guppy order", 4, 1, Serving::OTHER_SPECIES},
      {"a guppy sold already", 4, 3, Serving::SPECIMEN_SOLD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopTables shop = base_shop();
    shop.specimens.add(Specimen{2, 2, 1, 3, 2, 0});
    shop.specimens.add(Specimen{3, 2, 1, 3, 2, 1});
    // Executed with specimen 3, and stored at position 2 although its id is lower than those
    // before it.
    shop.orders.add(Order{3, 2, 1, 3});
    // The shop now holds more than base_shop gives, so the comparisons need a copy taken here.
    const ShopTables before = shop;
    ServedOrder done = serve_order(shop, c.order, c.specimen);
    EXPECT_EQ(done.result, c.result);
    if (!done.served()) {
      EXPECT_EQ(difference(shop, before), "");
      continue;
    }
    // done.order and done.specimen are positions: order 4 is at 0 and specimen 2 at 1. The order
    // receives the specimen's id, 2, and the specimen the client's id, 1.
    EXPECT_EQ(shop.orders.items[static_cast<size_t>(done.order)].is_exicuted, 2);
    EXPECT_EQ(shop.specimens.items[static_cast<size_t>(done.specimen)].is_sold, 1);
    // Specimen 2 has just been sold and specimen 3 was sold before, so no guppy is left.
    EXPECT_EQ(first_unsold(shop, 2), nullptr);
    // Position 1 is order 5, listed here even though its client is missing, unlike in the
    // announcement of a new specimen.
    EXPECT_EQ(waiting_orders_of(shop, 2), (std::vector<int32_t>{1}));  // order 5 still waits
    undo_serving(shop, done);
    EXPECT_EQ(difference(shop, before), "");
  }
}

// A cancelled order leaves no trace but its id, kept only when it was the
// highest the table issued.
TEST(ShopRules, ACancelledOrderKeepsItsIdFromBeingIssuedAgain) {
  ShopTables shop = base_shop();
  shop.orders.add(Order{6, 2, 1, 1});
  Order removed;
  // Starts as true so that the false expected after cancelling order 5 must have been written by
  // cancel_order.
  bool kept_changed = true;
  EXPECT_EQ(cancel_order(shop, 6, removed, kept_changed), Cancelling::ORDER_EXECUTED);
  EXPECT_EQ(cancel_order(shop, 8, removed, kept_changed), Cancelling::NO_SUCH_ORDER);
  EXPECT_EQ(shop.orders.count(), 3);
  // Not the highest id: nothing to keep.
  EXPECT_EQ(cancel_order(shop, 5, removed, kept_changed), Cancelling::CANCELLED);
  EXPECT_EQ(removed.client_id, 9);
  EXPECT_FALSE(kept_changed);
  // Zero stands for no kept id.
  EXPECT_EQ(shop.orders.kept_id, 0);
  shop.orders.add(Order{0, 2, 1, 0});  // 7
  EXPECT_EQ(cancel_order(shop, 7, removed, kept_changed), Cancelling::CANCELLED);
  EXPECT_TRUE(kept_changed);
  // The orders left are 4 and 6, so counting on from the rows alone would give 7 a second time.
  EXPECT_EQ(shop.orders.kept_id, 7);
  EXPECT_EQ(shop.orders.count(), 2);
  // The next order takes 8, and the kept id is dropped as an entry drops it.
  EntryOutcome next = enter_order(shop, Order{0, 2, 1, 0});
  ASSERT_TRUE(next.applied());
  EXPECT_EQ(shop.orders.items.back().id, 8);
  EXPECT_EQ(next.kept_id_before, 7);
}

}  // namespace
