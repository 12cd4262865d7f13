// Any bytes as a CSV file for --import: the first byte picks the table and
// whether the dialect is forced (and to which), the rest is the file, read
// into a small consistent shop. The file either is taken, or is refused
// with every problem on a line within the file and the shop left as it was.
// What is taken holds only storable texts of at most 99 bytes and records
// that keep their own rules, with ids above the table's last id before,
// brings the shop no problem, and comes back the same twice over: exported
// as CSV and imported into the shop with that table emptied, and saved as a
// table file (in a folder in memory) and loaded again. And the same file
// imported by the tool itself (--import) into that shop in a folder in
// memory gives the same table; run again with a disk fault at a step the
// text chooses (one call, or every call from it on, reads and writes cut
// short or not, and maybe a power cut at the end that undoes what was not
// made durable), the next start opens the shop with the table all old or
// all new (new when the import said it saved and no power went, old when
// it said it did not), nothing left in the folder but the shop's files, no
// other table changed, and the shop's rules kept.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/tools/csv.h"
#include "console/terminal/console.h"
#include "console/tools/csv_import.h"
#include "console/tools/import_table.h"
#include "console/terminal/encoding.h"
#include "storage/disk/file_seam.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/text/table_files.h"
#include "testing/faulty_seam.h"
#include "testing/shop_checks.h"
#include "testing/shop_session.h"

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
    require(shop_checks::record_violation(r).empty(), "taken: " + shop_checks::record_violation(r));
    require(own_faults(r).empty(), "a record taken that breaks a rule of its own: " + shop_checks::fields(r));
    for (const Field<Record>& f : FIELDS<Record>) {
      if (f.kind != FieldKind::TEXT) continue;
      const char* t = r.*(f.text);
      require(strnlen(t, NAME_SIZE) <= static_cast<size_t>(MAX_TEXT), "a text of more than 99 bytes");
    }
  }
  require(check_shop(shop).empty(), "the rows taken brought a problem");
  require(shop_checks::table_violation(table).empty(), "taken: " + shop_checks::table_violation(table));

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

uint64_t hash_of(std::string_view text) {
  uint64_t h = 1469598103934665603u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

// The file through --import into the small shop in db/ of `disk`, every
// call going through `seam`; gives the exit status.
int import_tool(MemorySeam& disk, FileSeam& seam, std::string_view text, TableId id,
                std::optional<CsvDialect> forced, std::string& err) {
  disk.clear();
  require(shop_session::put_shop(disk, small_shop()), "cannot put the small shop in memory");
  disk.put_file("in.csv", std::string(text));
  std::string out;
  err.clear();
  Console console = string_console("", &out, &err);
  FileSeamOverride on(seam);
  return run_import(console, "db", table_base(id), "in.csv", forced);
}

template <typename Record>
void check_tool(std::string_view text, std::optional<CsvDialect> forced, const ShopTables& imported) {
  static MemorySeam disk;
  const TableId id = table_id_of<Record>();
  FaultySeam clean;
  clean.under = &disk;
  std::string err, error;
  require(import_tool(disk, clean, text, id, forced, err) == 0,
          "--import refused what the import took: " + err);
  ShopTables found;
  require(shop_session::start_shop(disk, found, error), "no start after --import: " + error);
  std::string difference = shop_checks::table_difference(table_in<Record>(imported), table_in<Record>(found));
  require(difference.empty(), "--import stored another table than the import took: " + difference);

  uint64_t seed = hash_of(text);
  FaultySeam faulty;
  const shop_session::Fault fault =
      shop_session::arm_from_seed(faulty, disk, seed, static_cast<long>(clean.trace.size()));
  const int status = import_tool(disk, faulty, text, id, forced, err);
  require(status == 0 || status == 1, "--import ended with status " + std::to_string(status));
  const bool power_cut = shop_session::power_cut_of_seed(disk, seed);
  const std::string after = shop_session::fault_said(fault, power_cut) + ", status " + std::to_string(status) + ": " + err;
  require(shop_session::start_shop(disk, found, error), "no start after a faulted --import: " + error + after);
  require(shop_session::strays_in_db(disk).empty(), "left in db/: " + shop_session::strays_in_db(disk) + after);
  const bool old = shop_checks::table_difference(table_in<Record>(small_shop()), table_in<Record>(found)).empty();
  const bool all_new = shop_checks::table_difference(table_in<Record>(imported), table_in<Record>(found)).empty();
  require(old || all_new, "the table is neither old nor new: " + shop_checks::table_difference(table_in<Record>(small_shop()), table_in<Record>(found)) + after);
  if (!power_cut) require(status == 0 ? all_new : old, "the table is not what --import said" + after);
  if (faulty.failures == 0) require(status == 0 && all_new, "a clean --import did not store the table" + after);
  for (TableId other : all_table_ids()) {
    if (other == id) continue;
    difference = with_table(found, other, [&](const auto& t) {
      return shop_checks::table_difference(table_in<record_of<decltype(t)>>(small_shop()), t);
    });
    require(difference.empty(), std::string(table_base(other)) + " changed: " + difference + after);
  }
  require(shop_checks::shop_rule_violation(found).empty(),
          "after a faulted --import: " + shop_checks::shop_rule_violation(found) + after);
  require(check_shop(found).empty(), "the rule book is broken after a faulted --import" + after);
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
  if (out.added > 0) check_tool<Record>(text, forced, shop);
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
