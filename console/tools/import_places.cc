/*
 * Finds where a problem of an import is to be shown: the file line a row came from, out of a short
 * list of jumps, and the record and column a broken rule points at, which for rules between tables
 * depends on the table being imported.
 */
#include "console/tools/import_places.h"

#include <algorithm>
#include <climits>

int64_t RowLines::at(size_t row) const {
  auto it = std::upper_bound(jumps.begin(), jumps.end(), std::pair<size_t, int64_t>(row, INT64_MAX));
  --it;
  return it->second + static_cast<int64_t>(row - it->first);
}

ProblemPlace place_of(const Problem& p, TableId imported) {
  const int64_t* v = p.values;
  const bool specimens = imported == TableId::SPECIMENS;
  switch (p.rule) {
    case Rule::REPEATED_ID: return {p.table, v[0], "id", true};
    case Rule::KEPT_ID_BELOW: return {p.table, v[1], "id"};
    case Rule::FISH_NO_FEED: return {p.table, v[0], "feed_id"};
    case Rule::SPECIMEN_NO_FISH: return {p.table, v[0], "fish_id"};
    case Rule::SPECIMEN_NO_AQUARIUM: return {p.table, v[0], "aquarium_id"};
    case Rule::SPECIMEN_NO_CLIENT:
    case Rule::SPECIMEN_NO_ORDER: return {p.table, v[0], "is_sold"};
    // The aquarium is named by its type, unless specimens are imported: then v[2] is the
    // specimen's id.
    case Rule::AQUARIUM_MIXED:
      return specimens ? ProblemPlace{TableId::SPECIMENS, v[2], "aquarium_id"}
                       : ProblemPlace{p.table, v[0], "type"};
    case Rule::ORDER_NO_FISH: return {p.table, v[0], "fish_id"};
    case Rule::ORDER_NO_CLIENT: return {p.table, v[0], "client_id"};
    case Rule::ORDER_SPECIMEN_UNSOLD:
      if (specimens) return {TableId::SPECIMENS, v[1], "is_sold"};
      return {p.table, v[0], "is_exicuted"};
    case Rule::ORDER_SPECIMEN_SOLD_ELSEWHERE:
      if (specimens) return {TableId::SPECIMENS, v[2], "is_sold"};
      return {p.table, v[0], "is_exicuted"};
    case Rule::ORDER_SPECIMEN_OTHER_SPECIES:
      if (specimens) return {TableId::SPECIMENS, v[2], "fish_id"};
      return {p.table, v[0], "is_exicuted"};
    case Rule::ORDER_NO_SPECIMEN:
    case Rule::ORDER_SPECIMEN_TAKEN: return {p.table, v[0], "is_exicuted"};
    default: break;
  }
  // A rule of a record on its own: its field.
  return {p.table, v[0], field_name(p.table, static_cast<size_t>(p.field))};
}

