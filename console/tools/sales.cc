#include "console/tools/sales.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/messages.h"
#include "console/tools/command_line.h"
#include "console/tools/shop_source.h"
#include "console/terminal/encoding.h"
#include "console/terminal/terminal.h"
#include "storage/messages.h"
#include "storage/rules/id_index.h"
#include "storage/russian.h"
#include "storage/shop/history_reading.h"

const char* const SALES_BY_NAMES = "day, week, month, species, client";

namespace {

struct ByName {
  SalesBy by;
  const char* word;
  const char* title;
  const char* column;    // of the table (the date, or the record's name)
  const char* csv_head;  // the CSV's columns before "sold"
};

constexpr ByName BY_NAMES[] = {
    {SalesBy::DAY, "day", msg::SALES_BY_DAY, msg::SALES_DAY, "day"},
    {SalesBy::WEEK, "week", msg::SALES_BY_WEEK, msg::SALES_WEEK, "week"},
    {SalesBy::MONTH, "month", msg::SALES_BY_MONTH, msg::SALES_MONTH, "month"},
    {SalesBy::SPECIES, "species", msg::SALES_BY_SPECIES, msg::SALES_SPECIES, "fish_id,name"},
    {SalesBy::CLIENT, "client", msg::SALES_BY_CLIENT, msg::SALES_CLIENT, "client_id,fio"},
};

const ByName& by_name(SalesBy by) {
  for (const ByName& b : BY_NAMES)
    if (b.by == by) return b;
  return BY_NAMES[0];
}

bool by_record(SalesBy by) { return by == SalesBy::SPECIES || by == SalesBy::CLIENT; }

int32_t ymd(const HistoryTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

// What the lines of the history come to.
struct Tally {
  int32_t first_date = 0;        // the earliest a line gives; 0: no line
  // The specimens of the table a selling line names, by their place in it.
  std::optional<IdIndex> specimens;
  std::vector<bool> named;
  std::unordered_map<int64_t, int64_t> counts;  // by the key of the way of counting
  int64_t total = 0;
};

int64_t key_of(const HistoryLine& line, const OrderParts& parts, SalesBy by) {
  const HistoryTime& t = line.when;
  switch (by) {
    case SalesBy::DAY: return ymd(t);
    case SalesBy::WEEK: {
      int week_year = 0, week = 0;
      iso_week(t.year, t.month, t.day, week_year, week);
      return week_year * 100 + week;
    }
    case SalesBy::MONTH: return t.year * 100 + t.month;
    case SalesBy::SPECIES: return parts.fish_id;
    case SalesBy::CLIENT: break;
  }
  return parts.client_id;
}

std::string key_label(int64_t key, SalesBy by) {
  char text[24];
  if (by == SalesBy::DAY) return sales_date_text(static_cast<int32_t>(key));
  if (by == SalesBy::WEEK)
    std::snprintf(text, sizeof text, "%04d-W%02d", static_cast<int>(key / 100),
                  static_cast<int>(key % 100));
  else
    std::snprintf(text, sizeof text, "%04d-%02d", static_cast<int>(key / 100),
                  static_cast<int>(key % 100));
  return text;
}

// One row of the report: its key, the record's name (species and client;
// cp866, shown as the screen shows stored texts), how many were sold.
struct Row {
  int64_t key = 0;
  std::string name;
  bool gone = false;  // the record is no longer in the tables
  int64_t sold = 0;
};

template <typename Record>
std::string name_of(const Record& r) {
  if constexpr (std::is_same_v<Record, Client>) return shown_text(r.fio);
  else return shown_text(r.name);
}

template <typename Record>
void name_rows(std::vector<Row>& rows, const Table<Record>& table) {
  const IdIndex index(table);
  for (Row& row : rows) {
    const int32_t at = index.find(static_cast<int32_t>(row.key));
    if (at < 0) row.gone = true;
    else row.name = name_of(table.items[static_cast<size_t>(at)]);
  }
}

std::vector<Row> rows_of(const Tally& tally, const ShopTables& tables, SalesBy by) {
  std::vector<Row> rows;
  rows.reserve(tally.counts.size());
  for (const auto& [key, sold] : tally.counts) rows.push_back({key, "", false, sold});
  if (!by_record(by)) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    return rows;
  }
  if (by == SalesBy::SPECIES) name_rows(rows, tables.fishes);
  else name_rows(rows, tables.clients);
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.sold != b.sold) return a.sold > b.sold;
    if (a.gone != b.gone) return b.gone;  // the records still there first
    if (a.name != b.name) return a.name < b.name;
    return a.key < b.key;
  });
  return rows;
}

