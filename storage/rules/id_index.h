// Where the record with a given id sits in a table, for checks that follow
// a million references.
//
// Ids are nearly always issued one after another from 1, so the usual form
// needs nothing but the first id: the record with id k is at k - first. Ids
// out of that order use a plain array over the id range, and a sparse or
// wide range a sorted list. With repeated ids the first record wins, as in
// Table::find, and the repeats are kept for the warnings.
//
// The lookups below let a loop over a big table be written once for both
// cases: RowLookup keeps the usual form's two numbers in registers,
// IndexLookup goes through the index for any other form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "storage/records.h"

// What one pass over a table's records learns about their ids: whether they
// run one after another. A pass that checks a big table's references takes
// it on the way, so that the table is gone through once.
struct IdScan {
  int64_t first = 0;
  int64_t next = 0;
  bool in_a_row = true;

  template <typename Record>
  explicit IdScan(const Table<Record>& table) {
    if (!table.items.empty()) first = next = table.items[0].id;
  }
  [[gnu::always_inline]] void see(int32_t id) {
    in_a_row &= id == next;
    ++next;
  }
};

template <typename Record>
IdScan scan_ids(const Table<Record>& table) {
  IdScan scan(table);
  for (const Record& r : table.items) scan.see(r.id);
  return scan;
}

struct IdIndex {
  enum class Form { EMPTY, IN_A_ROW, DENSE, SPARSE };

  Form form = Form::EMPTY;
  int64_t low = 0;   // the lowest id (IN_A_ROW: the first)
  int64_t size = 0;  // of the id range
  std::vector<int32_t> dense;                         // DENSE: position by id - low, or -1
  std::vector<std::pair<int32_t, int32_t>> sparse;    // SPARSE: (id, position), by id
  std::vector<int32_t> duplicates;  // every repeated id, once per extra occurrence, sorted

  template <typename Record>
  explicit IdIndex(const Table<Record>& table) : IdIndex(table, scan_ids(table)) {}

  // REQUIRES: `scan` saw every record of this very table, in order.
  template <typename Record>
  IdIndex(const Table<Record>& table, const IdScan& scan);

  // Position of the first record with the id, or -1. The usual form is
  // decided inline, so that checking a million references costs a compare each.
  [[gnu::always_inline]] int32_t find(int32_t id) const {
    if (form == Form::IN_A_ROW) [[likely]] {
      auto at = static_cast<uint64_t>(static_cast<int64_t>(id) - low);
      return at < static_cast<uint64_t>(size) ? static_cast<int32_t>(at) : -1;
    }
    return find_other(id);
  }
  bool exists(int32_t id) const { return find(id) >= 0; }

  // True iff the record with id k is at k - low (an empty table too).
  bool in_a_row() const { return form == Form::IN_A_ROW || form == Form::EMPTY; }

 private:
  [[gnu::noinline]] int32_t find_other(int32_t id) const {
    int64_t at = static_cast<int64_t>(id) - low;
    switch (form) {
      case Form::EMPTY:
      case Form::IN_A_ROW:
        return -1;
      case Form::DENSE:
        return at < 0 || at >= size ? -1 : dense[static_cast<size_t>(at)];
      case Form::SPARSE:
        break;
    }
    auto it = std::lower_bound(sparse.begin(), sparse.end(), id,
                               [](const auto& e, int32_t v) { return e.first < v; });
    return it != sparse.end() && it->first == id ? it->second : -1;
  }
};

template <typename Record>
IdIndex::IdIndex(const Table<Record>& table, const IdScan& scan) {
  const size_t count = table.items.size();
  if (count == 0) return;
  low = scan.first;
  int64_t lo = low, hi = low + static_cast<int64_t>(count) - 1;
  if (scan.in_a_row) {
    form = Form::IN_A_ROW;
    size = hi - lo + 1;
    return;
  }
  for (const Record& r : table.items) {
    lo = std::min<int64_t>(lo, r.id);
    hi = std::max<int64_t>(hi, r.id);
  }
  size = hi - lo + 1;
  low = lo;
  if (hi - lo < 4 * static_cast<int64_t>(count) + 1024) {
    form = Form::DENSE;
    dense.assign(static_cast<size_t>(size), -1);
    for (size_t i = 0; i < count; ++i) {
      int32_t& slot = dense[static_cast<size_t>(table.items[i].id - lo)];
      if (slot < 0) slot = static_cast<int32_t>(i);
      else duplicates.push_back(table.items[i].id);
    }
  } else {
    form = Form::SPARSE;
    sparse.reserve(count);
    for (size_t i = 0; i < count; ++i) sparse.emplace_back(table.items[i].id, static_cast<int32_t>(i));
    std::stable_sort(sparse.begin(), sparse.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < count; ++i)
      if (sparse[i].first == sparse[i - 1].first) duplicates.push_back(sparse[i].first);
  }
  std::sort(duplicates.begin(), duplicates.end());
}

// REQUIRES (RowLookup): index.in_a_row().
struct RowLookup {
  int64_t low;
  uint64_t size;
  explicit RowLookup(const IdIndex& index)
      : low(index.low), size(static_cast<uint64_t>(index.size)) {}
  [[gnu::always_inline]] int32_t find(int32_t id) const {
    auto at = static_cast<uint64_t>(static_cast<int64_t>(id) - low);
    return at < size ? static_cast<int32_t>(at) : -1;
  }
  [[gnu::always_inline]] bool exists(int32_t id) const { return find(id) >= 0; }
};

struct IndexLookup {
  const IdIndex* index;
  explicit IndexLookup(const IdIndex& i) : index(&i) {}
  int32_t find(int32_t id) const { return index->find(id); }
  bool exists(int32_t id) const { return index->exists(id); }
};

// Calls `check` with a lookup for each index: by value when all of them have
// their ids in a row, else through the indexes. Gives what `check` gives.
template <typename Check, typename... Index>
auto with_lookups(Check&& check, const Index&... indexes) {
  if ((indexes.in_a_row() && ...)) return check(RowLookup(indexes)...);
  return check(IndexLookup(indexes)...);
}
