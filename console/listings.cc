#include "console/listings.h"

#include <charconv>
#include <cstring>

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
    console.out_buffer.append(field, strnlen(field, NAME_SIZE - 1));
    return *this;
  }
  void sep() {
    if (!first) console.out_buffer.push_back('\t');
    first = false;
  }
  void end() { write_text(console, "\n"); }
};

void print_row(Console& c, const Aquarium& r) { Row(c).num(r.id).str(r.name).num(r.type).end(); }
void print_row(Console& c, const Feed& r) { Row(c).num(r.id).str(r.name).end(); }
void print_row(Console& c, const Fish& r) {
  Row(c).num(r.id).str(r.name).num(r.feed_id).num(r.type).end();
}
void print_row(Console& c, const Client& r) { Row(c).num(r.id).str(r.fio).end(); }
void print_row(Console& c, const Order& r) {
  Row(c).num(r.id).num(r.fish_id).num(r.client_id).num(r.is_exicuted).end();
}

template <typename Record>
void print_any(Console& c, const Table<Record>& table, const char* header) {
  say(c, header);
  for (const Record& r : table.items) print_row(c, r);
}

}  // namespace

void print_row(Console& c, const Specimen& r) {
  Row(c).num(r.id).num(r.fish_id).num(r.aquarium_id).num(r.weigth).num(r.length).num(r.is_sold).end();
}

void print_table(Console& c, const Table<Aquarium>& t) { print_any(c, t, msg::AQUARIUM_HEADER); }
void print_table(Console& c, const Table<Feed>& t) { print_any(c, t, msg::FEED_HEADER); }
void print_table(Console& c, const Table<Fish>& t) { print_any(c, t, msg::FISH_HEADER); }
void print_table(Console& c, const Table<Specimen>& t) { print_any(c, t, msg::SPECIMEN_HEADER); }
void print_table(Console& c, const Table<Client>& t) { print_any(c, t, msg::CLIENT_HEADER); }
void print_table(Console& c, const Table<Order>& t) { print_any(c, t, msg::ORDER_HEADER); }
