// The file of kept ids: for each table whose highest issued id an edit took
// away (the record removed, or its id changed), that id, so that it is never
// issued again, in the manner of SQLite's sqlite_sequence.
//
// The file "kept_ids" lies beside the tables and holds one line a table,
// "<table file's name> <id>", in load order, for the tables whose kept_id
// is not 0. A shop without it loads as one that never had an edit: each
// table's last_id follows its records alone. It is written only in the same
// unit as the tables it speaks for, by an edit that takes a highest id away
// and by the first entry that issues an id above a kept one (which makes
// that kept id redundant).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/records.h"

inline constexpr const char* KEPT_IDS = "kept_ids";  // its name in the folder
inline constexpr size_t MAX_KEPT_IDS = 4096;          // a longer file is not one of ours

// The file's text for the kept ids of `tables` ("" when none is kept).
std::string format_kept_ids(const ShopTables& tables);

// Reads the file's text into the kept_id of each table it names, and
// raises its last_id to it. Returns true iff the text is such a file;
// otherwise `line` and `reason` (Russian) say where and why, and the
// tables are unchanged.
bool parse_kept_ids(std::string_view text, ShopTables& tables, int64_t& line,
                    std::string& reason);

// The kept id an edit leaves a table with: its last_id when no record holds
// that id any more (or a higher one), else none.
template <typename Record>
int32_t kept_after_edit(const Table<Record>& edited) {
  int32_t highest = 0;
  bool any = false;
  for (const Record& r : edited.items) {
    highest = any ? std::max(highest, r.id) : r.id;
    any = true;
  }
  return edited.last_id > 0 && (!any || highest < edited.last_id) ? edited.last_id : 0;
}
