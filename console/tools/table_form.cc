/*
 * Turns shop tables into editable text and reads that text back as a set of changes. Writing
 * escapes each record in code page 866, converts it in batches and hands it to a sink. Reading
 * goes the other way: read_form cuts the input into lines, FormReader::line matches each one
 * against the expected headers or parses it as a record, and the FormPart of the current table
 * takes the record. Problems pile up until finish, which either reports them all or settles the
 * parts. Only after a finish that took the form do apply and undo have an effect, and the queries
 * about changes mean something.
 */
#include "console/tools/table_form.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "console/tools/form_part.h"
#include "console/messages.h"
#include "storage/russian.h"
#include "storage/messages.h"
#include "storage/rules/rule_book.h"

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

// The empty ShopTables is there only so that with_table can pick the record type of `id`. The same
// line is written before a part and later compared whole by FormReader::line, so the writer and
// the reader cannot drift apart.
std::string header_of(TableId id) {
  ShopTables none;
  return with_table(none, id, [](const auto& t) { return header_line<record_of<decltype(t)>>(); });
}

// Which code page 866 bytes the console's codeset shows as themselves.
struct Showable {
  // Indexed by the unsigned value of the byte; append_escaped looks up each byte here instead of
  // converting it again for every record.
  bool byte[256] = {};
  explicit Showable(const Encoding& encoding) {
    for (int b = 0; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      // A result of "?" is taken as the sign of a byte that cannot be shown, so the question mark
      // itself, which converts to just that, has to be let through by name.
      byte[b] = ch == '?' || to_console(encoding, std::string_view(&ch, 1)) != "?";
    }
  }
};

const char HEX[] = "0123456789ABCDEF";

// A stored text as the form shows it, still in code page 866: tab and
// backslash escaped, and every byte the console cannot show or that is a
// control byte written as \xHH, so that the line converts without loss.
void append_escaped(std::string& out, const char* text, const Showable& shows) {
  // Stops at the terminator or after MAX_TEXT bytes, whichever comes first, so a field without a
  // terminator is not read past its end.
  for (const char* p = text; *p != '\0' && p - text < MAX_TEXT; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (*p == '\t') {
      out += "\\t";
    } else if (*p == '\\') {
      out += "\\\\";
    } else if (is_control_byte(*p) || !shows.byte[b]) {
      out += "\\x";
      // The index is taken from the unsigned byte, as a char above 0x7F may be negative. For 0x1B
      // the high half is 1 and the low half 11, which gives \x1B.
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
  // A flag is needed because `out` already holds earlier lines, and a first field may be an empty
  // text, so neither can tell whether a tab is due.
  bool first = true;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (!first) out += '\t';
    first = false;
    if (f.kind == FieldKind::INTEGER) out += std::to_string(r.*(f.integer));
    else append_escaped(out, r.*(f.text), shows);
  }
}

// Empty fields are kept, so that a line with n tabs gives n + 1 fields: "1", tab, tab, "3" gives
// "1", "" and "3", and an empty line gives one empty field. The views point into `line` and last
// no longer than its text.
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

// Separates two refusals: text that is no number at all, and a number that does not fit. Only
// spaces are trimmed around it.
const char* read_form_integer(std::string_view text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus, so a leading plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return storage_msg::NOT_AN_INTEGER;
  size_t digits_from = text.front() == '-' ? 1 : 0;
  if (digits_from == text.size()) return storage_msg::NOT_AN_INTEGER;
  for (size_t i = digits_from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return storage_msg::NOT_AN_INTEGER;
  // Only digits after an optional minus are left by now, so a failure here means the value does
  // not fit: 2147483647 is taken, 2147483648 is out of range. `value` is not changed then.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return storage_msg::OUT_OF_RANGE;
  return nullptr;
}

namespace {

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit. Small letters are read too,
// though the form is written with capitals.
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
    // A backslash at the very end has nothing to escape; the test also keeps the next read inside
    // the text.
    if (i + 1 == converted.size()) return msg::FORM_BAD_ESCAPE;
    char next = converted[++i];
    if (next == 't') {
      stored += '\t';
    } else if (next == '\\') {
      stored += '\\';
    } else if (next == 'x' && i + 2 < converted.size() && hex_digit(converted[i + 1]) >= 0 &&
               hex_digit(converted[i + 2]) >= 0) {
      // `i` stands on the x here. For \x41 the digits give 4 * 16 + 1 = 65; the step of 2 leaves
      // `i` on the last digit, and the loop's own step moves past it.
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
  // The length is judged after the escapes are undone, so \x41 counts as one byte and not as four.
  if (stored.size() > static_cast<size_t>(MAX_TEXT)) return storage_msg::text_too_long();
  std::memcpy(field, stored.data(), stored.size());
  // Whatever `field` held after the terminator stays there, so stored texts must be compared only
  // up to it, as same_record does.
  field[stored.size()] = '\0';
  return nullptr;
}

}  // namespace

// A rule without words of its own here gives an empty text, not nullptr, so a caller cannot use
// the result to tell whether a rule was broken.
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
  // With the wrong number of fields it is unknown which value belongs to which column, so the line
  // gets one problem as a whole and no field is judged.
  if (values.size() != N) {
    problems.push_back({number, "",
                        fill(msg::FORM_FIELD_COUNT, {std::to_string(values.size()), std::to_string(N)})});
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < N; ++i) {
    const Field<Record>& f = FIELDS<Record>[i];
    const char* reason = f.kind == FieldKind::INTEGER
                             ? read_form_integer(values[i], record.*(f.integer))
                             : read_text(values[i], encoding, record.*(f.text));
    // The loop goes on after a bad field, so that the operator sees every faulty field of the line
    // at once. The record is fit for use only when the result is true.
    if (reason != nullptr) {
      problems.push_back({number, f.name, reason});
      ok = false;
    }
  }
  return ok;
}

}  // namespace

