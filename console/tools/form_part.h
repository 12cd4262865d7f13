// One table's part of a form read back (console/tools/table_form.h): each line's
// record paired with a record of the table as it was shown, what the form
// changes, adds and removes kept, and the shown table made what the form says
// in place, or as it was again. FormReader holds one for each table of its
// form; this header is its alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/tools/table_form.h"
#include "storage/rules/id_index.h"
#include "storage/messages.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/text/history_file.h"

// One table's part of the form, as it is read: not the records of the
// form but what makes the shown table into them, so that reading back costs
// the records changed, added and removed, not the table.
//
// Each line is paired with a record of the shown table of its id not yet
// paired (where the table repeats an id, the first after the last one taken
// in place, else the first). A pairing later in the table than the last one
// stays where it is, replaced if the line changed it; a line that pairs with
// none, or with a record earlier in the table (a line moved up), is inserted
// after the last record taken in place, its shown record counted removed.
// Records of the shown table no line took are removed. So a form in table
// order, the usual edit, holds nothing per record but a byte that says how
// its record was taken, and the form's order of records is kept as it is.
//
// Held aside at most: a byte a shown record, each changed, added or moved
// record, each removed one while the edit is applied (to undo it), and a
// run of line numbers for each stretch of lines taken in place.
template <typename Record>
struct FormPart {
  enum Taken : uint8_t { UNSEEN, IN_PLACE, MOVED };
  struct Replacement {
    int32_t at;     // in the shown table
    Record record;  // the line's; the shown record while applied
  };
  struct Insertion {
    int32_t after;  // the last shown record taken in place before it, or -1
    int64_t line;
    int32_t id;     // the record's, once given
    Record record;  // the line's; a stale record while applied
  };
  struct Run {  // shown records first.. taken in place from line `line` on
    int32_t first;
    int32_t count;
    int64_t line;
  };

  const Table<Record>* shown = nullptr;
  std::optional<IdIndex> index;  // of `shown`
  // Where `shown` repeats an id: the positions of its records, and how
  // many of the first are taken (so that a form in table order pairs each
  // line at once, however often its id repeats).
  struct Repeats {
    std::vector<int32_t> at;
    size_t taken_first = 0;
  };
  std::unordered_map<int32_t, Repeats> repeated;
  std::vector<uint8_t> taken;  // a Taken for each shown record
  int32_t cursor = -1;         // the last shown record taken in place
  int32_t last_id = 0;         // as Table::add leaves it after each line
  std::vector<Replacement> replaced;  // by position
  std::vector<Insertion> inserted;    // in form order, `after` never falling
  std::vector<Run> runs;              // by position
  std::vector<int32_t> gone;          // shown records not taken in place, by position
  std::vector<Record> gone_records;   // their records while applied
  std::vector<int32_t> given;         // ids given to lines of id 0, in form order
  size_t shown_size = 0;
  int32_t last_before = 0, kept_before = 0;  // the table's, while applied
  FormChanges counts;
  bool in_form = false;
  bool applied = false;

  void start(const Table<Record>& table) {
    shown = &table;
    index.emplace(table);
    shown_size = table.items.size();
    taken.assign(shown_size, UNSEEN);
    if (!index->duplicates.empty())
      for (size_t i = 0; i < shown_size; ++i) {
        const int32_t id = table.items[i].id;
        if (std::binary_search(index->duplicates.begin(), index->duplicates.end(), id))
          repeated[id].at.push_back(static_cast<int32_t>(i));
      }
    last_id = table.last_id;
    in_form = true;
  }

  // True iff `r` is a record of the shown table as it was.
  bool as_shown(const Record& r) const {
    int32_t at = index->find(r.id);
    if (at < 0) return false;
    if (same_record(shown->items[static_cast<size_t>(at)], r)) return true;
    auto again = repeated.find(r.id);
    if (again == repeated.end()) return false;
    for (int32_t i : again->second.at)
      if (same_record(shown->items[static_cast<size_t>(i)], r)) return true;
    return false;
  }

  // The shown record a line of this id pairs with, or -1.
  int32_t pair_for(int32_t id) {
    if (id == 0) return -1;  // a new record, whatever the table holds
    auto again = repeated.find(id);
    if (again == repeated.end()) {
      int32_t at = index->find(id);
      return at >= 0 && taken[static_cast<size_t>(at)] == UNSEEN ? at : -1;
    }
    Repeats& r = again->second;
    auto unseen = [&](size_t k) { return taken[static_cast<size_t>(r.at[k])] == UNSEEN; };
    while (r.taken_first < r.at.size() && !unseen(r.taken_first)) ++r.taken_first;
    if (r.taken_first == r.at.size()) return -1;
    auto k = static_cast<size_t>(
        std::upper_bound(r.at.begin() + static_cast<ptrdiff_t>(r.taken_first), r.at.end(), cursor) -
        r.at.begin());
    while (k < r.at.size() && !unseen(k)) ++k;
    return k < r.at.size() ? r.at[k] : r.at[r.taken_first];
  }

