// Checks shared by the fuzz targets and the long random session test: two
// tables compared record by record, and the invariants of the shop's rules over
// six tables. Each gives an empty string when all is well, or a sentence naming
// the first problem found.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "storage/records.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"

namespace shop_checks {

inline std::string text_of(const char (&field)[NAME_SIZE]) {
  return std::string(field, strnlen(field, NAME_SIZE));
}

// Every field of a record in file order, named, so that two records are
// equal exactly when these strings are and a difference can be shown.
template <typename Record>
std::string fields(const Record& r) {
  std::string s;
  visit_fields<Record>([&](auto i) {
    constexpr Field<Record> field = FIELDS<Record>[i];
    if (!s.empty()) s += ' ';
    s += field.name;
    if constexpr (field.kind == FieldKind::INTEGER)
      s += "=" + std::to_string(r.*field.integer);
    else
      s += "=[" + text_of(r.*field.text) + "]";
    return true;
  });
  return s;
}

// Same records field by field, in the same order, and the same last_id.
template <typename Record>
std::string table_difference(const Table<Record>& a, const Table<Record>& b) {
  if (a.count() != b.count())
    return "record counts differ: " + std::to_string(a.count()) + " and " +
           std::to_string(b.count());
  for (int32_t i = 0; i < a.count(); ++i) {
    std::string x = fields(a.items[i]);
    std::string y = fields(b.items[i]);
    if (x != y) return "record " + std::to_string(i) + " differs: " + x + " and " + y;
  }
  if (a.last_id != b.last_id)
    return "last_id differs: " + std::to_string(a.last_id) + " and " + std::to_string(b.last_id);
  return "";
}

// The rules of a record on its own, stated here apart from the rule book:
// a specimen's weight and length are positive. "" when it keeps them.
template <typename Record>
std::string record_violation(const Record& r) {
  if constexpr (std::is_same_v<Record, Specimen>) {
    if (r.weigth <= 0) return "specimen " + fields(r) + ": weight not positive";
    if (r.length <= 0) return "specimen " + fields(r) + ": length not positive";
  }
  return "";
}

// Every id of the table held by one record only, and every record keeping
// the rules of its own. "" when all do.
template <typename Record>
std::string table_violation(const Table<Record>& table) {
  std::set<int32_t> ids;
  for (const Record& r : table.items) {
    if (!ids.insert(r.id).second) return "record " + fields(r) + ": id held twice";
    if (std::string own = record_violation(r); !own.empty()) return own;
  }
  return "";
}

// The invariants the shop's rules keep, stated here on their own (not taken
// from storage/rules/shop_rules.h, so that a fault there shows), for tables that were
// consistent when loaded and then changed only through the dialogues:
// - every reference names an existing record;
// - an aquarium's type is the type of every species with a specimen in it, so
//   no aquarium holds specimens of both types;
// - an executed order's specimen is of the order's species and sold to the
//   order's client;
// - every sold specimen is named by exactly one executed order;
// - each table's ids are its own, and each record keeps the
//   rules of a record on its own (table_violation).
inline std::string shop_rule_violation(const ShopTables& shop) {
  for (TableId id : all_table_ids()) {
    std::string d = with_table(shop, id, [](const auto& t) { return table_violation(t); });
    if (!d.empty()) return std::string(table_base(id)) + ": " + d;
  }
  const Table<Aquarium>& aquariums = shop.aquariums;
  const Table<Feed>& feeds = shop.feeds;
  const Table<Fish>& fishes = shop.fishes;
  const Table<Specimen>& specimens = shop.specimens;
  const Table<Client>& clients = shop.clients;
  const Table<Order>& orders = shop.orders;
  for (const Fish& f : fishes.items)
    if (!feeds.exists(f.feed_id)) return "fish " + fields(f) + ": no such feed";
  for (const Specimen& s : specimens.items) {
    const Fish* fish = fishes.find(s.fish_id);
    const Aquarium* aquarium = aquariums.find(s.aquarium_id);
    if (fish == nullptr) return "specimen " + fields(s) + ": no such species";
    if (aquarium == nullptr) return "specimen " + fields(s) + ": no such aquarium";
    if (aquarium->type != fish->type)
      return "specimen " + fields(s) + " of type " + std::to_string(fish->type) +
             " lives in aquarium " + fields(*aquarium);
    if (s.is_sold != 0 && !clients.exists(s.is_sold))
      return "specimen " + fields(s) + ": sold to no such client";
  }
  for (const Order& o : orders.items) {
    if (!clients.exists(o.client_id)) return "order " + fields(o) + ": no such client";
    if (!fishes.exists(o.fish_id)) return "order " + fields(o) + ": no such species";
    if (o.is_exicuted == 0) continue;
    const Specimen* s = specimens.find(o.is_exicuted);
    if (s == nullptr) return "order " + fields(o) + ": no such specimen";
    if (s->fish_id != o.fish_id) return "order " + fields(o) + " got specimen " + fields(*s);
    if (s->is_sold != o.client_id)
      return "order " + fields(o) + " executed, but its specimen " + fields(*s) +
             " is not sold to its client";
  }
  for (const Specimen& s : specimens.items) {
    if (s.is_sold == 0) continue;
    int named = 0;
    for (const Order& o : orders.items) named += o.is_exicuted == s.id ? 1 : 0;
    if (named != 1)
      return "sold specimen " + fields(s) + " is named by " + std::to_string(named) +
             " executed orders";
  }
  return "";
}

// The first of the six global tables that differs from its namesake in
// `expected` (anything holding the six tables under their global names),
// named, or "".
template <typename Tables>
std::string difference_from_globals(const Tables& expected) {
  std::string d;
  if (!(d = table_difference(expected.aquariums, ::aquariums)).empty()) return "aquariums: " + d;
  if (!(d = table_difference(expected.feeds, ::feeds)).empty()) return "feeds: " + d;
  if (!(d = table_difference(expected.fishes, ::fishes)).empty()) return "fishes: " + d;
  if (!(d = table_difference(expected.specimens, ::specimens)).empty()) return "specimens: " + d;
  if (!(d = table_difference(expected.clients, ::clients)).empty()) return "clients: " + d;
  if (!(d = table_difference(expected.orders, ::orders)).empty()) return "orders: " + d;
  return "";
}

// The file text of one global table, as a save would write it.
inline std::string format_global(TableId id) {
  return with_table(::shop, id, [](const auto& t) { return format_table(t); });
}

}  // namespace shop_checks
