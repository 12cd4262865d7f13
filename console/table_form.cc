#include "console/table_form.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "console/messages.h"
#include "storage/russian.h"
#include "storage/id_index.h"
#include "storage/messages.h"
#include "storage/rule_book.h"

namespace {

template <typename Record>
std::string header_line() {
  std::string line;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (!line.empty()) line += '\t';
    line += f.name;
  }
  return line;
}

// The empty shop is there only so that with_table can turn a run-time id into a record type.
std::string header_of(TableId id) {
  ShopTables none;
  return with_table(none, id, [](const auto& t) { return header_line<record_of<decltype(t)>>(); });
}

// Which code page 866 bytes the console's codeset shows as themselves.
struct Showable {
  bool byte[256] = {};
  explicit Showable(const Encoding& encoding) {
    for (int b = 0; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      // A result of "?" is taken to mean that the byte has no character in the codeset. The real
      // question mark would look the same, so it is let through by name.
      byte[b] = ch == '?' || to_console(encoding, std::string_view(&ch, 1)) != "?";
    }
  }
};

const char HEX[] = "0123456789ABCDEF";

// A stored text as the form shows it, still in code page 866: tab and
// backslash escaped, and every byte the console cannot show or that is a
// control byte written as \xHH, so that the line converts without loss.
void append_escaped(std::string& out, const char* text, const Showable& shows) {
  for (const char* p = text; *p != '\0' && p - text < MAX_TEXT; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (*p == '\t') {
      out += "\\t";
    } else if (*p == '\\') {
      // Without the doubling, a stored backslash followed by "t" would be read back as a tab.
      out += "\\\\";
    } else if (is_control_byte(*p) || !shows.byte[b]) {
      out += "\\x";
      // Byte 0x1B gives 1 and 11, written as \x1B. The byte must be unsigned here, or one from
      // 0x80 up could index before the digits.
      out += HEX[b >> 4];
      out += HEX[b & 15];
    } else {
      out += *p;
    }
  }
}

// One record's line of the form, in code page 866, without its line end.
template <typename Record>
void append_record_line(std::string& out, const Record& r, const Showable& shows) {
  // A flag is needed because `out` may already hold earlier lines, so its being empty says nothing
  // about this one.
  bool first = true;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (!first) out += '\t';
    first = false;
    if (f.kind == FieldKind::INTEGER) out += std::to_string(r.*(f.integer));
    else append_escaped(out, r.*(f.text), shows);
  }
}

// Gives one field more than there are tabs, empty ones included: "5", tab, tab, "7" makes three,
// and an empty line makes one. The fields are views into `line` and are valid no longer than its
// text.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? line.size() - start
                                                                       : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

