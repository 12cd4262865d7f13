#include "console/table_unit.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <string_view>

#include "console/problems.h"

namespace {

// A copy of the table file `base`, byte for byte as it is, as "<base>.old":
// streamed, so that a large table is never held twice.
bool keep_old_file(Console& c, const Folder& shop, const std::string& base) {
  std::string read_error;
  FileWrite keep{base + ".old", ""};
  keep.permissions_of = base;
  keep.produce = [&](const std::function<bool(std::string_view)>& sink) {
    bool missing = false;
    return read_file_in_pieces(
        shop, base,
        [&](size_t, const PieceReader& read) {
          std::vector<char> piece(64 * 1024);
          for (;;) {
            long n = read(piece.data(), piece.size());
            if (n < 0) return false;
            if (n == 0) return true;
            if (!sink(std::string_view(piece.data(), static_cast<size_t>(n)))) return false;
          }
        },
        missing, read_error);
  };
  SaveResult kept = replace_files(shop, {keep});
  if (!kept.stored) {
    say_error(c, read_error.empty() ? kept.error : read_error);
    return false;
  }
  if (!kept.warning.empty()) say_error(c, kept.warning);
  return true;
}

}  // namespace

bool save_with_old_copies(Console& c, const Folder& shop, const ShopTables& tables,
                          const std::vector<TableId>& changed, bool with_kept_ids) {
  // The previous files go aside first, byte for byte as they were (not as
  // this program would write them), so that they are there whatever
  // happens to the save after them.
  for (TableId id : changed)
    if (!keep_old_file(c, shop, table_base(id))) return false;
  SaveResult saved = save_tables(shop, tables, changed, with_kept_ids);
  if (!saved.stored) {
    say_error(c, saved.error);
    return false;
  }
  if (!saved.warning.empty()) say_error(c, saved.warning);
  return true;
}

namespace {

auto key_of(const Problem& p) {
  return std::tuple(p.rule, p.table, p.field, p.values[0], p.values[1], p.values[2], p.values[3],
                    p.values[4]);
}

bool before_in_key(const Problem& a, const Problem& b) { return key_of(a) < key_of(b); }

}  // namespace

ProblemSplit split_problems(std::vector<Problem> before, const std::vector<Problem>& after) {
  std::sort(before.begin(), before.end(), before_in_key);
  std::vector<size_t> order(after.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return before_in_key(after[a], after[b]); });
  // Walked side by side: each problem of `after` takes one equal problem
  // of `before`, while there is one left.
  std::vector<bool> had(after.size(), false);
  size_t k = 0;
  for (size_t i : order) {
    while (k < before.size() && before_in_key(before[k], after[i])) ++k;
    if (k < before.size() && key_of(before[k]) == key_of(after[i])) {
      had[i] = true;
      ++k;
    }
  }
  ProblemSplit split;
  for (size_t i = 0; i < after.size(); ++i)
    (had[i] ? split.staying : split.brought).push_back(after[i]);
  return split;
}

void note_old_problems(Console& c, const ShopTables& tables, const std::string& folder,
                       const char* heading, const std::vector<Problem>& staying) {
  if (staying.empty()) return;
  say_error(c, heading);
  warn_about_problems(c, tables, folder, staying);
}
