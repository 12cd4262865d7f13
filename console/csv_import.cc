#include "console/csv_import.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <variant>

#include "console/encoding.h"
#include "console/messages.h"
#include "console/problems.h"
#include "console/table_unit.h"
#include "storage/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"

namespace {

// ---- the file's texts ----

// The code point of the UTF-8 character at `i`, which moves past it; false
// for anything but a well-formed character (no overlong form, surrogate or
// code point above U+10FFFF).
bool next_code_point(std::string_view s, size_t& i, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    ++i;
    return true;
  }
  const size_t n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;  // bytes after the first
  if (n == 0 || b > 0xF4 || s.size() - i <= n) return false;
  cp = b & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr uint32_t LOWEST[] = {0, 0x80, 0x800, 0x10000};
  if (cp < LOWEST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

bool valid_utf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();)
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The code page 866 byte of each character of the Basic Multilingual Plane,
// 0 where code page 866 has none (U+0000 is handled apart), asked of the
// converter once, so that a text converts by lookups.
const std::array<uint8_t, 0x10000>& cp866_of_code_point() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<uint8_t, 0x10000>>();
    t->fill(0);
    for (int b = 1; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      std::string utf8 = utf8_of_cp866(std::string_view(&ch, 1));
      size_t i = 0;
      uint32_t cp = 0;
      if (next_code_point(utf8, i, cp) && i == utf8.size() && cp < 0x10000 && (*t)[cp] == 0)
        (*t)[cp] = static_cast<uint8_t>(b);
    }
    return t;
  }();
  return *table;
}

// The code page 866 byte of each code page 1251 byte, 0 where it has none.
const std::array<uint8_t, 256>& cp866_of_cp1251() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    Encoding cp1251;
    if (!open_encoding("CP1251", cp1251)) return t;
    for (int b = 1; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      std::string stored;
      if (from_console(cp1251, std::string_view(&ch, 1), stored) && stored.size() == 1)
        t[static_cast<size_t>(b)] = static_cast<uint8_t>(stored[0]);
    }
    return t;
  }();
  return table;
}

enum class Charset { UNKNOWN, UTF8, CP1251 };

// A field's bytes in code page 866, into `out`; nullptr, or why not, with
// the character at fault in `bad` (UTF-8) where there is one.
const char* decode(std::string_view bytes, Charset charset, std::string& out, std::string& bad) {
  out.clear();
  if (charset == Charset::CP1251) {
    const auto& table = cp866_of_cp1251();
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out += c;
        continue;
      }
      if (table[b] == 0) return msg::FORM_UNSTORABLE;
      out += static_cast<char>(table[b]);
    }
    return nullptr;
  }
  const auto& table = cp866_of_code_point();
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    const size_t from = i;
    uint32_t cp = 0;
    if (!next_code_point(bytes, i, cp)) return msg::IMPORT_NOT_UTF8;
    if (cp >= 0x10000 || table[cp] == 0) {
      bad = std::string(bytes.substr(from, i - from));
      return msg::IMPORT_NOT_IN_CP866;
    }
    out += static_cast<char>(table[cp]);
  }
  return nullptr;
}

// Bytes of the file as a message shows them: UTF-8 as it is, else taken
// for code page 1251.
std::string shown(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string cp866_text;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const uint8_t stored = b < 0x80 ? b : cp866_of_cp1251()[b];
    cp866_text += stored == 0 ? '?' : static_cast<char>(stored);
  }
  return utf8_of_cp866(cp866_text);
}

