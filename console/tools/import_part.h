// One table's part of a CSV import (console/tools/csv_import.h): the header row
// matched to the table's fields, each row read into a record that keeps
// the rules of a record on its own, the records added at the end of the
// table, and taken back again. CsvImport holds the part of its table; this
// header is its alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/tools/csv.h"
#include "console/tools/csv_text.h"
#include "console/terminal/encoding.h"
#include "console/tools/import_places.h"
#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/tools/table_form.h"
#include "storage/messages.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/russian.h"
#include "storage/rules/shop_check.h"

// The index of the record's text field, or -1.
template <typename Record>
constexpr int text_field() {
  for (size_t i = 0; i < FIELD_COUNT<Record>; ++i)
    if (FIELDS<Record>[i].kind == FieldKind::TEXT) return static_cast<int>(i);
  return -1;
}


inline constexpr int UNNAMED = -1;  // a column without a name, which must stay empty

template <typename Record>
struct ImportPart {
  Table<Record>& table;
  const size_t old_count;
  const int32_t old_last_id, old_kept_id;
  bool header_seen = false, header_ok = false;
  std::vector<int> columns;  // of each column of the file, its field's index (or UNNAMED)
  RowLines lines;
  std::string text;  // a field in code page 866, reused
  std::string bad;
  bool marked_texts = false;  // the file is SEMICOLON: its text cells may carry csv_field's mark
  bool id_given = false;      // a row taken gave its own id

  explicit ImportPart(Table<Record>& t)
      : table(t), old_count(t.items.size()), old_last_id(t.last_id), old_kept_id(t.kept_id) {}

  size_t added() const { return table.items.size() - old_count; }

  void header(const CsvRecord& r, CsvFault fault, Listed& problems) {
    header_seen = true;
    if (fault != CsvFault::NONE) {
      problems.add({r.line, "", csv_fault_text(fault)});
      return;
    }
    const size_t before = problems.kept.size() + problems.more;
    std::string names;
    for (const Field<Record>& f : FIELDS<Record>)
      names += (names.empty() ? "" : ", ") + std::string(f.name);
    bool given[FIELD_COUNT<Record>] = {};
    for (size_t c = 0; c < r.size(); ++c) {
      const std::string_view name = trimmed(r.field(c));
      int index = UNNAMED;
      for (size_t i = 0; i < FIELD_COUNT<Record> && !name.empty(); ++i)
        if (name == FIELDS<Record>[i].name) index = static_cast<int>(i);
      if (!name.empty() && index == UNNAMED) {
        problems.add(
            {r.line, shown(name),
             fill(msg::IMPORT_UNKNOWN_COLUMN, {table_base(table_id_of<Record>()), names})});
      } else if (index != UNNAMED && given[index]) {
        problems.add({r.line, std::string(name), msg::IMPORT_COLUMN_TWICE});
      } else if (index != UNNAMED) {
        given[index] = true;
      }
      columns.push_back(index);
    }
    for (size_t i = 1; i < FIELD_COUNT<Record>; ++i)
      if (!given[i])
        problems.add({r.line, "", fill(msg::IMPORT_COLUMN_MISSING, {FIELDS<Record>[i].name})});
    header_ok = problems.kept.size() + problems.more == before;
  }