// The parts, under the names of the tables they stand for.
struct FormReader::Parts {
  Encoding encoding;
  std::vector<TableId> ids;
  // Runs parallel to `ids`: headers[k] is the line that opens the part of table ids[k].
  std::vector<std::string> headers;
  // with_table picks a part out of this struct just as it picks a table out of ShopTables, so
  // these members must keep the names it uses.
  FormPart<Aquarium> aquariums;
  FormPart<Feed> feeds;
  FormPart<Fish> fishes;
  FormPart<Specimen> specimens;
  FormPart<Client> clients;
  FormPart<Order> orders;
  // Moves only forward, as the parts must come in the order of `ids`.
  size_t current = 0;   // the part being read, once a line has come
  int64_t number = 0;   // lines so far
  bool finished = false;  // every line taken
  std::vector<FormProblem> problems;

  void missing_header(size_t part, int64_t at) {
    problems.push_back({std::max<int64_t>(at, 1), "",
                        fill(msg::FORM_HEADER_MISSING, {table_base(ids[part])})});
  }
};

// `ids` must name at least one table, since the first line of the form is compared with
// headers[0].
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
  // An editor may save lines ending in CR LF; read_form cuts at the LF, and the CR left over would
  // spoil both the header comparison and the last field.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (number == 1) {
    // Reading goes on in part 0 after a changed header, so that the faults of the lines below are
    // reported in the same run.
    if (text != p.headers[0]) p.problems.push_back({1, "", msg::FORM_HEADER_CHANGED});
    return;
  }
  // Looks for the header of a later part before a repeated one. If part 0 is being read and the
  // header of part 2 comes, part 1 is reported missing at this line and reading continues in part
  // 2.
  for (size_t k = p.current + 1; k < p.ids.size(); ++k) {
    if (text != p.headers[k]) continue;
    for (size_t j = p.current + 1; j < k; ++j) p.missing_header(j, number);
    p.current = k;
    return;
  }
  for (size_t k = 0; k <= p.current; ++k)
    if (text == p.headers[k]) {
      p.problems.push_back({number, "", msg::FORM_HEADER_AGAIN});
      return;
    }
  // An empty line is skipped but has been counted, so the numbers in messages still agree with the
  // editor's.
  if (text.empty()) return;
  with_table(p, p.ids[p.current], [&](auto& part) {
    record_of<decltype(*part.shown)> record;
    // A record with a bad field never reaches the part. One that was read whole may still be
    // refused by take, which is handed the same list of problems.
    if (read_record(text, number, p.encoding, record, p.problems))
      part.take(record, number, p.problems);
  });
}

void FormReader::too_long_line() {
  Parts& p = *parts_;
  // The line is counted though its text is gone; otherwise every later problem would name the
  // wrong line.
  ++p.number;
  p.problems.push_back({p.number, "",
                        fill(msg::FORM_LINE_TOO_LONG, {std::to_string(MAX_FORM_LINE)})});
}

bool FormReader::finish(std::vector<FormProblem>& problems) {
  Parts& p = *parts_;
  // A form without a single line gets this one problem; the parts after the first are not listed
  // as missing too.
  if (p.number == 0) p.problems.push_back({1, "", msg::FORM_HEADER_CHANGED});
  else
    for (size_t j = p.current + 1; j < p.ids.size(); ++j) p.missing_header(j, p.number);
  // The sort is stable, so problems of one line stay in the order they were found, its fields from
  // left to right.
  std::stable_sort(p.problems.begin(), p.problems.end(),
                   [](const FormProblem& a, const FormProblem& b) { return a.line < b.line; });
  problems = p.problems;
  if (!problems.empty()) return false;
  // Parts are settled only once the whole form is free of problems, and `finished` is set after
  // that; apply and undo do nothing until it is.
  for (TableId id : p.ids) with_table(p, id, [&](auto& part) { part.settle(); });
  p.finished = true;
  return true;
}

// When the form is refused, `edited` is left as it was.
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
  // A table the form does not hold counts as not changed; in_form is tested first, so its part is
  // not asked.
  return with_table(*parts_, table,
                    [&](const auto& part) { return part.in_form && part.changes_table(); });
}

