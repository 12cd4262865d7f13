// The id index in each of its forms: where the first record with an id sits,
// which ids repeat, and the lookups the start-up check's loops use.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/rules/id_index.h"
#include "storage/records.h"

namespace {

// Builds the table in the order of the ids given, straight into items, with no sorting and no
// check for repeats. An id's place in the list is therefore its position in the table, which is
// what the expected positions below count.
Table<Feed> table_of(const std::vector<int32_t>& ids) {
  Table<Feed> t;
  for (int32_t id : ids) {
    Feed f;
    f.id = id;
    t.items.push_back(f);  // as loaded: ids kept whatever they are
  }
  return t;
}

TEST(IdIndex, EachFormFindsTheFirstRecordOfAnIdAndNamesTheRepeats) {
  using Form = IdIndex::Form;
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    Form form;
    // A position counts from 0, and -1 says that no record has the id.
    std::vector<std::pair<int32_t, int32_t>> finds;  // id, expected position
    // In ascending order, with one entry for each record after the first with that id: 2, 1, 2, 2,
    // 1 gives 1, 2, 2, because 1 comes once too often and 2 twice.
    std::vector<int32_t> duplicates;
  };
  // 2147483648 does not fit a 32-bit int, so the lowest id is reached by a subtraction.
  const int32_t MAX = 2147483647, MIN = -2147483647 - 1;
  const Case cases[] = {
      {"empty", {}, Form::EMPTY, {{0, -1}, {1, -1}, {MIN, -1}}, {}},
      {"in a row from 1", {1, 2, 3}, Form::IN_A_ROW, {{1, 0}, {3, 2}, {0, -1}, {4, -1}, {MAX, -1}, {MIN, -1}}, {}},
      {"in a row from 40", {40, 41}, Form::IN_A_ROW, {{40, 0}, {41, 1}, {39, -1}, {42, -1}}, {}},
      {"in a row up to the highest id", {MAX - 1, MAX}, Form::IN_A_ROW, {{MAX, 1}, {MIN, -1}}, {}},
      {"negative ids in a row", {-3, -2, -1}, Form::IN_A_ROW, {{-3, 0}, {-1, 2}, {0, -1}, {-4, -1}}, {}},
      {"dense, out of order with a gap", {3, 1, 5}, Form::DENSE, {{1, 1}, {3, 0}, {5, 2}, {2, -1}, {4, -1}, {6, -1}, {0, -1}}, {}},
      {"dense around zero", {-2, 7, 0}, Form::DENSE, {{-2, 0}, {0, 2}, {7, 1}, {-3, -1}, {1, -1}, {8, -1}}, {}},
      {"dense with repeats: the first wins", {2, 1, 2, 2, 1}, Form::DENSE, {{2, 0}, {1, 1}, {3, -1}}, {1, 2, 2}},
      {"sparse", {1, 2000000000, 5}, Form::SPARSE, {{1, 0}, {5, 2}, {2000000000, 1}, {2, -1}, {MAX, -1}}, {}},
      {"sparse from the lowest to the highest id", {MAX, MIN}, Form::SPARSE, {{MAX, 0}, {MIN, 1}, {0, -1}}, {}},
      {"sparse with repeats: the first wins", {9, -2000000000, 9, -2000000000, 9}, Form::SPARSE,
       {{9, 0}, {-2000000000, 1}, {8, -1}}, {-2000000000, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table<Feed> table = table_of(c.ids);
    const IdIndex index(table);
    EXPECT_EQ(index.form, c.form);
    // An empty table has a form of its own but counts as in a row, so a RowLookup may be asked
    // about it as well.
    EXPECT_EQ(index.in_a_row(), c.form == Form::IN_A_ROW || c.form == Form::EMPTY);
    EXPECT_EQ(index.duplicates, c.duplicates);
    for (const auto& [id, at] : c.finds) {
      SCOPED_TRACE("id " + std::to_string(id));
      EXPECT_EQ(index.find(id), at);
      EXPECT_EQ(index.exists(id), at >= 0);
      EXPECT_EQ(IndexLookup(index).find(id), at);
      if (index.in_a_row()) {
        EXPECT_EQ(RowLookup(index).find(id), at);
      }
      // Table::find is the plain statement of "the first record with the id".
      const Feed* first = table.find(id);
      // The distance from the start of items turns the pointer into a position, and null becomes
      // -1, so the plain search and the index can be compared directly.
      EXPECT_EQ(first == nullptr ? -1 : static_cast<int32_t>(first - table.items.data()), at);
    }
  }
}

TEST(IdIndex, WithLookupsPassesRowLookupsOnlyWhenEveryIndexIsInARow) {
  Table<Feed> row = table_of({1, 2, 3}), empty = table_of({}), other = table_of({2, 1});
  const IdIndex in_row(row), none(empty), out_of_order(other);
  // Looks only at the types it is passed: the fold gives 1 when each of them is RowLookup and 0 as
  // soon as one is not.
  auto kind = [](auto... lookups) {
    return (std::is_same_v<decltype(lookups), RowLookup> && ...) ? 1 : 0;
  };
  EXPECT_EQ(with_lookups(kind, in_row, none), 1);
  EXPECT_EQ(with_lookups(kind, in_row, out_of_order), 0);
  // Whichever kind is passed, it finds the same.
  auto find_two = [](auto a, auto b) { return std::make_pair(a.find(2), b.find(1)); };
  // In 1, 2, 3 the id 2 sits at position 1; in 2, 1 the id 1 sits at position 1 too. Asking the
  // first table for both gives 1 and 0.
  EXPECT_EQ(with_lookups(find_two, in_row, out_of_order), std::make_pair(1, 1));
  EXPECT_EQ(with_lookups(find_two, in_row, in_row), std::make_pair(1, 0));
}

}  // namespace
