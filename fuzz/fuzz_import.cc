// Any bytes as a CSV file for --import: the first byte picks the table and
// whether the dialect is forced (and to which), the rest is the file, read
// into a small consistent shop. The file either is taken, or is refused
// with every problem on a line within the file and the shop left as it was.
// What is taken holds only storable texts of at most 99 bytes and records
// that keep their own rules, with ids above the table's last id before,
// brings the shop no problem, and comes back the same twice over: exported
// as CSV and imported into the shop with that table emptied, and saved as a
// table file (in a folder in memory) and loaded again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/csv.h"
#include "console/csv_import.h"
#include "console/encoding.h"
#include "storage/file_seam.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/rule_book.h"
#include "storage/shop_check.h"
#include "storage/table_files.h"
#include "testing/shop_checks.h"

namespace {

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_import: %s\n", what.c_str());
  std::abort();
}

template <typename Record>
Record record(std::initializer_list<int32_t> numbers, const char* text = "") {
  Record r;
  auto n = numbers.begin();
  for (const Field<Record>& f : FIELDS<Record>) {
    if (f.kind == FieldKind::INTEGER) r.*(f.integer) = *n++;
    else std::strcpy(r.*(f.text), text);
  }
  return r;
}

// Aquariums 1 (peaceful) and 2 (no type), feed 1, species 1 (peaceful) and
// 2 (predatory), specimen 1 of species 1 sold to client 1 by order 1,
// specimen 2 unsold in aquarium 1, clients 1 and 2 (3 and 4 removed by an
// edit, 4 kept), and order 2 waiting.
const ShopTables& small_shop() {
  static const ShopTables shop = [] {
    ShopTables s;
    s.aquariums.add(record<Aquarium>({1, 2}, "\x90\xa8\xe4"));  // "Риф"
    s.aquariums.add(record<Aquarium>({2, 0}, "b"));
    s.feeds.add(record<Feed>({1}, "f"));
    s.fishes.add(record<Fish>({1, 1, 2}, "g"));
    s.fishes.add(record<Fish>({2, 1, 1}, "p"));
    s.specimens.add(record<Specimen>({1, 1, 1, 5, 5, 1}));
    s.specimens.add(record<Specimen>({2, 1, 1, 7, 3, 0}));
    s.clients.add(record<Client>({1}, "c"));
    s.clients.add(record<Client>({2}, "d"));
    s.clients.kept_id = s.clients.last_id = 4;
    s.orders.add(record<Order>({1, 1, 1, 1}));
    s.orders.add(record<Order>({2, 1, 2, 0}));
    require(check_shop(s).empty(), "the small shop is not consistent");
    return s;
  }();
  return shop;
}

int64_t lines_in(std::string_view text) {
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

template <typename Record>
void check_taken(const ShopTables& shop, const Table<Record>& before, std::optional<CsvDialect> forced) {
  const Table<Record>& table = table_in<Record>(shop);
  require(table.count() >= before.count(), "records went missing");
  for (int32_t i = 0; i < table.count(); ++i) {
    const Record& r = table.items[static_cast<size_t>(i)];
    if (i < before.count()) {
      require(shop_checks::fields(r) == shop_checks::fields(before.items[static_cast<size_t>(i)]),
              "a record the table held changed");
      continue;
    }
    require(r.id > before.last_id, "a record taken with an id the table had issued");
    require(own_faults(r).empty(), "a record taken that breaks a rule of its own: " + shop_checks::fields(r));
    for (const Field<Record>& f : FIELDS<Record>) {
      if (f.kind != FieldKind::TEXT) continue;
      const char* t = r.*(f.text);
      require(strnlen(t, NAME_SIZE) <= static_cast<size_t>(MAX_TEXT), "a text of more than 99 bytes");
    }
  }
  require(check_shop(shop).empty(), "the rows taken brought a problem");

  // Exported and imported again into the table emptied.
  Encoding utf8;
  require(open_encoding("UTF-8", utf8), "no UTF-8 converter");
  const CsvDialect dialect = forced.value_or(CsvDialect::COMMA);
  const std::string csv = csv_of(table, utf8, dialect);
  ShopTables again = shop;
  table_in<Record>(again) = Table<Record>();
  ImportOutcome out;
  require(import_csv_text(csv, again, table_id_of<Record>(), forced, out),
          "the export of what was taken is refused: " +
              (out.problems.empty() ? std::string() : describe(out.problems.front())));
  Table<Record> expected = table;
  expected.last_id = table_in<Record>(again).last_id;
  std::string difference = shop_checks::table_difference(expected, table_in<Record>(again));
  require(difference.empty(), "exported and imported again: " + difference);

  static MemorySeam disk;
  disk.clear();
  disk.put_folder("db");
  FileSeamOverride in_memory(disk);
  std::string error;
  require(save_table(table, "db/table", error), "what was taken cannot be saved: " + error);
  Table<Record> loaded;
  require(load_table(loaded, "db/table", error), "the file of what was taken is refused: " + error);
  expected.last_id = loaded.last_id;
  difference = shop_checks::table_difference(expected, loaded);
  require(difference.empty(), "saved and loaded again: " + difference);
}

template <typename Record>
void check(std::string_view text, std::optional<CsvDialect> forced) {
  ShopTables shop = small_shop();
  const Table<Record> before = table_in<Record>(shop);
  ImportOutcome out;
  const bool taken = import_csv_text(text, shop, table_id_of<Record>(), forced, out);
  require(taken == out.taken(), "the result and the outcome disagree");
  if (!taken) {
    require(!out.problems.empty(), "refused without a problem");
    require(out.problems.size() <= MAX_LISTED, "more problems listed than the cap");
    const int64_t lines = lines_in(text);
    for (const FormProblem& p : out.problems)
      require(p.line >= 0 && p.line <= lines && !p.reason.empty(),
              "a problem at line " + std::to_string(p.line) + " of " + std::to_string(lines) +
                  ": " + describe(p));
    for (size_t i = 1; i < out.problems.size(); ++i) {
      const int64_t a = out.problems[i - 1].line, b = out.problems[i].line;
      require(b == 0 || (a != 0 && a <= b), "problems out of line order");
    }
    std::string difference = shop_checks::table_difference(before, table_in<Record>(shop));
    require(difference.empty() && table_in<Record>(shop).kept_id == before.kept_id,
            "a refused file changed the table: " + difference);
    return;
  }
  require(out.added == static_cast<size_t>(table_in<Record>(shop).count() - before.count()),
          "the count of records added is wrong");
  check_taken(shop, before, forced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<CsvDialect> forced;
  if ((data[0] / 6) % 3 == 1) forced = CsvDialect::COMMA;
  if ((data[0] / 6) % 3 == 2) forced = CsvDialect::SEMICOLON;
  switch (data[0] % 6) {
    case 0: check<Aquarium>(text, forced); break;
    case 1: check<Feed>(text, forced); break;
    case 2: check<Fish>(text, forced); break;
    case 3: check<Specimen>(text, forced); break;
    case 4: check<Client>(text, forced); break;
    case 5: check<Order>(text, forced); break;
  }
  return 0;
}