FormChanges FormReader::counts(TableId table) const {
  return with_table(*parts_, table, [&](const auto& part) { return part.counts; });
}

std::vector<HistoryLine> FormReader::history_lines() const {
  std::vector<HistoryLine> lines;
  for (TableId id : parts_->ids)
    with_table(*parts_, id, [&](const auto& part) {
      if (part.in_form) part.history(lines);
    });
  return lines;
}

void FormReader::effect(FormEffect& out) const {
  out = FormEffect{};
  for (TableId id : parts_->ids)
    with_table(*parts_, id, [&](const auto& part) {
      using Record = record_of<decltype(*part.shown)>;
      // The arrays of FormEffect are indexed by the value of the TableId, not by the table's place
      // in the form. For a table outside the form they keep their empty and zero values.
      const auto t = static_cast<size_t>(id);
      part.effect(table_in<Record>(out.before), table_in<Record>(out.after), out.given[t],
                  out.reordered_from[t]);
    });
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

// When the reader fails, the lines before the failure have already gone to `form`, so the caller
// must look at the result before it finishes the form.
bool read_form(const std::function<long(char* into, size_t room)>& read, FormReader& form) {
  // The window: 64 KiB of the file at a time, and the line being gathered,
  // at most MAX_FORM_LINE bytes (a longer one is counted, not kept). A form
  // of any size passes through that much; what stays is what FormReader
  // keeps of it.
  std::vector<char> buffer(64 * 1024);
  std::string line;
  // Stays set across pieces until the line's end is found, so that the rest of an overlong line is
  // passed over and the line is reported once.
  bool too_long = false;
  for (;;) {
    long n = read(buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    std::string_view piece(buffer.data(), static_cast<size_t>(n));
    while (!piece.empty()) {
      size_t eol = piece.find('\n');
      std::string_view part = piece.substr(0, eol);
      // Tested before appending, so `line` never grows past the limit. With 4000 bytes gathered,
      // 96 more are kept and 97 more make the line too long; a CR at the end counts as well.
      if (!too_long && line.size() + part.size() > MAX_FORM_LINE) {
        too_long = true;
        line.clear();
      }
      if (!too_long) line.append(part);
      // No line end in the rest of this piece: what was gathered waits in `line` for the next
      // read.
      if (eol == std::string_view::npos) break;
      if (too_long) form.too_long_line();
      else form.line(line);
      line.clear();
      too_long = false;
      piece.remove_prefix(eol + 1);
    }
  }
  // A last line without a line end still counts. Text that ends with one leaves `line` empty, and
  // no extra line is handed on.
  if (too_long) form.too_long_line();
  else if (!line.empty()) form.line(line);
  return true;
}

bool write_form(const ShopTables& tables, const std::vector<TableId>& ids,
                const Encoding& encoding, const std::function<bool(std::string_view)>& sink) {
  const Showable shows(encoding);
  std::string cp866_text;
  // Called after whole lines only, it gathers about 64 KiB before converting, so the sink is not
  // called for every record. With `all` set it hands over whatever is left, even nothing.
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
        // Ends the walk through this table; the result is checked again below, so no further table
        // is written after a refusal.
        if (!hand_over(false)) return false;
      }
      return true;
    });
    if (!written) return false;
  }
  return hand_over(true);
}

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
  // This one copy is both what the reader compares with and what finish edits in place, so `shown`
  // stays untouched, and `table` is replaced only on success.
  table_in<Record>(tables) = shown;
  FormReader form(tables, {table_id_of<Record>()}, encoding);
  size_t at = 0;
  read_form(
      [&](char* into, size_t room) {
        // Gives 0 once the text is used up, which read_form takes as the end. A text of 100000
        // bytes comes as 65536, then 34464, then 0.
        size_t n = std::min(room, text.size() - at);
        std::memcpy(into, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      form);
  if (!form.finish(tables, problems)) return false;
  table = std::move(table_in<Record>(tables));
  return true;
}

template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, int32_t last_id,
                Table<Record>& table, std::vector<FormProblem>& problems) {
  Table<Record> none;
  none.last_id = last_id;
  return parse_form(text, encoding, none, table, problems);
}

// Texts are compared with strncmp because bytes after the terminator may differ between equal
// records.
template <typename Record>
bool same_record(const Record& a, const Record& b) {
  for (const Field<Record>& f : FIELDS<Record>) {
    if (f.kind == FieldKind::INTEGER ? a.*(f.integer) != b.*(f.integer)
                                     : std::strncmp(a.*(f.text), b.*(f.text), NAME_SIZE) != 0)
      return false;
  }
  return true;
}

std::string describe(const FormProblem& p) {
  if (p.line <= 0) return p.reason;
  const std::string line = std::to_string(p.line);
  return p.field.empty() ? fill(msg::FORM_FAULT, {line, p.reason})
                         : fill(msg::FORM_FAULT_IN_FIELD, {line, p.field, p.reason});
}

// The templates are defined in this source file, so other files can link only against the record
// types instantiated here. A new record type needs its line below.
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