// Room for a mark at every specimen of the table (a bit each), found by
// id however sparse the ids.
void make_marks(Tally& tally, const ShopTables& tables) {
  tally.specimens.emplace(tables.specimens);
  tally.named.assign(tables.specimens.items.size(), false);
}

void mark(Tally& tally, int32_t specimen) {
  const int32_t at = tally.specimens->find(specimen);
  if (at >= 0) tally.named[static_cast<size_t>(at)] = true;
}

// Sold specimens of the tables that no selling line names (a repeated id
// counts as its first record, as everywhere).
int64_t sold_before(const Tally& tally, const ShopTables& tables) {
  int64_t before = 0;
  for (const Specimen& s : tables.specimens.items)
    if (s.is_sold != 0 && !tally.named[static_cast<size_t>(tally.specimens->find(s.id))]) ++before;
  return before;
}

std::string padded(std::string text, size_t width, bool right) {
  if (text.size() >= width) return text;
  return right ? std::string(width - text.size(), ' ') + text
               : text + std::string(width - text.size(), ' ');
}

// Writes the table in code page 866, a byte a character, fitting `width`
// columns where the names can be cut to fit; row by row, so that a table
// of many species is never held as text.
void write_table_text(Console& c, const std::vector<Row>& rows, int64_t total, SalesBy by,
                      size_t width) {
  const std::string sold_head = cp866(msg::SALES_SOLD);
  const std::string total_word = cp866(msg::SALES_TOTAL);
  const size_t sold_w = std::max(sold_head.size(), std::to_string(total).size());
  if (!by_record(by)) {
    size_t key_w = std::max(cp866(by_name(by).column).size(), total_word.size());
    for (const Row& r : rows) key_w = std::max(key_w, key_label(r.key, by).size());
    write_text(c, padded(cp866(by_name(by).column), key_w, false) + "  " +
                      padded(sold_head, sold_w, true) + "\n");
    for (const Row& r : rows)
      write_text(c, padded(key_label(r.key, by), key_w, false) + "  " +
                        padded(std::to_string(r.sold), sold_w, true) + "\n");
    write_text(c, padded(total_word, key_w, false) + "  " +
                      padded(std::to_string(total), sold_w, true) + "\n");
    return;
  }
  const std::string number_head = cp866(msg::SALES_NUMBER);
  const std::string name_head = cp866(by_name(by).column);
  const std::string gone = cp866(msg::SALES_GONE);
  size_t number_w = number_head.size();
  size_t name_w = name_head.size();
  for (const Row& r : rows) {
    number_w = std::max(number_w, std::to_string(r.key).size());
    name_w = std::max(name_w, r.gone ? gone.size() : r.name.size());
  }
  // The names give way to the screen, down to a few letters each.
  const size_t fixed = number_w + 2 + 2 + sold_w;
  const size_t room = width > fixed + 10 ? width - fixed : 10;
  name_w = std::min(name_w, room);
  auto fit = [name_w](const std::string& name) {
    return name.size() <= name_w ? name : name.substr(0, name_w - 3) + "...";
  };
  write_text(c, padded(number_head, number_w, false) + "  " + padded(name_head, name_w, false) +
                    "  " + padded(sold_head, sold_w, true) + "\n");
  for (const Row& r : rows)
    write_text(c, padded(std::to_string(r.key), number_w, true) + "  " +
                      padded(fit(r.gone ? gone : r.name), name_w, false) + "  " +
                      padded(std::to_string(r.sold), sold_w, true) + "\n");
  write_text(c, padded(total_word, number_w + 2 + name_w, false) + "  " +
                    padded(std::to_string(total), sold_w, true) + "\n");
}

// Writes the rows as CSV in the dialect, in pieces.
void write_csv_text(Console& c, const std::vector<Row>& rows, SalesBy by, CsvDialect dialect) {
  Encoding utf8;
  open_encoding("UTF-8", utf8);
  const char sep = csv_separator(dialect);
  std::string out(dialect == CsvDialect::SEMICOLON ? UTF8_MARK : "");
  std::string head = by_name(by).csv_head;
  if (sep != ',') std::replace(head.begin(), head.end(), ',', sep);
  out += head + sep + "sold\r\n";
  for (const Row& r : rows) {
    if (by_record(by))
      out += std::to_string(r.key) + sep + csv_field(to_console(utf8, r.name), dialect);
    else
      out += key_label(r.key, by);
    out += sep + std::to_string(r.sold) + "\r\n";
    if (out.size() >= 64 * 1024) {
      write_bytes(c, out);
      out.clear();
    }
  }
  write_bytes(c, out);
}

