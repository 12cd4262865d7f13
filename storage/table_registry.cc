/*
 * Answers lookups between table ids and file names by scanning one constant array, whose order is
 * also the load order; field names come from the record types.
 */
#include "storage/table_registry.h"

namespace {

// One line per table, in load order: its id and its file's name.
struct TableFile {
  TableId id;
  const char* base;
};

const TableFile FILES[] = {
    {TableId::AQUARIUMS, "aquarium"}, {TableId::FEEDS, "feed"},    {TableId::FISHES, "fish"},
    {TableId::SPECIMENS, "speciment"}, {TableId::CLIENTS, "client"}, {TableId::ORDERS, "order"},
};

}  // namespace

const char* table_base(TableId id) {
  for (const TableFile& f : FILES)
    if (f.id == id) return f.base;
  return "";
}

const char* field_name(TableId id, size_t index) {
  // An empty set of tables is enough here: only the record type is taken from it.
  static const ShopTables none;
  return with_table(none, id, [index](const auto& table) {
    using Record = record_of<decltype(table)>;
    return index < FIELD_COUNT<Record> ? FIELDS<Record>[index].name : "";
  });
}

bool table_named(const std::string& base, TableId& id) {
  for (const TableFile& f : FILES)
    if (base == f.base) {
      // Set only on a match, so an unknown name leaves the caller's id unchanged.
      id = f.id;
      return true;
    }
  return false;
}

const std::vector<TableId>& all_table_ids() {
  // Built once, on the first call, so the returned reference stays valid between calls.
  static const std::vector<TableId> ids = [] {
    std::vector<TableId> all;
    for (const TableFile& f : FILES) all.push_back(f.id);
    return all;
  }();
  return ids;
}
