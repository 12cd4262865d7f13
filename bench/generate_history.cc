// fishshop_generate_history FOLDER LINES: writes FOLDER/db/history, a year
// (2026) of LINES lines for the shop fishshop_generate made there, as the
// program writes them: four in five lines sell a specimen (its executed
// orders in table order, from the start again when there are fewer), the
// others enter a specimen. The dates run evenly through the year, so that
// every day, week and month has its share.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/records.h"
#include "storage/text/history_text.h"
#include "storage/text/table_files.h"

namespace {

bool parse_number(const char* text, long long& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && value > 0;
}

// The date of day `day` (0 to 364) of 2026, at a time of the working day.
HistoryTime date_of(long long day, long long i) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  HistoryTime t;
  t.year = 2026;
  t.month = 1;
  while (day >= DAYS[t.month - 1]) day -= DAYS[t.month++ - 1];
  t.day = static_cast<int>(day) + 1;
  t.hour = 9 + static_cast<int>(i % 10);
  t.minute = static_cast<int>(i % 60);
  t.offset_minutes = 180;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  long long lines = 0;
  if (argc != 3 || !parse_number(argv[2], lines)) {
    std::fprintf(stderr, "usage: %s FOLDER LINES\n", argv[0]);
    return 2;
  }
  const std::string db = std::string(argv[1]) + "/db";
  Table<Order> orders;
  Table<Specimen> specimens;
  std::string error;
  if (!load_table(orders, db + "/order", error) || !load_table(specimens, db + "/speciment", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<const Order*> executed;
  for (const Order& o : orders.items)
    if (o.is_exicuted != 0) executed.push_back(&o);
  if (executed.empty() || specimens.items.empty()) {
    std::fprintf(stderr, "%s: the shop has no executed order or no specimen\n", argv[0]);
    return 1;
  }
  FILE* out = std::fopen((db + "/history").c_str(), "w");
  if (out == nullptr) {
    std::perror((db + "/history").c_str());
    return 1;
  }
  std::string text = std::string(HISTORY_HEADER) + "\n";
  size_t sold = 0, entered = 0;
  HistoryLine line;
  line.counter = "/dev/pts/1";
  line.user = "anna";
  for (long long i = 0; i < lines; ++i) {
    line.when = date_of(i * 365 / lines, i);
    if (i % 5 != 4) {
      const Order& o = *executed[sold++ % executed.size()];
      line.what = HistoryAction::ORDERED_SERVED;
      line.table = TableId::ORDERS;
      line.id = o.id;
      line.values = record_values(o);
    } else {
      const Specimen& s = specimens.items[entered++ % specimens.items.size()];
      line.what = HistoryAction::ENTERED;
      line.table = TableId::SPECIMENS;
      line.id = s.id;
      line.values = record_values(s);
    }
    text += history_line_text(line);
    if (text.size() >= (1 << 20)) {
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) break;
      text.clear();
    }
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "%s: could not write %s/history\n", argv[0], db.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s/history: %lld lines, %zu sales\n", db.c_str(), lines, sold);
  return 0;
}
