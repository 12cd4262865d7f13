/*
 * Applies one change at a time to the tables in memory: a new record, an order served later or an
 * order cancelled. An entry passes its checks first and is then appended, and the returned outcome
 * carries the positions and earlier counters that undoing it needs. Orders and specimens are
 * linked from both sides: is_exicuted holds the id of the specimen taken, is_sold the id of the
 * client who got it, and 0 in either means still free. Code that sets or clears one side has to
 * treat the other alike. Outcomes refer to records by position, so they are good only until the
 * tables change again.
 */
#include "storage/rules/shop_rules.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "storage/rules/id_index.h"
#include "storage/rules/rule_book.h"

namespace {

// The other fields keep their defaults, and the default table is AQUARIUMS: undoing a refused
// outcome would drop an aquarium the entry never added.
EntryOutcome refused(Refusal why) {
  EntryOutcome e;
  e.refusal = why;
  return e;
}

// The first refusal among the checks, in the order given.
template <typename... Checks>
Refusal first_of(Checks... checks) {
  // The fold runs the checks from left to right and calls none after the first refusal, so a later
  // check may rely on what an earlier one established.
  Refusal result = Refusal::NONE;
  ((result == Refusal::NONE ? (void)(result = checks()) : (void)0), ...);
  return result;
}

template <typename Record>
EntryOutcome append(Table<Record>& table, TableId id, const Record& record) {
  // Tested before anything is written, so a refusal here leaves the table untouched.
  if (!table.can_issue_id()) return refused(Refusal::IDS_EXHAUSTED);
  EntryOutcome e;
  e.table = id;
  // Both counters are read before add and the reset of kept_id change them; drop_last writes them
  // back.
  e.last_id_before = table.last_id;
  e.kept_id_before = table.kept_id;
  Record fresh = record;
  // The id the caller's record carries is cleared, as the table issues the new one. A record taken
  // back and entered again still has its former id.
  fresh.id = 0;
  table.add(fresh);
  // The new record now holds the highest id the table issued, so a kept id
  // below it keeps nothing any more; the save drops it from its file.
  table.kept_id = 0;
  return e;
}

template <typename Record>
void drop_last(Table<Record>& table, const EntryOutcome& e) {
  // Removes whatever record is last, so entries have to be undone newest first. Without the
  // counters put back, the undone id would stay used up.
  table.items.pop_back();
  table.last_id = e.last_id_before;
  table.kept_id = e.kept_id_before;
}

}  // namespace

Refusal check_text(std::string_view text) {
  // Control characters (a NUL or CR the file could not give back, an ESC
  // that would send a sequence to the terminal at every listing) are not
  // stored; a tab is, as the files and listings carry it.
  switch (text_rule(text)) {
    case Rule::TEXT_CONTROL: return Refusal::TEXT_UNSTORABLE;
    case Rule::TEXT_TOO_LONG: return Refusal::TEXT_TOO_LONG;
    default: return Refusal::NONE;
  }
}

Refusal check_feed_of_fish(const ShopTables& shop, int32_t feed_id) {
  return shop.feeds.exists(feed_id) ? Refusal::NONE : Refusal::NO_SUCH_FEED;
}

Refusal check_fish_type(int32_t type) {
  return fish_type_ok(type) ? Refusal::NONE : Refusal::BAD_FISH_TYPE;
}

Refusal check_species(const ShopTables& shop, int32_t fish_id) {
  return shop.fishes.exists(fish_id) ? Refusal::NONE : Refusal::NO_SUCH_FISH;
}

Refusal check_aquarium_for(const ShopTables& shop, int32_t fish_id, int32_t aquarium_id) {
  // The aquarium is looked up before the species, so when both are missing the answer is
  // NO_SUCH_AQUARIUM.
  const Aquarium* aquarium = shop.aquariums.find(aquarium_id);
  if (aquarium == nullptr) return Refusal::NO_SUCH_AQUARIUM;
  const Fish* fish = shop.fishes.find(fish_id);
  // Tables read again from files edited by hand may have lost the species.
  if (fish == nullptr) return Refusal::NO_SUCH_FISH;
  if (!may_join(aquarium->type, fish->type)) return Refusal::TYPES_DIFFER;
  return Refusal::NONE;
}

Refusal check_weight(int32_t weight) { return size_ok(weight) ? Refusal::NONE : Refusal::BAD_WEIGHT; }

Refusal check_length(int32_t length) { return size_ok(length) ? Refusal::NONE : Refusal::BAD_LENGTH; }

Refusal check_client(const ShopTables& shop, int32_t client_id) {
  return shop.clients.exists(client_id) ? Refusal::NONE : Refusal::NO_SUCH_CLIENT;
}

EntryOutcome enter_aquarium(ShopTables& shop, const Aquarium& record) {
  if (Refusal r = check_text(text_of(record.name)); r != Refusal::NONE) return refused(r);
  return append(shop.aquariums, TableId::AQUARIUMS, record);
}

