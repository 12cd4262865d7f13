#include "console/listings.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "console/messages.h"

namespace {

// Builds one row in code page 866, numbers and stored texts joined by tabs,
// straight into the console's output buffer.
struct Row {
  Console& console;
  bool first = true;
  explicit Row(Console& c) : console(c) {}
  Row& num(int32_t value) {
    sep();
    char buf[16];
    console.out_buffer.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    return *this;
  }
  Row& str(const char* field) {
    sep();
    write_stored_text(console, field);
    return *this;
  }
  void sep() {
    if (!first) console.out_buffer.push_back('\t');
    first = false;
  }
  void end() { write_text(console, "\n"); }
};

template <typename Record>
void print_record(Console& c, const Record& r) {
  Row row(c);
  visit_fields<Record>([&](auto i) {
    constexpr Field<Record> field = FIELDS<Record>[i];
    if constexpr (field.kind == FieldKind::INTEGER)
      row.num(r.*field.integer);
    else
      row.str(r.*field.text);
    return true;
  });
  row.end();
}

// The header's last line names the columns: the record's fields, tab-separated.
template <typename Record>
constexpr bool names_the_fields(std::string_view header) {
  std::string_view columns = header.substr(header.rfind('\n', header.size() - 2) + 1);
  for (size_t i = 0; i < FIELD_COUNT<Record>; ++i) {
    std::string_view name = FIELDS<Record>[i].name;
    if (columns.substr(0, name.size()) != name) return false;
    columns.remove_prefix(name.size());
    if (columns.empty() || columns[0] != (i + 1 < FIELD_COUNT<Record> ? '\t' : '\n')) return false;
    columns.remove_prefix(1);
  }
  return columns.empty();
}
static_assert(names_the_fields<Aquarium>(msg::AQUARIUM_HEADER));
static_assert(names_the_fields<Feed>(msg::FEED_HEADER));
static_assert(names_the_fields<Fish>(msg::FISH_HEADER));
static_assert(names_the_fields<Specimen>(msg::SPECIMEN_HEADER));
static_assert(names_the_fields<Client>(msg::CLIENT_HEADER));
static_assert(names_the_fields<Order>(msg::ORDER_HEADER));

// Rows written straight in the console's encoding, for a console whose
// ByteForm says how it shows each byte: one pass over each text instead of
// four (its length, its copy, its control bytes, its conversion), which is
// most of the time of a pick list of a hundred thousand species. The bytes
// are those print_record gives.
template <typename Record>
void print_by_byte(Console& c, const Table<Record>& table, const ByteForm& form) {
  // The longest row: every field a text of MAX_TEXT bytes of 4 each, or a
  // number of 11 characters, and the tab or line feed after it.
  constexpr size_t LONGEST_ROW = FIELD_COUNT<Record> * (MAX_TEXT * 4 + 12);
  char buffer[1 << 15];
  static_assert(sizeof buffer > 2 * LONGEST_ROW);
  char* p = buffer;
  for (const Record& r : table.items) {
    visit_fields<Record>([&](auto i) {
      constexpr Field<Record> field = FIELDS<Record>[i];
      if constexpr (field.kind == FieldKind::INTEGER) {
        p = std::to_chars(p, p + 11, r.*field.integer).ptr;
      } else {
        const char* text = r.*field.text;
        for (size_t k = 0; k < static_cast<size_t>(MAX_TEXT) && text[k] != '\0'; ++k) {
          const auto b = static_cast<unsigned char>(text[k]);
          if (is_control_byte(text[k])) {
            *p++ = '?';
          } else if (b < 0x80) {
            *p++ = text[k];
          } else {
            std::memcpy(p, form.text[b], 4);
            p += form.length[b];
          }
        }
      }
      *p++ = i + 1 < FIELD_COUNT<Record> ? '\t' : '\n';
      return true;
    });
    if (static_cast<size_t>(buffer + sizeof buffer - p) < LONGEST_ROW) {
      write_console_text(c, std::string_view(buffer, static_cast<size_t>(p - buffer)));
      p = buffer;
    }
  }
  write_console_text(c, std::string_view(buffer, static_cast<size_t>(p - buffer)));
}

template <typename Record>
void print_any(Console& c, const Table<Record>& table, const char* header) {
  say(c, header);
  if (const ByteForm* form = byte_form(c.encoding)) {
    print_by_byte(c, table, *form);
    return;
  }
  for (const Record& r : table.items) print_record(c, r);
}

}  // namespace

void print_row(Console& c, const Specimen& r) { print_record(c, r); }

void print_table(Console& c, const Table<Aquarium>& t) { print_any(c, t, msg::AQUARIUM_HEADER); }
void print_table(Console& c, const Table<Feed>& t) { print_any(c, t, msg::FEED_HEADER); }
void print_table(Console& c, const Table<Fish>& t) { print_any(c, t, msg::FISH_HEADER); }
void print_table(Console& c, const Table<Specimen>& t) { print_any(c, t, msg::SPECIMEN_HEADER); }
void print_table(Console& c, const Table<Client>& t) { print_any(c, t, msg::CLIENT_HEADER); }
void print_table(Console& c, const Table<Order>& t) { print_any(c, t, msg::ORDER_HEADER); }