// True iff the text is one to nine digits, the usual number, read here at
// once; anything else goes to the form's reader.
bool plain_number(std::string_view s, int32_t& value) {
  if (s.empty() || s.size() > 9) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ---- rows and their lines ----

// The line of each row taken, kept as the rows where the line does not
// follow the previous row's: in a file of one row a line, one entry.
struct RowLines {
  std::vector<std::pair<size_t, int64_t>> jumps;  // (row, its line)
  size_t rows = 0;
  int64_t last = 0;

  void add(int64_t line) {
    if (rows == 0 || line != last + 1) jumps.emplace_back(rows, line);
    last = line;
    ++rows;
  }
  int64_t at(size_t row) const {
    auto it =
        std::upper_bound(jumps.begin(), jumps.end(), std::pair<size_t, int64_t>(row, INT64_MAX));
    --it;
    return it->second + static_cast<int64_t>(row - it->first);
  }
};

// Problems and notes as they come, the first MAX_LISTED kept.
struct Listed {
  std::vector<FormProblem> kept;
  size_t more = 0;
  void add(FormProblem p) {
    if (kept.size() < MAX_LISTED) kept.push_back(std::move(p));
    else ++more;
  }
};

// What a problem of the rule book is about, in the file's terms: a record
// of a table by its id, and the column at fault.
struct Place {
  TableId table;
  int64_t id;
  const char* column;
  bool later = false;  // a repeated id: the row that repeats it
};

template <typename Record>
const char* field_name(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < FIELD_COUNT<Record>
             ? FIELDS<Record>[static_cast<size_t>(index)].name
             : "";
}

const char* field_name(TableId table, int32_t index) {
  switch (table) {
    case TableId::AQUARIUMS: return field_name<Aquarium>(index);
    case TableId::FEEDS: return field_name<Feed>(index);
    case TableId::FISHES: return field_name<Fish>(index);
    case TableId::SPECIMENS: return field_name<Specimen>(index);
    case TableId::CLIENTS: return field_name<Client>(index);
    case TableId::ORDERS: break;
  }
  return field_name<Order>(index);
}

Place place_of(const Problem& p, TableId imported) {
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
    case Rule::AQUARIUM_MIXED:
      return specimens ? Place{TableId::SPECIMENS, v[2], "aquarium_id"}
                       : Place{p.table, v[0], "type"};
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
  return {p.table, v[0], field_name(p.table, p.field)};
}

// The index of the record's text field, or -1.
template <typename Record>
constexpr int text_field() {
  for (size_t i = 0; i < FIELD_COUNT<Record>; ++i)
    if (FIELDS<Record>[i].kind == FieldKind::TEXT) return static_cast<int>(i);
  return -1;
}

// ---- one table's import ----

constexpr int UNNAMED = -1;  // a column without a name, which must stay empty

template <typename Record>
struct Part {
  Table<Record>& table;
  const size_t old_count;
  const int32_t old_last_id, old_kept_id;
  bool header_seen = false, header_ok = false;
  std::vector<int> columns;  // of each column of the file, its field's index (or UNNAMED)
  RowLines lines;
  std::string text;  // a field in code page 866, reused
  std::string bad;

  explicit Part(Table<Record>& t)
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
        why = read_text(value, charset, record.*(f.text));
      } else if (!plain_number(value, record.*(f.integer)) &&
                 !(columns[c] == 0 && trimmed(value).empty())) {  // an id left empty: a fresh one
        why = read_form_integer(value, record.*(f.integer));
      }
      if (why == nullptr) continue;
      // The one reason that names its character.
      problems.add({r.line, f.name, why == msg::IMPORT_NOT_IN_CP866 ? fill(why, {bad}) : why});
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
  int64_t line_of(const Finder& f, const Place& at) const {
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
      Place at = place_of(p, table_id_of<Record>());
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
      std::vector<Note> found;
      for (size_t row = 0; row < n; ++row) {
        const std::string_view text = text_of(old_count + row);
        if (text.empty()) continue;
        size_t at = hash(text) & (slots - 1);
        for (; set[at] != 0; at = (at + 1) & (slots - 1)) {
          const size_t first = (set[at] & ~NOTED) - 1;
          if (text_of(old_count + first) == text) break;
        }
        if (set[at] != 0)
          found.push_back({row, false, lines.at((set[at] & ~NOTED) - 1)});
        else
          set[at] = static_cast<uint32_t>(row + 1);
      }
      for (size_t old = 0; old < old_count && n > 0; ++old) {
        const std::string_view text = text_of(old);
        if (text.empty()) continue;
        for (size_t at = hash(text) & (slots - 1); set[at] != 0; at = (at + 1) & (slots - 1)) {
          const size_t first = (set[at] & ~NOTED) - 1;
          if (text_of(old_count + first) != text) continue;
          if ((set[at] & NOTED) == 0) found.push_back({first, true, table.items[old].id});
          set[at] |= NOTED;
          break;
        }
      }
      std::stable_sort(found.begin(), found.end(),
                       [](const Note& a, const Note& b) { return a.row < b.row; });
      for (const Note& note : found) {
        if (notes.kept.size() >= MAX_LISTED) {
          ++notes.more;
          continue;
        }
        const std::string text = utf8_of_cp866(text_of(old_count + note.row));
        notes.add({lines.at(note.row), FIELDS<Record>[T].name,
                   fill(note.in_table ? msg::IMPORT_TEXT_IN_TABLE : msg::IMPORT_TEXT_IN_FILE,
                        {text, std::to_string(note.other)})});
      }
    }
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

using AnyPart = std::variant<Part<Aquarium>, Part<Feed>, Part<Fish>, Part<Specimen>, Part<Client>,
                             Part<Order>>;

AnyPart part_for(ShopTables& shop, TableId id) {
  switch (id) {
    case TableId::AQUARIUMS: return AnyPart(std::in_place_type<Part<Aquarium>>, shop.aquariums);
    case TableId::FEEDS: return AnyPart(std::in_place_type<Part<Feed>>, shop.feeds);
    case TableId::FISHES: return AnyPart(std::in_place_type<Part<Fish>>, shop.fishes);
    case TableId::SPECIMENS: return AnyPart(std::in_place_type<Part<Specimen>>, shop.specimens);
    case TableId::CLIENTS: return AnyPart(std::in_place_type<Part<Client>>, shop.clients);
    case TableId::ORDERS: break;
  }
  return AnyPart(std::in_place_type<Part<Order>>, shop.orders);
}

}  // namespace