  // A line's record, read as a record of its own (table_form.cc).
  void take(Record record, int64_t number, std::vector<FormProblem>& problems) {
    const int32_t at = pair_for(record.id);
    const bool same = at >= 0 && same_record(shown->items[static_cast<size_t>(at)], record);
    if (!same && !as_shown(record)) {
      bool ok = true;
      for (const FieldFault& f : own_faults(record)) {
        problems.push_back({number, FIELDS<Record>[f.field].name, own_rule_reason(f.rule)});
        ok = false;
      }
      if (!ok) return;
    }
    if (record.id == 0) {
      if (last_id == MAX_ID) {
        problems.push_back({number, "id", storage_msg::NO_ID_LEFT});
        return;
      }
      record.id = ++last_id;
      given.push_back(record.id);
    } else if (record.id > last_id) {
      last_id = record.id;
    }
    if (at < 0) {
      ++counts.added;
      inserted.push_back({cursor, number, record.id, record});
      return;
    }
    if (!same) ++counts.changed;
    if (at < cursor) {
      taken[static_cast<size_t>(at)] = MOVED;
      inserted.push_back({cursor, number, record.id, record});
      return;
    }
    taken[static_cast<size_t>(at)] = IN_PLACE;
    cursor = at;
    if (!same) replaced.push_back({at, record});
    if (!runs.empty() && runs.back().first + runs.back().count == at &&
        runs.back().line + runs.back().count == number)
      ++runs.back().count;
    else
      runs.push_back({at, 1, number});
  }

  // After the last line.
  void settle() {
    for (size_t i = 0; i < shown_size; ++i) {
      if (taken[i] == IN_PLACE) continue;
      if (taken[i] == UNSEEN) ++counts.removed;
      gone.push_back(static_cast<int32_t>(i));
    }
    taken = {};  // no longer needed
  }

  bool changes_table() const { return !gone.empty() || !replaced.empty() || !inserted.empty(); }

  // The history's lines of what the form does to the table, each record
  // once: a changed record corrected (its changed fields), one moved and
  // changed too, a new one entered, one no line took removed; a record
  // only moved changes no field and has none. REQUIRES: not applied.
  void history(std::vector<HistoryLine>& lines) const {
    std::unordered_multimap<int32_t, size_t> gone_by_id;  // id: index into `gone`
    for (size_t g = 0; g < gone.size(); ++g)
      gone_by_id.emplace(shown->items[static_cast<size_t>(gone[g])].id, g);
    std::vector<bool> moved(gone.size(), false);
    auto corrected = [&lines](const Record& before, const Record& after) {
      std::vector<FieldChange> changes = record_changes(before, after);
      if (changes.empty()) return;
      lines.push_back(history_line(HistoryAction::CORRECTED, table_id_of<Record>(), after.id));
      lines.back().changes = std::move(changes);
    };
    for (const Replacement& r : replaced) corrected(shown->items[static_cast<size_t>(r.at)], r.record);
    for (const Insertion& in : inserted) {
      auto [first, last] = gone_by_id.equal_range(in.id);
      auto from = std::find_if(first, last, [&moved](const auto& g) { return !moved[g.second]; });
      if (from == last) {
        lines.push_back(record_line(HistoryAction::ENTERED, in.record));
        continue;
      }
      moved[from->second] = true;
      corrected(shown->items[static_cast<size_t>(gone[from->second])], in.record);
    }
    for (size_t g = 0; g < gone.size(); ++g)
      if (!moved[g])
        lines.push_back(record_line(HistoryAction::REMOVED, shown->items[static_cast<size_t>(gone[g])]));
  }

  // What the form does to the table's records, as FormEffect (table_form.h)
  // says it. REQUIRES: not applied.
  void effect(Table<Record>& before, Table<Record>& after, std::vector<int32_t>& given_ids,
              size_t& reordered_from) const {
    for (const Replacement& r : replaced) {
      before.items.push_back(shown->items[static_cast<size_t>(r.at)]);
      after.items.push_back(r.record);
    }
    for (int32_t g : gone) before.items.push_back(shown->items[static_cast<size_t>(g)]);
    for (const Insertion& in : inserted) after.items.push_back(in.record);
    given_ids = given;
    reordered_from = shown_size - gone.size() + inserted.size();
    each_insertion([&reordered_from](size_t k, size_t place) {
      if (k == 0) reordered_from = place;
    });
  }