  // Reads the row into `record`; false (with its problems said) if a field
  // cannot be read.
  bool read_fields(const CsvRecord& r, Charset charset, Record& record, Listed& problems) {
    bool ok = true;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string_view value = r.field(c);
      if (columns[c] == UNNAMED) {
        if (!trimmed(value).empty())
          problems.add({r.line, "", fill(msg::IMPORT_UNNAMED_VALUE, {std::to_string(c + 1)})});
        ok = ok && trimmed(value).empty();
        continue;
      }
      const Field<Record>& f = FIELDS<Record>[static_cast<size_t>(columns[c])];
      const char* why = nullptr;
      if (f.kind == FieldKind::TEXT) {
        why = read_text(marked_texts ? csv_unmarked(value) : value, charset, record.*(f.text));
      } else if (!plain_number(value, record.*(f.integer)) &&
                 !(columns[c] == 0 && trimmed(value).empty())) {  // an id left empty: a fresh one
        why = read_form_integer(value, record.*(f.integer));
      }
      if (why == nullptr) continue;
      // The one reason that names its character (compared as text: the
      // reason comes from another file, where the same words may lie apart).
      const bool names_it = std::string_view(why) == msg::IMPORT_NOT_IN_CP866;
      problems.add({r.line, f.name, names_it ? fill(why, {bad}) : why});
      ok = false;
    }
    return ok;
  }

  // A text field in code page 866 into `field`; nullptr, or why it cannot
  // be stored.
  const char* read_text(std::string_view value, Charset charset, char (&field)[NAME_SIZE]) {
    if (const char* why = decode(value, charset, text, bad)) return why;
    if (text.find_first_of("\r\n") != std::string::npos) return msg::IMPORT_LINE_BREAK;
    if (text.find('\0') != std::string::npos) return msg::FORM_CONTROL;
    if (text.size() > static_cast<size_t>(MAX_TEXT)) return own_rule_reason(Rule::TEXT_TOO_LONG);
    std::memcpy(field, text.data(), text.size());
    return nullptr;
  }

  void row(const CsvRecord& r, CsvFault fault, Charset charset, Listed& problems) {
    if (!header_ok) return;
    if (fault != CsvFault::NONE) {
      problems.add({r.line, "", csv_fault_text(fault)});
      return;
    }
    if (r.size() != columns.size()) {
      problems.add({r.line, "",
                    fill(msg::IMPORT_FIELD_COUNT,
                         {std::to_string(r.size()), std::to_string(columns.size())})});
      return;
    }
    Record record;
    if (!read_fields(r, charset, record, problems)) return;
    bool ok = true;
    for (const FieldFault& f : own_faults(record)) {
      problems.add({r.line, FIELDS<Record>[f.field].name, own_rule_reason(f.rule)});
      ok = false;
    }
    if (record.id != 0 && record.id <= old_last_id) {
      problems.add(
          {r.line, "id",
           fill(msg::IMPORT_ID_USED, {std::to_string(record.id), std::to_string(old_last_id)})});
      ok = false;
    } else if (record.id == 0 && !table.can_issue_id()) {
      problems.add({r.line, "id", storage_msg::NO_ID_LEFT});
      ok = false;
    }
    if (!ok) return;
    id_given = id_given || record.id != 0;
    table.add(record);
    lines.add(r.line);
  }

  // Room for the rows still to come, guessed from those so far, so that the
  // table grows once rather than doubling past what it needs.
  void make_room(uint64_t size_hint, uint64_t bytes_so_far) {
    if (size_hint <= bytes_so_far || bytes_so_far == 0) return;
    const double per_row = static_cast<double>(bytes_so_far) / static_cast<double>(added());
    const auto more =
        static_cast<size_t>(static_cast<double>(size_hint - bytes_so_far) / per_row * 1.05);
    try {
      table.items.reserve(table.items.size() + more + 64);
    } catch (const std::bad_alloc&) {
      // The guess may be above what the rows need: they grow as they come.
    }
  }

  // The rows taken by id, to find the line of a row the rule book names.
  struct Finder {
    std::vector<std::pair<int32_t, size_t>> by_id;  // (id, row) of the rows taken
  };
  Finder finder() const {
    Finder f;
    for (size_t row = 0; row < added(); ++row)
      f.by_id.emplace_back(table.items[old_count + row].id, row);
    std::sort(f.by_id.begin(), f.by_id.end());
    return f;
  }
  int64_t line_of(const Finder& f, const ProblemPlace& at) const {
    if (at.table != table_id_of<Record>() || at.id < INT32_MIN || at.id > INT32_MAX) return 0;
    auto it = std::lower_bound(f.by_id.begin(), f.by_id.end(),
                               std::pair<int32_t, size_t>(static_cast<int32_t>(at.id), 0));
    if (at.later && it != f.by_id.end() && it->first == at.id) ++it;
    if (it == f.by_id.end() || it->first != at.id) return 0;
    return lines.at(it->second);
  }

  // The problems the rows bring, each at the line and column of the row at
  // fault (line 0 where no row is), by line.
  void brought(const std::vector<Problem>& problems, const ShopTables& shop,
               const std::string& folder, Listed& listed) {
    if (problems.empty()) return;
    const Finder f = finder();
    struct Found {
      int64_t line;
      const char* column;
      const Problem* problem;
    };
    std::vector<Found> found;
    for (const Problem& p : problems) {
      ProblemPlace at = place_of(p, table_id_of<Record>());
      int64_t line = line_of(f, at);
      found.push_back({line, line > 0 ? at.column : "", &p});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return (a.line == 0 ? INT64_MAX : a.line) < (b.line == 0 ? INT64_MAX : b.line);
    });
    ProblemWords words(shop, folder);
    for (const Found& x : found) {
      if (listed.kept.size() >= MAX_LISTED) {
        ++listed.more;
        continue;
      }
      listed.add({x.line, x.column, words.text(*x.problem)});
    }
  }

  // Texts of the rows taken that the table held before or an earlier row
  // holds: an open-addressed set of the rows' texts, first ones only.
  void note_texts(Listed& notes) const {
    constexpr int T = text_field<Record>();
    if constexpr (T >= 0) {
      const auto text_of = [&](size_t at) {
        const char* t = table.items[at].*(FIELDS<Record>[T].text);
        return std::string_view(t, strnlen(t, NAME_SIZE));
      };
      const size_t n = added();
      size_t slots = 16;
      while (slots < 2 * n) slots *= 2;
      std::vector<uint32_t> set(slots, 0);  // row + 1 of the first row with a text; 0 empty
      constexpr uint32_t NOTED = 1u << 31;  // that row has its note of the table already
      const std::hash<std::string_view> hash;
      struct Note {
        size_t row;
        bool in_table;
        int64_t other;  // the earlier row's line, or the record's id
      };
      // The notes listed are those of the first MAX_LISTED rows that have
      // one (a row has one at most), kept in a heap whose top is the
      // latest of them; the others are only counted.
      std::vector<Note> found;
      size_t noted = 0;
      const auto later = [](const Note& a, const Note& b) { return a.row < b.row; };
      const auto note = [&](const Note& x) {
        ++noted;
        if (found.size() < MAX_LISTED) {
          found.push_back(x);
          std::push_heap(found.begin(), found.end(), later);
        } else if (x.row < found.front().row) {
          std::pop_heap(found.begin(), found.end(), later);
          found.back() = x;
          std::push_heap(found.begin(), found.end(), later);
        }
      };
      for (size_t row = 0; row < n; ++row) {
        const std::string_view text = text_of(old_count + row);
        if (text.empty()) continue;
        size_t at = hash(text) & (slots - 1);
        for (; set[at] != 0; at = (at + 1) & (slots - 1)) {
          const size_t first = (set[at] & ~NOTED) - 1;
          if (text_of(old_count + first) == text) break;
        }
        if (set[at] != 0)
          note({row, false, lines.at((set[at] & ~NOTED) - 1)});
        else
          set[at] = static_cast<uint32_t>(row + 1);
      }
      for (size_t old = 0; old < old_count && n > 0; ++old) {
        const std::string_view text = text_of(old);
        if (text.empty()) continue;
        for (size_t at = hash(text) & (slots - 1); set[at] != 0; at = (at + 1) & (slots - 1)) {
          const size_t first = (set[at] & ~NOTED) - 1;
          if (text_of(old_count + first) != text) continue;
          if ((set[at] & NOTED) == 0) note({first, true, table.items[old].id});
          set[at] |= NOTED;
          break;
        }
      }
      std::sort_heap(found.begin(), found.end(), later);
      for (const Note& x : found) {
        const std::string text = utf8_of_cp866(text_of(old_count + x.row));
        notes.add({lines.at(x.row), FIELDS<Record>[T].name,
                   fill(x.in_table ? msg::IMPORT_TEXT_IN_TABLE : msg::IMPORT_TEXT_IN_FILE,
                        {text, std::to_string(x.other)})});
      }
      notes.more += noted - found.size();
    }
  }

  // Whether the rows taken all repeat records the table held before, in
  // every field but the id: the same file brought a second time. A row that
  // gives its own id is new by it (an id the table issued already is
  // refused by the row), so rows repeat only when none gives one; rows that
  // repeat each other count as one. When they do, `id` is the first record
  // the first row repeats. Memory is a set of the rows' indexes (a hash of
  // their fields): the table's records are looked at in place. The first
  // REPEAT_SAMPLE rows are looked at first, so that rows that are new,
  // which soon show one the table lacks, cost a set of fixed size; only
  // rows whose start all repeats are looked at whole.
  static constexpr size_t REPEAT_SAMPLE = 65536;
  bool all_repeat(int32_t& id) const {
    if (added() == 0 || old_count == 0 || id_given) return false;
    if (added() > REPEAT_SAMPLE && !first_rows_repeat(REPEAT_SAMPLE, id)) return false;
    return first_rows_repeat(added(), id);
  }
  // Whether the first `n` rows taken all repeat records the table held
  // before; `id` as above.
  bool first_rows_repeat(size_t n, int32_t& id) const {
    const auto same = [&](const Record& a, const Record& b) {
      for (size_t i = 1; i < FIELD_COUNT<Record>; ++i) {
        const Field<Record>& f = FIELDS<Record>[i];
        if (f.kind == FieldKind::INTEGER ? a.*(f.integer) != b.*(f.integer)
                                         : strncmp(a.*(f.text), b.*(f.text), NAME_SIZE) != 0)
          return false;
      }
      return true;
    };
    const auto hash_of = [](const Record& r) {
      size_t h = 0;
      for (size_t i = 1; i < FIELD_COUNT<Record>; ++i) {
        const Field<Record>& f = FIELDS<Record>[i];
        const size_t one =
            f.kind == FieldKind::INTEGER
                ? std::hash<int32_t>()(r.*(f.integer))
                : std::hash<std::string_view>()(
                      std::string_view(r.*(f.text), strnlen(r.*(f.text), NAME_SIZE)));
        h ^= one + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      }
      return h;
    };
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    std::vector<uint32_t> set(slots, 0);  // row + 1 of the first row of its fields; 0 empty
    constexpr uint32_t FOUND = 1u << 31;  // a record of the table has that row's fields
    size_t distinct = 0, found = 0;
    for (size_t row = 0; row < n; ++row) {
      const Record& r = table.items[old_count + row];
      size_t at = hash_of(r) & (slots - 1);
      while (set[at] != 0 && !same(table.items[old_count + set[at] - 1], r)) at = (at + 1) & (slots - 1);
      if (set[at] != 0) continue;
      set[at] = static_cast<uint32_t>(row + 1);
      ++distinct;
    }
    id = 0;
    for (size_t old = 0; old < old_count && found < distinct; ++old) {
      const Record& r = table.items[old];
      for (size_t at = hash_of(r) & (slots - 1); set[at] != 0; at = (at + 1) & (slots - 1)) {
        const size_t row = (set[at] & ~FOUND) - 1;
        if (!same(table.items[old_count + row], r)) continue;
        if ((set[at] & FOUND) == 0) {
          set[at] |= FOUND;
          ++found;
          if (row == 0) id = r.id;
        }
        break;
      }
    }
    return found == distinct;
  }

  // The problems of the shop without the rows taken, set aside meanwhile.
  std::vector<Problem> problems_without_rows(const ShopTables& shop) {
    std::vector<Record> rows(table.items.begin() + static_cast<std::ptrdiff_t>(old_count),
                             table.items.end());
    const int32_t last_id = table.last_id, kept_id = table.kept_id;
    undo();
    std::vector<Problem> before = check_shop(shop);
    table.items.insert(table.items.end(), rows.begin(), rows.end());
    table.last_id = last_id;
    table.kept_id = kept_id;
    return before;
  }

  void undo() {
    table.items.resize(old_count);
    table.last_id = old_last_id;
    table.kept_id = old_kept_id;
  }
};

using AnyImportPart = std::variant<ImportPart<Aquarium>, ImportPart<Feed>, ImportPart<Fish>,
                                   ImportPart<Specimen>, ImportPart<Client>, ImportPart<Order>>;

inline AnyImportPart import_part_for(ShopTables& shop, TableId id) {
  return with_table(shop, id, [](auto& table) {
    return AnyImportPart(std::in_place_type<ImportPart<record_of<decltype(table)>>>, table);
  });
}