struct CsvImport::State {
  ShopTables& shop;
  const std::string folder;
  const uint64_t size_hint;
  AnyPart part;
  Listed problems;
  Charset charset = Charset::UNKNOWN;
  uint64_t fed = 0;
  bool room_made = false;
  bool beyond_ascii = false;  // a piece so far held a byte that is not ASCII
  bool out_of_memory = false;  // a row did not fit: nothing more is read
  CsvReader reader;

  State(ShopTables& s, TableId table, std::optional<CsvDialect> dialect, const std::string& f,
        uint64_t hint)
      : shop(s),
        folder(f),
        size_hint(hint),
        part(part_for(s, table)),
        reader(dialect, [this](const CsvRecord& r, CsvFault fault) { take(r, fault); }) {}

  bool finish(ImportOutcome& out);

  void take(const CsvRecord& r, CsvFault fault) {
    std::visit(
        [&](auto& p) {
          if (!p.header_seen) {
            p.header(r, fault, problems);
            return;
          }
          if (charset == Charset::UNKNOWN && beyond_ascii && !all_ascii(r.bytes))
            charset = reader.marked() || valid_utf8(r.bytes) ? Charset::UTF8 : Charset::CP1251;
          p.row(r, fault, charset, problems);
        },
        part);
  }
};

CsvImport::CsvImport(ShopTables& shop, TableId table, std::optional<CsvDialect> dialect,
                     const std::string& folder, uint64_t size_hint)
    : state_(std::make_unique<State>(shop, table, dialect, folder, size_hint)) {}

CsvImport::~CsvImport() = default;

void CsvImport::feed(std::string_view piece) {
  State& s = *state_;
  if (s.out_of_memory) return;
  if (!s.room_made && s.size_hint > 0)
    std::visit(
        [&](auto& p) {
          if (p.added() < 256) return;
          p.make_room(s.size_hint, s.fed);
          s.room_made = true;
        },
        s.part);
  s.fed += piece.size();
  // Until the code page is decided, rows are looked at only once a piece
  // shows something to decide it by.
  if (s.charset == Charset::UNKNOWN && !s.beyond_ascii) s.beyond_ascii = !all_ascii(piece);
  try {
    s.reader.feed(piece);
  } catch (const std::bad_alloc&) {
    s.out_of_memory = true;
  }
}

bool CsvImport::finish(ImportOutcome& out) {
  State& s = *state_;
  try {
    if (!s.out_of_memory) return s.finish(out);
  } catch (const std::bad_alloc&) {
  }
  // The rows do not fit in memory beside the shop: none is taken.
  std::visit([](auto& p) { p.undo(); }, s.part);
  out = ImportOutcome{};
  out.problems.push_back({0, "", msg::IMPORT_NO_MEMORY});
  return false;
}

bool CsvImport::State::finish(ImportOutcome& out) {
  State& s = *this;
  s.reader.finish();
  out = ImportOutcome{};
  return std::visit(
      [&](auto& p) {
        if (s.reader.refusal() != nullptr) s.problems.add({1, "", s.reader.refusal()});
        else if (!p.header_seen) s.problems.add({1, "", msg::IMPORT_NO_HEADER});
        if (p.added() > 0) {
          p.table.kept_id = kept_after_edit(p.table);
          std::vector<Problem> after = check_shop(s.shop);
          ProblemSplit split;
          if (!after.empty()) split = split_problems(p.problems_without_rows(s.shop), after);
          out.staying = std::move(split.staying);
          // The rows' own problems come by line first; those the rule book
          // finds follow them in the same order.
          Listed brought;
          p.brought(split.brought, s.shop, s.folder, brought);
          std::vector<FormProblem> all = std::move(s.problems.kept);
          all.insert(all.end(), brought.kept.begin(), brought.kept.end());
          std::stable_sort(all.begin(), all.end(), [](const FormProblem& a, const FormProblem& b) {
            return (a.line == 0 ? INT64_MAX : a.line) < (b.line == 0 ? INT64_MAX : b.line);
          });
          out.unlisted_problems = s.problems.more + brought.more;
          if (all.size() > MAX_LISTED) {
            out.unlisted_problems += all.size() - MAX_LISTED;
            all.resize(MAX_LISTED);
          }
          out.problems = std::move(all);
        } else {
          out.problems = std::move(s.problems.kept);
          out.unlisted_problems = s.problems.more;
        }
        if (!out.taken()) {
          p.undo();
          return false;
        }
        out.added = p.added();
        if (out.added > 0) {
          out.first_id = p.table.items[p.old_count].id;
          out.last_id = p.table.items.back().id;
          out.kept_id_changed = p.table.kept_id != p.old_kept_id;
        }
        Listed notes;
        p.note_texts(notes);
        out.notes = std::move(notes.kept);
        out.unlisted_notes = notes.more;
        return true;
      },
      s.part);
}

bool import_csv_text(std::string_view text, ShopTables& shop, TableId table,
                     std::optional<CsvDialect> dialect, ImportOutcome& outcome) {
  CsvImport import(shop, table, dialect, "db", text.size());
  import.feed(text);
  return import.finish(outcome);
}