std::string title_of(const SalesQuery& q) {
  std::string title = by_name(q.by).title;
  if (q.from != 0) title += fill(msg::SALES_FROM, {sales_date_text(q.from)});
  if (q.to != 0) title += fill(msg::SALES_TO, {sales_date_text(q.to)});
  if (q.from == 0 && q.to == 0) title += msg::SALES_ALL_TIME;
  return title + ".";
}

// The width the table fits: the one asked, else the terminal's where a
// person reads it, else that of a classic screen.
size_t screen_width(const Console& c, size_t asked) {
  size_t rows = 0, columns = 0;
  if (asked != 0) return asked;
  if (c.on_terminal && c.out_capture == nullptr && terminal_size(c.out_fd, rows, columns) &&
      columns >= 20)
    return columns;
  return 80;
}

}  // namespace

bool sales_by_named(std::string_view name, SalesBy& by) {
  for (const ByName& b : BY_NAMES)
    if (name == b.word) {
      by = b.by;
      return true;
    }
  return false;
}

int32_t sales_date(std::string_view text) {
  HistoryTime t;
  if (text.size() != 10 || !parse_time(std::string(text) + "T00:00:00+00:00", t)) return 0;
  return ymd(t);
}

std::string sales_date_text(int32_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date / 10000, date / 100 % 100, date % 100);
  return text;
}

int run_sales(Console& c, const std::string& folder, const SalesQuery& q) {
  ServerShop server;
  ShopSource source;
  if (!open_source(c, folder, server, source)) return EXIT_PROBLEMS;
  ShopTables tables;
  Tally tally;
  const std::string path = join(source.place, HISTORY);
  bool skipped = false;
  HistoryVisitor visit;
  visit.damaged = [&](int64_t number, const std::string& reason) {
    say_error(c, fill(msg::HISTORY_LINE_SKIPPED, {path, std::to_string(number), reason}));
    skipped = true;
  };
  visit.line = [&](const HistoryLine& line, int64_t number) {
    if (tally.first_date == 0) make_marks(tally, tables);  // the tables are read before the history
    // The earliest date, not the first line's: a clock set back, or a
    // counter in another time zone, writes a line dated before the one above.
    if (tally.first_date == 0 || ymd(line.when) < tally.first_date) tally.first_date = ymd(line.when);
    if (!sells(line.what)) return;
    OrderParts parts;
    if (!order_parts(line, parts)) return visit.damaged(number, msg::HISTORY_SALE_NOT_ORDER);
    mark(tally, parts.specimen_id);
    const int32_t date = ymd(line.when);
    if ((q.from != 0 && date < q.from) || (q.to != 0 && date > q.to)) return;
    ++tally.counts[key_of(line, parts, q.by)];
    ++tally.total;
  };
  HistoryReading reading;
  std::string error;
  // The specimens for the sales before the history; the names only where
  // the rows are records.
  std::vector<TableId> ids = {TableId::SPECIMENS};
  if (q.by == SalesBy::SPECIES) ids.push_back(TableId::FISHES);
  if (q.by == SalesBy::CLIENT) ids.push_back(TableId::CLIENTS);
  if (!read_tables_and_lines(source, ids, tables, visit, reading, error)) {
    say_error(c, error);
    return EXIT_PROBLEMS;
  }
  if (!tally.specimens) make_marks(tally, tables);
  const std::vector<Row> rows = rows_of(tally, tables, q.by);
  if (q.csv) {
    write_csv_text(c, rows, q.by, *q.csv);
    return skipped ? EXIT_PROBLEMS : 0;
  }
  say(c, title_of(q) + "\n");
  say(c, (tally.first_date == 0 ? std::string(msg::SALES_NO_HISTORY)
                                : fill(msg::SALES_HISTORY_FROM, {sales_date_text(tally.first_date)})) +
             "\n");
  say(c, fill(msg::SALES_BEFORE_HISTORY, {std::to_string(sold_before(tally, tables))}) + "\n\n");
  if (rows.empty()) say(c, std::string(msg::SALES_NONE) + "\n");
  else write_table_text(c, rows, tally.total, q.by, screen_width(c, q.width));
  return skipped ? EXIT_PROBLEMS : 0;
}