EntryOutcome enter_feed(ShopTables& shop, const Feed& record) {
  if (Refusal r = check_text(text_of(record.name)); r != Refusal::NONE) return refused(r);
  return append(shop.feeds, TableId::FEEDS, record);
}

EntryOutcome enter_client(ShopTables& shop, const Client& record) {
  if (Refusal r = check_text(text_of(record.fio)); r != Refusal::NONE) return refused(r);
  return append(shop.clients, TableId::CLIENTS, record);
}

EntryOutcome enter_fish(ShopTables& shop, const Fish& record) {
  Refusal r = first_of([&] { return check_text(text_of(record.name)); },
                       [&] { return check_feed_of_fish(shop, record.feed_id); },
                       [&] { return check_fish_type(record.type); });
  if (r != Refusal::NONE) return refused(r);
  return append(shop.fishes, TableId::FISHES, record);
}

EntryOutcome enter_specimen(ShopTables& shop, const Specimen& record) {
  Refusal r = first_of([&] { return check_species(shop, record.fish_id); },
                       [&] { return check_aquarium_for(shop, record.fish_id, record.aquarium_id); },
                       [&] { return check_weight(record.weigth); },
                       [&] { return check_length(record.length); });
  if (r != Refusal::NONE) return refused(r);
  // A new specimen enters unsold whatever the record says, so that a waiting order can take it.
  Specimen unsold = record;
  unsold.is_sold = 0;
  EntryOutcome e = append(shop.specimens, TableId::SPECIMENS, unsold);
  if (!e.applied()) return e;
  // The aquarium takes its type only together with its first specimen, so a
  // refused entry never leaves an empty aquarium typed.
  Aquarium* aquarium = shop.aquariums.find(record.aquarium_id);
  // The lookups here and below cannot give null: the checks above found both records, and append
  // touched only the specimens.
  if (aquarium->type == FISH_TYPE_NONE) {
    aquarium->type = shop.fishes.find(record.fish_id)->type;
    // Kept as a position, since a pointer would dangle once the aquariums' vector grows.
    e.typed_aquarium = static_cast<int32_t>(aquarium - shop.aquariums.items.data());
  }
  // The clients are looked up through an index made once, at the first
  // waiting order: half a million orders waiting for the species then cost
  // a pass over the orders, not a pass over the clients for each of them.
  std::optional<IdIndex> client_ids;
  for (size_t i = 0; i < shop.orders.items.size(); ++i) {
    const Order& o = shop.orders.items[i];
    if (o.fish_id != record.fish_id || o.is_exicuted != 0) continue;
    if (!client_ids) client_ids.emplace(shop.clients);
    const int32_t client = client_ids->find(o.client_id);
    // An order without a client is left out of both lists, which keeps them parallel. If the
    // orders at positions 2 and 5 wait and the client of the first is gone, waiting_orders is {5}
    // and waiting_clients holds one position.
    if (client < 0) continue;
    e.waiting_orders.push_back(static_cast<int32_t>(i));
    e.waiting_clients.push_back(client);
  }
  return e;
}