  // Calls `visit(from, to)` for every shown record that stays, `from` and
  // `to` being its places in the table as shown and as edited, in table
  // order or from the end. As the places keep their order, moving first
  // those that go down in table order, then those that go up from the end,
  // writes no record over before it moved (and the same backwards).
  template <typename Visit>
  void each_staying(bool from_the_end, Visit&& visit) const {
    const auto n = static_cast<int32_t>(shown_size);
    if (!from_the_end) {
      size_t g = 0, k = 0;  // gone before i; inserted after a record before i
      for (int32_t i = 0; i < n; ++i) {
        while (k < inserted.size() && inserted[k].after < i) ++k;
        if (g < gone.size() && gone[g] == i) {
          ++g;
          continue;
        }
        visit(i, i - static_cast<int32_t>(g) + static_cast<int32_t>(k));
      }
      return;
    }
    size_t g = gone.size(), k = inserted.size();
    for (int32_t i = n - 1; i >= 0; --i) {
      while (k > 0 && inserted[k - 1].after >= i) --k;
      while (g > 0 && gone[g - 1] >= i) --g;
      if (g < gone.size() && gone[g] == i) continue;
      visit(i, i - static_cast<int32_t>(g) + static_cast<int32_t>(k));
    }
  }

  // Calls `at(k, place)` with the place of each inserted record in the
  // table as edited.
  template <typename At>
  void each_insertion(At&& at) const {
    size_t g = 0;
    for (size_t k = 0; k < inserted.size(); ++k) {
      while (g < gone.size() && gone[g] <= inserted[k].after) ++g;
      at(k, static_cast<size_t>(inserted[k].after + 1) - g + k);
    }
  }

  // The shown table made what the form says, in place. A table that grows
  // past the room its load left (a quarter of its records) moves once into
  // a larger array, as an entry's record added to a full table does.
  void apply(Table<Record>& t) {
    if (applied) return;
    // What may fail for memory comes first, so that a failure changes
    // nothing.
    const size_t edited_size = shown_size - gone.size() + inserted.size();
    if (t.items.capacity() < edited_size) t.items.reserve(edited_size);
    gone_records.reserve(gone.size());
    applied = true;
    last_before = t.last_id;
    kept_before = t.kept_id;
    for (int32_t i : gone) gone_records.push_back(t.items[static_cast<size_t>(i)]);
    for (Replacement& r : replaced) std::swap(t.items[static_cast<size_t>(r.at)], r.record);
    if (edited_size > shown_size) t.items.resize(edited_size);
    auto& items = t.items;
    each_staying(false, [&](int32_t from, int32_t to) {
      if (to < from) items[static_cast<size_t>(to)] = items[static_cast<size_t>(from)];
    });
    each_staying(true, [&](int32_t from, int32_t to) {
      if (to > from) items[static_cast<size_t>(to)] = items[static_cast<size_t>(from)];
    });
    each_insertion([&](size_t k, size_t place) { std::swap(t.items[place], inserted[k].record); });
    if (edited_size < shown_size) t.items.resize(edited_size);
    t.last_id = last_id;
  }

  // The table as it was shown again.
  void undo(Table<Record>& t) {
    if (!applied) return;
    applied = false;
    each_insertion([&](size_t k, size_t place) { std::swap(t.items[place], inserted[k].record); });
    const size_t edited_size = t.items.size();
    if (shown_size > edited_size) t.items.resize(shown_size);
    auto& items = t.items;
    each_staying(false, [&](int32_t from, int32_t to) {
      if (to > from) items[static_cast<size_t>(from)] = items[static_cast<size_t>(to)];
    });
    each_staying(true, [&](int32_t from, int32_t to) {
      if (to < from) items[static_cast<size_t>(from)] = items[static_cast<size_t>(to)];
    });
    for (size_t j = 0; j < gone.size(); ++j)
      t.items[static_cast<size_t>(gone[j])] = gone_records[j];
    gone_records = {};
    for (Replacement& r : replaced) std::swap(t.items[static_cast<size_t>(r.at)], r.record);
    if (shown_size < edited_size) t.items.resize(shown_size);
    t.last_id = last_before;
    t.kept_id = kept_before;
  }

  // The first line that gave a record of this id, or 0.
  int64_t line_of(int32_t id) const {
    int64_t found = 0;
    auto sooner = [&](int64_t line) {
      if (found == 0 || line < found) found = line;
    };
    for (const Insertion& in : inserted)
      if (in.id == id) sooner(in.line);
    auto in_runs = [&](int32_t at) {
      auto run = std::upper_bound(runs.begin(), runs.end(), at,
                                  [](int32_t v, const Run& r) { return v < r.first; });
      if (run == runs.begin()) return;
      --run;
      if (at < run->first + run->count) sooner(run->line + (at - run->first));
    };
    auto again = repeated.find(id);
    if (again != repeated.end()) {
      for (int32_t at : again->second.at) in_runs(at);
    } else if (int32_t at = index->find(id); at >= 0) {
      in_runs(at);
    }
    return found;
  }
};
