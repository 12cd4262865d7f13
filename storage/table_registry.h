// The six tables of a shop by id: each one's file name, its fields' names,
// and the dispatch from an id to the table of that type. Everything in
// storage and the console names a table through this; it stands on the
// records alone and knows nothing of folders or the disk.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "storage/records.h"

enum class TableId { AQUARIUMS, FEEDS, FISHES, SPECIMENS, CLIENTS, ORDERS };

// The table of records of this type.
template <typename Record>
constexpr TableId table_id_of() {
  if constexpr (std::is_same_v<Record, Aquarium>) return TableId::AQUARIUMS;
  else if constexpr (std::is_same_v<Record, Feed>) return TableId::FEEDS;
  else if constexpr (std::is_same_v<Record, Fish>) return TableId::FISHES;
  else if constexpr (std::is_same_v<Record, Specimen>) return TableId::SPECIMENS;
  else if constexpr (std::is_same_v<Record, Client>) return TableId::CLIENTS;
  else return TableId::ORDERS;
}

// "aquarium", "feed", "fish", "speciment", "client", "order".
const char* table_base(TableId id);
// The six ids in load order.
const std::vector<TableId>& all_table_ids();
// Returns true iff `base` is a table file's name; `id` is then its table.
bool table_named(const std::string& base, TableId& id);

// The name of field `index` of the records of table `id`, as the listing
// heads its column ("" past the last field).
const char* field_name(TableId id, size_t index);

// Calls `use` with the table of `tables` (anything holding the six under
// the names ShopTables gives them) that `id` names, and gives what it gives.
template <typename Tables, typename Use>
decltype(auto) with_table(Tables& tables, TableId id, Use&& use) {
  switch (id) {
    case TableId::AQUARIUMS: return use(tables.aquariums);
    case TableId::FEEDS: return use(tables.feeds);
    case TableId::FISHES: return use(tables.fishes);
    case TableId::SPECIMENS: return use(tables.specimens);
    case TableId::CLIENTS: return use(tables.clients);
    case TableId::ORDERS: break;
  }
  return use(tables.orders);
}
