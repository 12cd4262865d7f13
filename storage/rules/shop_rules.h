// The shop's rules for new records, apart from any prompt or file.
//
// An entry is checked answer by answer (the dialogues refuse an answer as
// soon as it is read, so each check stands on its own), then applied as a
// whole by one of the enter_* functions, which checks every rule again. An
// applied entry can be undone exactly: the tables are then what they were
// before it, last_id included, so that memory is what the files hold when the
// entry's save did not get through.
//
// The rules themselves are the rule book's (rule_book.h); here they are
// applied to one new record: a species eats an existing feed, a specimen is
// of an existing species in an existing aquarium it may join (an untyped
// aquarium taking the species' type with its first specimen), an order
// names an existing client and species and takes the first unsold specimen
// of the species, in table order, or waits; a table that cannot issue
// another id takes no record.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/records.h"
#include "storage/table_registry.h"

// Why an entry was not applied.
enum class Refusal {
  NONE,
  TEXT_UNSTORABLE,
  TEXT_TOO_LONG,
  IDS_EXHAUSTED,
  NO_SUCH_FEED,
  BAD_FISH_TYPE,
  NO_SUCH_FISH,
  NO_SUCH_AQUARIUM,
  TYPES_DIFFER,
  BAD_WEIGHT,
  BAD_LENGTH,
  NO_SUCH_CLIENT,
};

// What an entry did to the tables, enough to undo it. Positions stay valid
// because records are only ever appended.
struct EntryOutcome {
  Refusal refusal = Refusal::NONE;
  TableId table = TableId::AQUARIUMS;
  int32_t last_id_before = 0;    // of `table`
  int32_t kept_id_before = 0;    // of `table`: a kept id the entry made obsolete, or 0
  int32_t typed_aquarium = -1;   // position of the aquarium the entry typed, or -1
  int32_t sold_specimen = -1;    // position of the specimen an order took, or -1
  // Positions of the waiting orders of a new specimen's species, in table
  // order, whose clients exist: the clients to tell of the arrival.
  std::vector<int32_t> waiting_orders;
  std::vector<int32_t> waiting_clients;  // the position of each one's client, beside it

  bool applied() const { return refusal == Refusal::NONE; }
};

// Checks of single answers, in the order the dialogues ask them. Each gives
// Refusal::NONE when the answer passes.
Refusal check_text(std::string_view cp866_text);
Refusal check_feed_of_fish(const ShopTables& shop, int32_t feed_id);
Refusal check_fish_type(int32_t type);
Refusal check_species(const ShopTables& shop, int32_t fish_id);
// REQUIRES: check_species(shop, fish_id) == Refusal::NONE.
Refusal check_aquarium_for(const ShopTables& shop, int32_t fish_id, int32_t aquarium_id);
Refusal check_weight(int32_t weight);
Refusal check_length(int32_t length);
Refusal check_client(const ShopTables& shop, int32_t client_id);

// Each checks the whole record (its id is ignored: the table issues one) and,
// if every rule holds, appends it; otherwise changes nothing and names the
// first rule broken, in the order the dialogues ask.
EntryOutcome enter_aquarium(ShopTables& shop, const Aquarium& record);
EntryOutcome enter_feed(ShopTables& shop, const Feed& record);
EntryOutcome enter_fish(ShopTables& shop, const Fish& record);
EntryOutcome enter_client(ShopTables& shop, const Client& record);
// Types an untyped aquarium; lists the waiting orders to announce.
EntryOutcome enter_specimen(ShopTables& shop, const Specimen& record);
// Allocates a specimen at once when one is unsold (record.is_exicuted is
// ignored).
EntryOutcome enter_order(ShopTables& shop, const Order& record);

// Marks the first unsold specimen of order.fish_id, in table order, as sold to
// the order's client and records it in the order. Returns its position, or -1
// (the order then waits, unchanged).
int32_t allocate_specimen(ShopTables& shop, Order& order);

// Puts the tables back as they were before the entry.
// REQUIRES: entry.applied(), and nothing added to the tables since.
void undo_entry(ShopTables& shop, const EntryOutcome& entry);

// An entry's record as it was typed, apart from the tables, so that it can
// be applied again to tables that changed meanwhile (another copy of the
// program stored records into them): it then takes the id, the specimen and
// the aquarium's type the tables give at that moment.
struct EntryRecord {
  std::variant<Aquarium, Feed, Fish, Specimen, Client, Order> record;
};

// Undoes the entry (see undo_entry) and gives its record.
// REQUIRES: as undo_entry.
EntryRecord take_back_entry(ShopTables& shop, const EntryOutcome& entry);
// Applies the record with the enter_* function of its table.
EntryOutcome enter_again(ShopTables& shop, const EntryRecord& entry);

// Serving a waiting order later, when a fish of its species came in after
// it: the order takes that fish as an order takes one at its entry, and the
// fish is sold to the order's client. Taken only at the operator's word, as
// an order entered sooner would have taken the fish at once.
enum class Serving {
  SERVED,
  NO_SUCH_ORDER,
  ORDER_EXECUTED,    // the order has a fish already
  NO_SUCH_CLIENT,    // the order's client is gone (hand-edited files)
  NO_SUCH_SPECIMEN,
  SPECIMEN_SOLD,
  OTHER_SPECIES,     // the specimen is not of the order's species
};

// What serve_order changed, enough to undo it.
struct ServedOrder {
  Serving result = Serving::NO_SUCH_ORDER;
  int32_t order = -1;     // positions in their tables
  int32_t specimen = -1;

  bool served() const { return result == Serving::SERVED; }
};

// Gives the waiting order `order_id` the unsold specimen `specimen_id` of its
// species and sells the specimen to the order's client, when every rule
// holds; otherwise changes nothing and says which failed.
ServedOrder serve_order(ShopTables& shop, int32_t order_id, int32_t specimen_id);
// Puts the order and the specimen back as they were.
// REQUIRES: done.served(), and nothing changed in the tables since.
void undo_serving(ShopTables& shop, const ServedOrder& done);

// The first unsold specimen of the species, in table order (the one an
// order takes), or nullptr.
const Specimen* first_unsold(const ShopTables& shop, int32_t fish_id);
// The positions of the orders for the species that wait, in table order
// (the oldest first).
std::vector<int32_t> waiting_orders_of(const ShopTables& shop, int32_t fish_id);

// Removing a waiting order whose client gave up.
enum class Cancelling { CANCELLED, NO_SUCH_ORDER, ORDER_EXECUTED };

// Removes the waiting order `order_id` into `removed`. When it held the
// highest id the orders table issued, that id is kept (kept_ids.h), so that
// no later order takes the id of a cancelled one; `kept_changed` says that
// the file of kept ids is to be saved with the orders.
Cancelling cancel_order(ShopTables& shop, int32_t order_id, Order& removed, bool& kept_changed);
