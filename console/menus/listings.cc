#include "console/menus/listings.h"

#include <sys/ioctl.h>

#include <charconv>
#include <string>
#include <cstring>
#include <string_view>

#include "console/messages.h"

namespace {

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

// How a listing writes each stored byte: in the console's encoding when the
// console shows every byte the same way wherever it stands (UTF-8), else in
// code page 866 for iconv to convert with the rest of the output; a control
// byte as '?' either way, so that no stored text can send a sequence to the
// terminal.
struct ListingForm {
  ByteForm bytes;
  bool in_console_encoding = false;
};

ListingForm listing_form(const Encoding& encoding) {
  ListingForm form;
  if (const ByteForm* console = byte_form(encoding)) {
    form.bytes = *console;
    form.in_console_encoding = true;
  } else {
    for (int b = 0; b < 256; ++b) {
      form.bytes.length[b] = 1;
      form.bytes.text[b][0] = static_cast<char>(b);
    }
  }
  for (int b = 0; b < 256; ++b)
    if (is_control_byte(static_cast<char>(b))) {
      form.bytes.length[b] = 1;
      form.bytes.text[b][0] = '?';
    }
  return form;
}

// The longest row of a record: every field a text of MAX_TEXT bytes of 4
// each, or a number of 11 characters, and the tab or line feed after it.
template <typename Record>
constexpr size_t LONGEST_ROW = FIELD_COUNT<Record> * (MAX_TEXT * 4 + 12);

// One row, numbers and stored texts joined by tabs, at `p`; gives its end.
template <typename Record>
char* put_row(char* p, const Record& r, const ByteForm& form) {
  visit_fields<Record>([&](auto i) {
    constexpr Field<Record> field = FIELDS<Record>[i];
    if constexpr (field.kind == FieldKind::INTEGER) {
      p = std::to_chars(p, p + 11, r.*field.integer).ptr;
    } else {
      const char* text = r.*field.text;
      for (size_t k = 0; k < static_cast<size_t>(MAX_TEXT) && text[k] != '\0'; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        std::memcpy(p, form.text[b], 4);
        p += form.length[b];
      }
    }
    *p++ = i + 1 < FIELD_COUNT<Record> ? '\t' : '\n';
    return true;
  });
  return p;
}

void queue_rows(Console& c, const ListingForm& form, std::string_view rows) {
  if (form.in_console_encoding)
    write_console_text(c, rows);
  else
    write_text(c, rows);
}

// The records' rows, written into a buffer of their own and queued a
// buffer at a time: one pass over each text, which is most of the time of a
// pick list of a hundred thousand species.
template <typename Record>
void print_rows(Console& c, const Record* r, const Record* end) {
  const ListingForm form = listing_form(c.encoding);
  char buffer[1 << 15];
  static_assert(sizeof buffer > 2 * LONGEST_ROW<Record>);
  char* p = buffer;
  for (; r != end; ++r) {
    p = put_row(p, *r, form.bytes);
    if (static_cast<size_t>(buffer + sizeof buffer - p) < LONGEST_ROW<Record>) {
      queue_rows(c, form, std::string_view(buffer, static_cast<size_t>(p - buffer)));
      p = buffer;
    }
  }
  queue_rows(c, form, std::string_view(buffer, static_cast<size_t>(p - buffer)));
}

template <typename Record>
void print_any(Console& c, const Table<Record>& table, const char* header) {
  say(c, header);
  print_rows(c, table.items.data(), table.items.data() + table.items.size());
}

// The terminal's height in lines, 0 if it does not say.
size_t screen_lines(const Console& c) {
  struct winsize size {};
  if (c.out_fd < 0 || ioctl(c.out_fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

const char* header_of(TableId id) {
  switch (id) {
    case TableId::AQUARIUMS: return msg::AQUARIUM_HEADER;
    case TableId::FEEDS: return msg::FEED_HEADER;
    case TableId::FISHES: return msg::FISH_HEADER;
    case TableId::SPECIMENS: return msg::SPECIMEN_HEADER;
    case TableId::CLIENTS: return msg::CLIENT_HEADER;
    case TableId::ORDERS: break;
  }
  return msg::ORDER_HEADER;
}

template <typename Record>
void print_pick(Console& c, const Table<Record>& table, const char* header) {
  const size_t rows = table.items.size();
  const size_t shown = pick_rows_shown(c, table_id_of<Record>(), rows);
  if (shown == rows) {
    print_any(c, table, header);
    return;
  }
  say(c, header);
  say_filled(c, msg::PICK_LIST_CUT, {std::to_string(rows - shown)});
  const Record* end = table.items.data() + rows;
  print_rows(c, end - shown, end);
}

}  // namespace

void print_pick_list(Console& c, const Table<Aquarium>& t) { print_pick(c, t, msg::AQUARIUM_HEADER); }
void print_pick_list(Console& c, const Table<Feed>& t) { print_pick(c, t, msg::FEED_HEADER); }
void print_pick_list(Console& c, const Table<Fish>& t) { print_pick(c, t, msg::FISH_HEADER); }
void print_pick_list(Console& c, const Table<Client>& t) { print_pick(c, t, msg::CLIENT_HEADER); }

void print_row(Console& c, const Specimen& r) { print_rows(c, &r, &r + 1); }

size_t pick_rows_shown(const Console& c, TableId id, size_t rows) {
  const size_t lines = c.on_terminal ? screen_lines(c) : 0;
  size_t header_lines = 0;
  for (const char* p = header_of(id); *p != '\0'; ++p) header_lines += *p == '\n';
  // Below the rows: the question's line (and one a prompt starting with a
  // line end leaves blank).
  constexpr size_t BELOW = 2;
  if (lines == 0 || header_lines + rows + BELOW <= lines || lines < header_lines + BELOW + 2)
    return rows;
  return lines - header_lines - BELOW - 1;
}

void print_header(Console& c, TableId id) { say(c, header_of(id)); }

void print_pick_list_cut(Console& c, size_t left_out) {
  say_filled(c, msg::PICK_LIST_CUT, {std::to_string(left_out)});
}

template <typename Record>
void print_rows(Console& c, const Table<Record>& t) {
  print_rows(c, t.items.data(), t.items.data() + t.items.size());
}
template void print_rows(Console&, const Table<Aquarium>&);
template void print_rows(Console&, const Table<Feed>&);
template void print_rows(Console&, const Table<Fish>&);
template void print_rows(Console&, const Table<Specimen>&);
template void print_rows(Console&, const Table<Client>&);
template void print_rows(Console&, const Table<Order>&);

void print_table(Console& c, const Table<Aquarium>& t) { print_any(c, t, msg::AQUARIUM_HEADER); }
void print_table(Console& c, const Table<Feed>& t) { print_any(c, t, msg::FEED_HEADER); }
void print_table(Console& c, const Table<Fish>& t) { print_any(c, t, msg::FISH_HEADER); }
void print_table(Console& c, const Table<Specimen>& t) { print_any(c, t, msg::SPECIMEN_HEADER); }
void print_table(Console& c, const Table<Client>& t) { print_any(c, t, msg::CLIENT_HEADER); }
void print_table(Console& c, const Table<Order>& t) { print_any(c, t, msg::ORDER_HEADER); }
