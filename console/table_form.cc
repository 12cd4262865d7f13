#include "console/table_form.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

namespace {

const char* const HEADER_CHANGED =
    "первая строка должна остаться строкой названий столбцов без изменений";
const char* const NOT_AN_INTEGER = "ожидалось целое число";
const char* const OUT_OF_RANGE = "число выходит за пределы 32-битного целого";
const char* const UNSTORABLE = "текст содержит символы, которые нельзя сохранить";
const char* const CONTROL = "текст содержит управляющий символ";
const char* const TOO_LONG = "текст длиннее 99 символов";
const char* const BAD_ESCAPE =
    "после обратной косой черты допустимы только t (табуляция) и \\ (сама черта)";
const char* const NO_ID_LEFT = "запись без номера, а номера записей исчерпаны";

template <typename Record>
std::string header_line() {
  std::string line;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (!line.empty()) line += '\t';
    line += f.name;
  }
  return line;
}

// A stored text as the form shows it: tab and backslash escaped.
std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0' && p - text < MAX_TEXT; ++p) {
    if (*p == '\t') out += "\\t";
    else if (*p == '\\') out += "\\\\";
    else out += *p;
  }
  return out;
}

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

// An integer as the table files take it: optionally signed decimal, within
// 32 bits; blanks around it are allowed.
const char* read_integer(std::string_view text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return NOT_AN_INTEGER;
  size_t digits_from = text.front() == '-' ? 1 : 0;
  if (digits_from == text.size()) return NOT_AN_INTEGER;
  for (size_t i = digits_from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return NOT_AN_INTEGER;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return OUT_OF_RANGE;
  return nullptr;
}

// A text field of the form into its stored code page 866 bytes.
const char* read_text(std::string_view text, const Encoding& encoding, char (&field)[NAME_SIZE]) {
  std::string unescaped;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      unescaped += text[i];
      continue;
    }
    if (i + 1 == text.size()) return BAD_ESCAPE;
    char next = text[++i];
    if (next == 't') unescaped += '\t';
    else if (next == '\\') unescaped += '\\';
    else return BAD_ESCAPE;
  }
  std::string stored;
  if (!from_console(encoding, unescaped, stored)) return UNSTORABLE;
  for (char c : stored) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t') || b == 0x7f) return CONTROL;
  }
  if (stored.size() > static_cast<size_t>(MAX_TEXT)) return TOO_LONG;
  std::memcpy(field, stored.data(), stored.size());
  field[stored.size()] = '\0';
  return nullptr;
}

template <typename Record>
bool read_line(std::string_view line, int number, const Encoding& encoding, Record& record,
               std::vector<FormProblem>& problems) {
  std::vector<std::string_view> values = split_tabs(line);
  constexpr size_t N = FIELD_COUNT<Record>;
  if (values.size() != N) {
    problems.push_back({number, "",
                        "полей " + std::to_string(values.size()) + ", а должно быть " +
                            std::to_string(N) + " (поля разделяются табуляцией)"});
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < N; ++i) {
    const Field<Record>& f = FIELDS<Record>[i];
    const char* reason = f.kind == FieldKind::INTEGER
                             ? read_integer(values[i], record.*(f.integer))
                             : read_text(values[i], encoding, record.*(f.text));
    if (reason != nullptr) {
      problems.push_back({number, f.name, reason});
      ok = false;
    }
  }
  return ok;
}

// One record's line of the form, in code page 866, without its line end.
template <typename Record>
std::string record_line(const Record& r) {
  std::string line;
  bool first = true;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (!first) line += '\t';
    first = false;
    if (f.kind == FieldKind::INTEGER) line += std::to_string(r.*(f.integer));
    else line += escaped(r.*(f.text));
  }
  return line;
}

}  // namespace

template <typename Record>
std::string format_form(const Table<Record>& table, const Encoding& encoding) {
  std::string cp866_text = header_line<Record>() + "\n";
  for (const Record& r : table.items) cp866_text += record_line(r) + '\n';
  return to_console(encoding, cp866_text);
}

template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, int32_t last_id,
                Table<Record>& table, std::vector<FormProblem>& problems) {
  Table<Record> none;
  none.last_id = last_id;
  return parse_form(text, encoding, none, table, problems);
}

template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, const Table<Record>& shown,
                Table<Record>& table, std::vector<FormProblem>& problems) {
  problems.clear();
  // Each line as the form showed it, to the records it came from in table
  // order. Records whose texts differ only in what the codeset cannot show
  // share a line: its first occurrence gives back the first of them, and so
  // on; a line copied more often than it was shown is read as it stands,
  // unless all its records are alike.
  struct Shown {
    std::vector<const Record*> records;
    size_t given = 0;
    bool alike = true;
  };
  std::unordered_map<std::string, Shown> untouched;
  for (const Record& r : shown.items) {
    Shown& s = untouched[to_console(encoding, record_line(r))];
    if (!s.records.empty() && !same_record(*s.records.front(), r)) s.alike = false;
    s.records.push_back(&r);
  }
  Table<Record> read;
  read.last_id = shown.last_id;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    std::string_view line =
        text.substr(start, eol == std::string_view::npos ? text.size() - start : eol - start);
    start = eol == std::string_view::npos ? text.size() : eol + 1;
    ++number;
    // A text that ends in a CR (from an older file) shows it at its line's
    // end, where an editor's CR LF would put one too.
    const std::string_view raw = line;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1) {
      if (line != header_line<Record>()) problems.push_back({1, "", HEADER_CHANGED});
      continue;
    }
    if (line.empty()) continue;
    auto same = untouched.find(std::string(raw));
    if (same == untouched.end()) same = untouched.find(std::string(line));
    if (same != untouched.end()) {
      Shown& s = same->second;
      if (s.given < s.records.size()) {
        read.add(*s.records[s.given++]);
        continue;
      }
      if (s.alike) {
        read.add(*s.records.front());
        continue;
      }
    }
    Record record;
    if (!read_line(line, number, encoding, record, problems)) continue;
    if (record.id == 0 && !read.can_issue_id()) {
      problems.push_back({number, "id", NO_ID_LEFT});
      continue;
    }
    read.add(record);
  }
  if (number == 0) problems.push_back({1, "", HEADER_CHANGED});
  if (!problems.empty()) return false;
  table = std::move(read);
  return true;
}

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
  std::string text = "Строка " + std::to_string(p.line);
  if (!p.field.empty()) text += ", поле " + p.field;
  return text + ": " + p.reason;
}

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
