#include "storage/table_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// ---- writing ----

void put_int(std::string& out, int32_t value) {
  char buf[16];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
  out.push_back('\n');
}

void put_text(std::string& out, const char* text) {
  out.append(text, strnlen(text, NAME_SIZE - 1));
  out.push_back('\n');
}

void put_record(std::string& out, const Aquarium& r) {
  put_int(out, r.id);
  put_text(out, r.name);
  put_int(out, r.type);
}
void put_record(std::string& out, const Feed& r) {
  put_int(out, r.id);
  put_text(out, r.name);
}
void put_record(std::string& out, const Fish& r) {
  put_int(out, r.id);
  put_text(out, r.name);
  put_int(out, r.feed_id);
  put_int(out, r.type);
}
void put_record(std::string& out, const Specimen& r) {
  put_int(out, r.id);
  put_int(out, r.fish_id);
  put_int(out, r.aquarium_id);
  put_int(out, r.weigth);
  put_int(out, r.length);
  put_int(out, r.is_sold);
}
void put_record(std::string& out, const Client& r) {
  put_int(out, r.id);
  put_text(out, r.fio);
}
void put_record(std::string& out, const Order& r) {
  put_int(out, r.id);
  put_int(out, r.fish_id);
  put_int(out, r.client_id);
  put_int(out, r.is_exicuted);
}

// A generous guess of the file size, so that formatting appends without regrowing.
template <typename Record>
size_t size_hint(const Table<Record>& table) {
  size_t per_record = sizeof(Record) < 32 ? 48 : 64;
  return 16 + table.items.size() * per_record;
}

template <typename Record>
std::string format_any(const Table<Record>& table) {
  std::string out;
  out.reserve(size_hint(table));
  put_int(out, table.count());
  for (const Record& r : table.items) put_record(out, r);
  return out;
}

// ---- reading ----

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the text, keeping the line number for messages.
struct Reader {
  std::string_view text;
  size_t pos = 0;
  int line = 1;
  ParseError* error = nullptr;

  bool at_end() const { return pos >= text.size(); }

  bool fail(int at_line, std::string reason) {
    error->line = at_line;
    error->reason = std::move(reason);
    return false;
  }

  void skip_space() {
    while (pos < text.size() && is_space(text[pos])) {
      if (text[pos] == '\n') ++line;
      ++pos;
    }
  }

  // Optionally signed decimal integer of 32 bits, after blanks and line ends.
  bool int_field(int32_t& value) {
    skip_space();
    if (at_end()) return fail(line, "файл обрывается: записей меньше, чем указано в первой строке");
    size_t start = pos;
    if (text[pos] == '+' || text[pos] == '-') ++pos;
    size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits || (pos < text.size() && !is_space(text[pos]))) {
      pos = start;
      return fail(line, "ожидалось целое число");
    }
    // from_chars takes a minus sign but not a plus sign.
    const char* first = text.data() + (text[start] == '+' ? start + 1 : start);
    auto [end, ec] = std::from_chars(first, text.data() + pos, value);
    if (ec != std::errc() || end != text.data() + pos)
      return fail(line, "число выходит за пределы 32-битного целого");
    return true;
  }

  // After the id: the rest of the id's line is skipped, the next line is the text.
  bool text_field(char (&field)[NAME_SIZE]) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos)
      return fail(line, "файл обрывается: нет строки с текстом записи");
    pos = eol + 1;
    ++line;
    if (at_end()) return fail(line, "файл обрывается: нет строки с текстом записи");
    eol = text.find('\n', pos);
    size_t end = eol == std::string_view::npos ? text.size() : eol;
    size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    // Carriage returns before the line end belong to the line end: the writer
    // cannot put a trailing CR back, so keeping one would change the text on
    // the next save and load.
    while (end > pos && text[end - 1] == '\r') --end;
    std::string_view value = text.substr(pos, end - pos);
    if (value.size() > static_cast<size_t>(MAX_TEXT))
      return fail(line, "текст длиннее 99 символов");
    if (value.find('\0') != std::string_view::npos)
      return fail(line, "текст содержит нулевой байт");
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    pos = next;
    if (eol != std::string_view::npos) ++line;
    return true;
  }
};

bool read_record(Reader& in, Aquarium& r) {
  return in.int_field(r.id) && in.text_field(r.name) && in.int_field(r.type);
}
bool read_record(Reader& in, Feed& r) { return in.int_field(r.id) && in.text_field(r.name); }
bool read_record(Reader& in, Fish& r) {
  return in.int_field(r.id) && in.text_field(r.name) && in.int_field(r.feed_id) &&
         in.int_field(r.type);
}
bool read_record(Reader& in, Specimen& r) {
  return in.int_field(r.id) && in.int_field(r.fish_id) && in.int_field(r.aquarium_id) &&
         in.int_field(r.weigth) && in.int_field(r.length) && in.int_field(r.is_sold);
}
bool read_record(Reader& in, Client& r) { return in.int_field(r.id) && in.text_field(r.fio); }
bool read_record(Reader& in, Order& r) {
  return in.int_field(r.id) && in.int_field(r.fish_id) && in.int_field(r.client_id) &&
         in.int_field(r.is_exicuted);
}

template <typename Record>
constexpr size_t lines_per_record() {
  if constexpr (std::is_same_v<Record, Specimen>) return 6;
  else if constexpr (std::is_same_v<Record, Fish> || std::is_same_v<Record, Order>) return 4;
  else if constexpr (std::is_same_v<Record, Aquarium>) return 3;
  else return 2;
}

template <typename Record>
bool parse_any(std::string_view text, Table<Record>& table, ParseError& error) {
  Reader in{text, 0, 1, &error};
  if (text.empty()) return in.fail(1, "файл пуст");
  int32_t count = 0;
  int count_line = 1;
  in.skip_space();
  count_line = in.line;
  if (!in.int_field(count) || count < 0)
    return in.fail(count_line, "первая строка должна содержать число записей (целое, не меньше 0)");

  Table<Record> loaded;
  // Every record takes at least one byte a line, so a count larger than the
  // text allows cannot make us reserve more than the text justifies.
  loaded.items.reserve(std::min<size_t>(count, text.size() / lines_per_record<Record>() + 1));
  for (int32_t i = 0; i < count; ++i) {
    Record record;
    in.skip_space();
    int record_line = in.line;
    if (!read_record(in, record)) return false;
    if (record.id == 0 && !loaded.can_issue_id())
      return in.fail(record_line, "запись без номера, а номера записей исчерпаны");
    loaded.add(record);
  }
  in.skip_space();
  if (!in.at_end()) return in.fail(in.line, "лишние данные после последней записи");
  table = std::move(loaded);
  return true;
}

}  // namespace

std::string format_table(const Table<Aquarium>& t) { return format_any(t); }
std::string format_table(const Table<Feed>& t) { return format_any(t); }
std::string format_table(const Table<Fish>& t) { return format_any(t); }
std::string format_table(const Table<Specimen>& t) { return format_any(t); }
std::string format_table(const Table<Client>& t) { return format_any(t); }
std::string format_table(const Table<Order>& t) { return format_any(t); }

bool parse_table(std::string_view s, Table<Aquarium>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Feed>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Fish>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Specimen>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Client>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Order>& t, ParseError& e) { return parse_any(s, t, e); }