// The caller must have checked the client: a client_id of 0 would leave the specimen looking
// unsold. For example, client 4 orders species 2, and the specimens of it are id 7, sold, at
// position 0 and id 9, unsold, at position 1. The order gets is_exicuted 9, the specimen gets
// is_sold 4, and 1 is returned.
int32_t allocate_specimen(ShopTables& shop, Order& order) {
  std::vector<Specimen>& items = shop.specimens.items;
  for (size_t i = 0; i < items.size(); ++i) {
    Specimen& s = items[i];
    if (s.fish_id == order.fish_id && s.is_sold == 0) {
      order.is_exicuted = s.id;
      s.is_sold = order.client_id;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

EntryOutcome enter_order(ShopTables& shop, const Order& record) {
  Refusal r = first_of([&] { return check_client(shop, record.client_id); },
                       [&] { return check_species(shop, record.fish_id); });
  if (r != Refusal::NONE) return refused(r);
  // append tests this too, but only after allocate_specimen would have marked a specimen sold; a
  // refusal at that point would leave it sold to an order that was not stored.
  if (!shop.orders.can_issue_id()) return refused(Refusal::IDS_EXHAUSTED);
  Order order = record;
  // A record from take_back_entry may still name the specimen it took the first time.
  order.is_exicuted = 0;
  // Done before append, which stores a copy: the specimen's id has to be in the order by then.
  int32_t sold = allocate_specimen(shop, order);
  EntryOutcome e = append(shop.orders, TableId::ORDERS, order);
  e.sold_specimen = sold;
  return e;
}

void undo_entry(ShopTables& shop, const EntryOutcome& e) {
  with_table(shop, e.table, [&](auto& table) { drop_last(table, e); });
  if (e.typed_aquarium >= 0)
    shop.aquariums.items[static_cast<size_t>(e.typed_aquarium)].type = FISH_TYPE_NONE;
  // Zero is the exact earlier value, as allocate_specimen takes only unsold specimens.
  if (e.sold_specimen >= 0) shop.specimens.items[static_cast<size_t>(e.sold_specimen)].is_sold = 0;
}

EntryRecord take_back_entry(ShopTables& shop, const EntryOutcome& e) {
  // The entry's record is the last of its table.
  EntryRecord taken = with_table(shop, e.table, [](const auto& table) {
    // Copied out by value, because undo_entry removes the record from the table.
    return EntryRecord{table.items.back()};
  });
  undo_entry(shop, e);
  return taken;
}

EntryOutcome enter_again(ShopTables& shop, const EntryRecord& entry) {
  return std::visit(
      [&shop](const auto& record) {
        using Record = std::remove_cvref_t<decltype(record)>;
        // The record's type picks the function at compile time. The last branch takes whatever is
        // left as an order, so a type added to EntryRecord needs a branch of its own.
        if constexpr (std::is_same_v<Record, Aquarium>) return enter_aquarium(shop, record);
        else if constexpr (std::is_same_v<Record, Feed>) return enter_feed(shop, record);
        else if constexpr (std::is_same_v<Record, Fish>) return enter_fish(shop, record);
        else if constexpr (std::is_same_v<Record, Specimen>) return enter_specimen(shop, record);
        else if constexpr (std::is_same_v<Record, Client>) return enter_client(shop, record);
        else return enter_order(shop, record);
      },
      entry.record);
}

ServedOrder serve_order(ShopTables& shop, int32_t order_id, int32_t specimen_id) {
  ServedOrder done;
  Order* order = shop.orders.find(order_id);
  if (order == nullptr) return done;
  // Each result is set ahead of the test it belongs to, so an early return already carries the
  // right reason.
  done.result = Serving::ORDER_EXECUTED;
  if (order->is_exicuted != 0) return done;
  done.result = Serving::NO_SUCH_CLIENT;
  if (!shop.clients.exists(order->client_id)) return done;
  Specimen* fish = shop.specimens.find(specimen_id);
  done.result = fish == nullptr                   ? Serving::NO_SUCH_SPECIMEN
                : fish->fish_id != order->fish_id ? Serving::OTHER_SPECIES
                : fish->is_sold != 0              ? Serving::SPECIMEN_SOLD
                                                  : Serving::SERVED;
  // Nothing has been written up to here, so every failure leaves both tables as they were.
  if (!done.served()) return done;
  order->is_exicuted = fish->id;
  fish->is_sold = order->client_id;
  done.order = static_cast<int32_t>(order - shop.orders.items.data());
  done.specimen = static_cast<int32_t>(fish - shop.specimens.items.data());
  return done;
}

// The positions are used unchecked: those of an unserved order are -1, which the cast turns into a
// huge index.
void undo_serving(ShopTables& shop, const ServedOrder& done) {
  shop.orders.items[static_cast<size_t>(done.order)].is_exicuted = 0;
  shop.specimens.items[static_cast<size_t>(done.specimen)].is_sold = 0;
}

// The test must stay the same as in allocate_specimen, or the specimen shown would not be the one
// an order takes. The pointer leads into the table and is invalid once the specimens' vector
// reallocates.
const Specimen* first_unsold(const ShopTables& shop, int32_t fish_id) {
  for (const Specimen& s : shop.specimens.items)
    if (s.fish_id == fish_id && s.is_sold == 0) return &s;
  return nullptr;
}

// Unlike the lists of enter_specimen, this includes orders whose client is gone; serve_order
// answers those with NO_SUCH_CLIENT.
std::vector<int32_t> waiting_orders_of(const ShopTables& shop, int32_t fish_id) {
  std::vector<int32_t> waiting;
  for (size_t i = 0; i < shop.orders.items.size(); ++i) {
    const Order& o = shop.orders.items[i];
    if (o.fish_id == fish_id && o.is_exicuted == 0) waiting.push_back(static_cast<int32_t>(i));
  }
  return waiting;
}

Cancelling cancel_order(ShopTables& shop, int32_t order_id, Order& removed, bool& kept_changed) {
  kept_changed = false;
  Order* order = shop.orders.find(order_id);
  if (order == nullptr) return Cancelling::NO_SUCH_ORDER;
  if (order->is_exicuted != 0) return Cancelling::ORDER_EXECUTED;
  // Copied before the erase, which moves the following orders down one place, so that positions
  // past this one noted earlier no longer fit.
  removed = *order;
  shop.orders.items.erase(shop.orders.items.begin() + (order - shop.orders.items.data()));
  // As after an edit that took the record away (see kept_ids.h): the
  // table's highest id is kept when no order holds it any more.
  int32_t highest = 0;
  for (const Order& o : shop.orders.items) highest = std::max(highest, o.id);
  const int32_t last = shop.orders.last_id;
  // With last_id 12 and orders 10, 11 and 12, cancelling 12 leaves 11 as the highest and keeps 12,
  // while cancelling 10 keeps 0. An emptied table has highest 0 and so keeps its last id.
  const int32_t kept = last > 0 && highest < last ? last : 0;
  // Compared before the assignment below, which would make the two equal.
  kept_changed = kept != shop.orders.kept_id;
  shop.orders.kept_id = kept;
  return Cancelling::CANCELLED;
}