// Returns null when `value` has been set, or else the reason for refusing the text. Blanks around
// the number are allowed, blanks inside it are not.
const char* read_form_integer(std::string_view text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars accepts no plus sign, so one is removed here; a second is refused by the next
  // test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return storage_msg::NOT_AN_INTEGER;
  size_t digits_from = text.front() == '-' ? 1 : 0;
  if (digits_from == text.size()) return storage_msg::NOT_AN_INTEGER;
  // Checking the digits first separates the two reasons: "12a" is not an integer, while 3000000000
  // passes here and is then out of range for 32 bits.
  for (size_t i = digits_from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return storage_msg::NOT_AN_INTEGER;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return storage_msg::OUT_OF_RANGE;
  return nullptr;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text field of the form into its stored code page 866 bytes. The whole
// field is converted first, so that an escape is read where the operator
// sees a backslash, whatever bytes the codeset makes its letters of.
const char* read_text(std::string_view text, const Encoding& encoding, char (&field)[NAME_SIZE]) {
  std::string converted;
  if (!from_console(encoding, text, converted)) return msg::FORM_UNSTORABLE;
  std::string stored;
  for (size_t i = 0; i < converted.size(); ++i) {
    if (converted[i] != '\\') {
      stored += converted[i];
      continue;
    }
    if (i + 1 == converted.size()) return msg::FORM_BAD_ESCAPE;
    char next = converted[++i];
    if (next == 't') {
      stored += '\t';
    } else if (next == '\\') {
      stored += '\\';
    } else if (next == 'x' && i + 2 < converted.size() && hex_digit(converted[i + 1]) >= 0 &&
               hex_digit(converted[i + 2]) >= 0) {
      stored += static_cast<char>(hex_digit(converted[i + 1]) * 16 + hex_digit(converted[i + 2]));
      i += 2;
    } else {
      return msg::FORM_BAD_ESCAPE;
    }
  }
  // A zero byte would end the stored text where it stands: no record can
  // hold what the line says, so it is refused by the rule every door keeps
  // (text_rule) rather than cut there. The other control bytes survive the
  // store and are judged with the record (a line left as shown keeps them).
  if (stored.find('\0') != std::string::npos) return own_rule_reason(text_rule(stored));
  if (stored.size() > static_cast<size_t>(MAX_TEXT)) return storage_msg::text_too_long();
  std::memcpy(field, stored.data(), stored.size());
  field[stored.size()] = '\0';
  return nullptr;
}

}  // namespace

// Covers the rules that a record can break by itself, which are the ones take() reports. Rules of
// any other kind give an empty string.
const char* own_rule_reason(Rule rule) {
  switch (rule) {
    case Rule::TEXT_CONTROL: return msg::FORM_CONTROL;
    case Rule::TEXT_TOO_LONG: return storage_msg::text_too_long();
    case Rule::AQUARIUM_TYPE: return msg::FORM_AQUARIUM_TYPE;
    case Rule::FISH_TYPE: return msg::FORM_FISH_TYPE;
    case Rule::WEIGHT: return msg::FORM_WEIGHT;
    case Rule::LENGTH: return msg::FORM_LENGTH;
    default: return "";
  }
}

namespace {

template <typename Record>
bool read_record(std::string_view line, int64_t number, const Encoding& encoding, Record& record,
                 std::vector<FormProblem>& problems) {
  std::vector<std::string_view> values = split_tabs(line);
  constexpr size_t N = FIELD_COUNT<Record>;
  // With a wrong number of fields the values cannot be matched to columns, so the line gets this
  // one problem and none for its fields.
  if (values.size() != N) {
    problems.push_back({number, "",
                        fill(msg::FORM_FIELD_COUNT, {std::to_string(values.size()), std::to_string(N)})});
    return false;
  }
  bool ok = true;
  // Goes on after a bad field, so that the operator learns of all unreadable fields of the line at
  // once.
  for (size_t i = 0; i < N; ++i) {
    const Field<Record>& f = FIELDS<Record>[i];
    const char* reason = f.kind == FieldKind::INTEGER
                             ? read_form_integer(values[i], record.*(f.integer))
                             : read_text(values[i], encoding, record.*(f.text));
    if (reason != nullptr) {
      problems.push_back({number, f.name, reason});
      ok = false;
    }
  }
  return ok;
}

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
struct Part {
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

  void take(std::string_view line, int64_t number, const Encoding& encoding,
            std::vector<FormProblem>& problems) {
    Record record;
    if (!read_record(line, number, encoding, record, problems)) return;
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
}  // namespace

// The parts, under the names of the tables they stand for.
struct FormReader::Parts {
  Encoding encoding;
  std::vector<TableId> ids;
  std::vector<std::string> headers;
  Part<Aquarium> aquariums;
  Part<Feed> feeds;
  Part<Fish> fishes;
  Part<Specimen> specimens;
  Part<Client> clients;
  Part<Order> orders;
  size_t current = 0;   // the part being read, once a line has come
  int64_t number = 0;   // lines so far
  bool finished = false;  // every line taken
  std::vector<FormProblem> problems;

  void missing_header(size_t part, int64_t at) {
    problems.push_back({std::max<int64_t>(at, 1), "",
                        fill(msg::FORM_HEADER_MISSING, {table_base(ids[part])})});
  }
};

FormReader::FormReader(const ShopTables& shown, const std::vector<TableId>& ids,
                       const Encoding& encoding)
    : parts_(new Parts) {
  parts_->encoding = encoding;
  parts_->ids = ids;
  for (TableId id : ids) {
    parts_->headers.push_back(header_of(id));
    with_table(*parts_, id,
               [&](auto& part) { part.start(table_in<record_of<decltype(*part.shown)>>(shown)); });
  }
}

FormReader::~FormReader() { delete parts_; }

void FormReader::line(std::string_view text) {
  Parts& p = *parts_;
  const int64_t number = ++p.number;
  // Lets a form saved with CR LF line ends match its headers.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // A changed first header is noted, but reading goes on as the first table, so faults in its
  // records are found in the same pass.
  if (number == 1) {
    if (text != p.headers[0]) p.problems.push_back({1, "", msg::FORM_HEADER_CHANGED});
    return;
  }
  // Headers are tried before records, or they would be read as bad records. A later header may
  // skip some: with tables A, B and C, meeting C while in A reports B as missing and goes on in C.
  for (size_t k = p.current + 1; k < p.ids.size(); ++k) {
    if (text != p.headers[k]) continue;
    for (size_t j = p.current + 1; j < k; ++j) p.missing_header(j, number);
    p.current = k;
    return;
  }
  // The header of the current or an earlier table may not come again, so each table's records
  // stand in one block.
  for (size_t k = 0; k <= p.current; ++k)
    if (text == p.headers[k]) {
      p.problems.push_back({number, "", msg::FORM_HEADER_AGAIN});
      return;
    }
  // Empty lines are ignored but have been counted.
  if (text.empty()) return;
  with_table(p, p.ids[p.current],
             [&](auto& part) { part.take(text, number, p.encoding, p.problems); });
}

// Counts the line like any other, so that the numbers after it stay right. If it is the first
// line, the header check is passed over, but the problem noted here still makes finish() fail.
void FormReader::too_long_line() {
  Parts& p = *parts_;
  ++p.number;
  p.problems.push_back({p.number, "",
                        fill(msg::FORM_LINE_TOO_LONG, {std::to_string(MAX_FORM_LINE)})});
}

bool FormReader::finish(std::vector<FormProblem>& problems) {
  Parts& p = *parts_;
  if (p.number == 0) p.problems.push_back({1, "", msg::FORM_HEADER_CHANGED});
  else
    for (size_t j = p.current + 1; j < p.ids.size(); ++j) p.missing_header(j, p.number);
  std::stable_sort(p.problems.begin(), p.problems.end(),
                   [](const FormProblem& a, const FormProblem& b) { return a.line < b.line; });
  problems = p.problems;
  if (!problems.empty()) return false;
  for (TableId id : p.ids) with_table(p, id, [&](auto& part) { part.settle(); });
  p.finished = true;
  return true;
}

bool FormReader::finish(ShopTables& edited, std::vector<FormProblem>& problems) {
  if (!finish(problems)) return false;
  apply(edited);
  return true;
}

bool FormReader::unchanged() const {
  bool same = true;
  for (TableId id : parts_->ids)
    with_table(*parts_, id, [&](const auto& part) { same = same && !part.changes_table(); });
  return same;
}

bool FormReader::changes(TableId table) const {
  return with_table(*parts_, table,
                    [&](const auto& part) { return part.in_form && part.changes_table(); });
}

FormChanges FormReader::counts(TableId table) const {
  return with_table(*parts_, table, [&](const auto& part) { return part.counts; });
}

void FormReader::apply(ShopTables& tables) {
  if (!parts_->finished) return;
  for (TableId id : parts_->ids)
    with_table(*parts_, id,
               [&](auto& part) { part.apply(table_in<record_of<decltype(*part.shown)>>(tables)); });
}

void FormReader::undo(ShopTables& tables) {
  if (!parts_->finished) return;
  for (TableId id : parts_->ids)
    with_table(*parts_, id,
               [&](auto& part) { part.undo(table_in<record_of<decltype(*part.shown)>>(tables)); });
}

int64_t FormReader::line_of(TableId table, int32_t id) const {
  return with_table(*parts_, table,
                    [&](const auto& part) { return part.in_form ? part.line_of(id) : int64_t{0}; });
}

// `read` returns the number of bytes, 0 at the end or a negative number on failure. After a
// failure the lines already passed on stay in `form`, so the caller must not finish it as if it
// were whole.
bool read_form(const std::function<long(char* into, size_t room)>& read, FormReader& form) {
  // The window: 64 KiB of the file at a time, and the line being gathered,
  // at most MAX_FORM_LINE bytes (a longer one is counted, not kept). A form
  // of any size passes through that much; what stays is what FormReader
  // keeps of it.
  std::vector<char> buffer(64 * 1024);
  std::string line;
  bool too_long = false;
  for (;;) {
    long n = read(buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    std::string_view piece(buffer.data(), static_cast<size_t>(n));
    while (!piece.empty()) {
      size_t eol = piece.find('\n');
      std::string_view part = piece.substr(0, eol);
      // Tested before appending, so `line` never grows beyond MAX_FORM_LINE; the rest of such a
      // line is skipped up to its end.
      if (!too_long && line.size() + part.size() > MAX_FORM_LINE) {
        too_long = true;
        line.clear();
      }
      if (!too_long) line.append(part);
      // The line continues in the next read, so what has come of it stays in `line`.
      if (eol == std::string_view::npos) break;
      if (too_long) form.too_long_line();
      else form.line(line);
      line.clear();
      too_long = false;
      piece.remove_prefix(eol + 1);
    }
  }
  // Passes on a last line that has no line end. A text that does end in one adds no empty line
  // here.
  if (too_long) form.too_long_line();
  else if (!line.empty()) form.line(line);
  return true;
}

bool write_form(const ShopTables& tables, const std::vector<TableId>& ids,
                const Encoding& encoding, const std::function<bool(std::string_view)>& sink) {
  const Showable shows(encoding);
  std::string cp866_text;
  // Called after each record, so a piece can exceed 64 KiB by part of a line but always ends at a
  // line end. A false from the sink stops the writing.
  auto hand_over = [&](bool all) {
    if (!all && cp866_text.size() < 64 * 1024) return true;
    bool taken = sink(to_console(encoding, cp866_text));
    cp866_text.clear();
    return taken;
  };
  for (TableId id : ids) {
    cp866_text += header_of(id) + "\n";
    bool written = with_table(tables, id, [&](const auto& table) {
      for (const auto& r : table.items) {
        append_record_line(cp866_text, r, shows);
        cp866_text += '\n';
        if (!hand_over(false)) return false;
      }
      return true;
    });
    if (!written) return false;
  }
  // Hands over what is left, even when that is empty.
  return hand_over(true);
}

// Puts a copy of the table into an otherwise empty shop, so that write_form does the work for a
// single table too.
template <typename Record>
std::string format_form(const Table<Record>& table, const Encoding& encoding) {
  ShopTables one;
  table_in<Record>(one) = table;
  std::string text;
  write_form(one, {table_id_of<Record>()}, encoding, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, const Table<Record>& shown,
                Table<Record>& table, std::vector<FormProblem>& problems) {
  ShopTables tables;
  table_in<Record>(tables) = shown;
  FormReader form(tables, {table_id_of<Record>()}, encoding);
  size_t at = 0;
  read_form(
      [&](char* into, size_t room) {
        // At the end of the text this is 0, which read_form takes as the end of input.
        size_t n = std::min(room, text.size() - at);
        std::memcpy(into, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      form);
  // `tables` is both the shown shop and the one filled here. That works because finish() no longer
  // compares records with the shown ones.
  if (!form.finish(tables, problems)) return false;
  table = std::move(table_in<Record>(tables));
  return true;
}

template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, int32_t last_id,
                Table<Record>& table, std::vector<FormProblem>& problems) {
  // With no shown records, each line is held to its record's own rules, and new ids continue after
  // `last_id`.
  Table<Record> none;
  none.last_id = last_id;
  return parse_form(text, encoding, none, table, problems);
}

template <typename Record>
bool same_record(const Record& a, const Record& b) {
  for (const Field<Record>& f : FIELDS<Record>) {
    // Texts are compared up to their zero byte, so leftover bytes behind it make no difference.
    if (f.kind == FieldKind::INTEGER ? a.*(f.integer) != b.*(f.integer)
                                     : std::strncmp(a.*(f.text), b.*(f.text), NAME_SIZE) != 0)
      return false;
  }
  return true;
}

// A line of 0 or less means that the problem belongs to no line, and the reason stands alone.
std::string describe(const FormProblem& p) {
  if (p.line <= 0) return p.reason;
  const std::string line = std::to_string(p.line);
  return p.field.empty() ? fill(msg::FORM_FAULT, {line, p.reason})
                         : fill(msg::FORM_FAULT_IN_FIELD, {line, p.field, p.reason});
}

// The template bodies are in this source file, so other files can link only to the instances made
// here. A new record type needs its own line below.
#define FISHSHOP_FORM(Record)                                                            \
  template std::string format_form(const Table<Record>&, const Encoding&);              \
  template bool parse_form(std::string_view, const Encoding&, int32_t, Table<Record>&, \
                           std::vector<FormProblem>&);                                   \
  template bool parse_form(std::string_view, const Encoding&, const Table<Record>&,     \
                           Table<Record>&, std::vector<FormProblem>&);                   \
  template bool same_record(const Record&, const Record&);
FISHSHOP_FORM(Aquarium)
FISHSHOP_FORM(Feed)
FISHSHOP_FORM(Fish)
FISHSHOP_FORM(Specimen)
FISHSHOP_FORM(Client)
FISHSHOP_FORM(Order)
