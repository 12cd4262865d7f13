// Any bytes as the text an operator's editor hands back for --edit: the
// first byte picks the record type and the console's codeset, the rest is
// the text, read against a small table it was "shown" from. The text either
// is taken, or is refused with every problem on a line within the text and
// the table left as it was. What is taken holds no NUL byte, only storable
// texts of at most 99 bytes, a changed record keeps the rules of a record on its own,
// ids are above none it was given, and shown as a form again it
// reads back as the same table; saved as a table file (in a folder in
// memory) it loads back as the same records, and every id is positive and
// its own. And saved as --edit saves it (its old file kept as .old, the
// table and the kept ids as one unit) into a shop in a folder in memory,
// with a disk fault at a step the text chooses (one call, or every call
// from it on, reads and writes cut short or not, and maybe a power cut at
// the end that undoes what was not made durable), the next start opens the
// shop with the table all old or all new (new when the save said it stood
// and no power went, old when it said it did not), and nothing left in the
// folder but the shop's files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/console.h"
#include "console/terminal/encoding.h"
#include "console/messages.h"
#include "console/tools/table_form.h"
#include "console/tools/table_unit.h"
#include "storage/disk/file_seam.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/text/history_file.h"
#include "storage/text/kept_ids.h"
#include "storage/text/table_files.h"
#include "testing/faulty_seam.h"
#include "testing/shop_checks.h"
#include "testing/shop_session.h"

namespace {

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_table_form: %s\n", what.c_str());
  std::abort();
}

const char* const CODESETS[] = {"UTF-8", "KOI8-R", "CP1251", "CP866"};

const Encoding& encoding_for(size_t index) {
  static std::vector<Encoding> encodings = [] {
    std::vector<Encoding> all;
    for (const char* name : CODESETS) {
      Encoding e;
      require(open_encoding(name, e), std::string("no converter for ") + name);
      all.push_back(e);
    }
    return all;
  }();
  return encodings[index];
}

// Three records whose texts every one of the codesets shows as they are,
// with a tab and a backslash among them.
template <typename Record>
Table<Record> shown_table() {
  const std::string texts[] = {cp866("Риф"), "a\tb\\c", ""};
  Table<Record> t;
  for (int32_t i = 0; i < 3; ++i) {
    Record r;
    for (const Field<Record>& f : FIELDS<Record>) {
      if (f.kind == FieldKind::INTEGER) r.*(f.integer) = (i + 1) * 7;
      else std::memcpy(r.*(f.text), texts[i].c_str(), texts[i].size() + 1);
    }
    r.id = i + 1;
    t.add(r);
  }
  return t;
}

uint64_t hash_of(std::string_view text) {
  uint64_t h = 1469598103934665603u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

// The same records in the same order, whatever the last ids.
template <typename Record>
bool same_records(Table<Record> a, const Table<Record>& b) {
  a.last_id = b.last_id;
  return shop_checks::table_difference(a, b).empty();
}

// The shop of the shown table alone put in db/ of `disk`, opened as --edit
// opens it and `edited` saved as --edit saves it, every call going through
// `seam`. True iff the save said it stood.
template <typename Record>
bool save_as_edit(MemorySeam& disk, FileSeam& seam, const Table<Record>& shown,
                  const ShopTables& edited, bool kept_changed, std::string& err) {
  disk.clear();
  ShopTables base;
  table_in<Record>(base) = shown;
  require(shop_session::put_shop(disk, base), "cannot put the shown table in memory");
  std::string out;
  err.clear();
  Console console = string_console("", &out, &err);
  FileSeamOverride on(seam);
  Folder shop;
  ShopTables tables;
  std::vector<std::string> notices;
  if (!open_existing_shop(console, "db", msg::EDIT_NOT_A_SHOP_MISSING, msg::EDIT_NOT_A_SHOP_EMPTY,
                          shop, tables, notices))
    return false;
  // The edit's line in the history, in the same unit: that of its last
  // record, as a form that added it gives.
  HistoryClockOverride clock(shop_session::SESSION_TIME);
  const Table<Record>& saved = table_in<Record>(edited);
  const std::optional<FileAppend> history =
      saved.items.empty()
          ? std::nullopt
          : std::optional(history_append({record_line(HistoryAction::ENTERED, saved.items.back())}));
  return save_with_old_copies(console, shop, edited, {table_id_of<Record>()}, kept_changed,
                              history ? &*history : nullptr);
}

// The lines of the history in db/ of `disk` (its header not counted).
size_t history_lines(const MemorySeam& disk) {
  const auto listing = disk.listing("db");
  auto it = listing.find(HISTORY);
  if (it == listing.end() || it->second.empty()) return 0;
  require(it->second.back() == '\n', "the history ends in a torn line");
  return static_cast<size_t>(std::count(it->second.begin(), it->second.end(), '\n')) - 1;
}

template <typename Record>
void check_saved(std::string_view text, const Table<Record>& shown, Table<Record> table) {
  table.kept_id = kept_after_edit(table);
  const bool kept_changed = table.kept_id != shown.kept_id;
  ShopTables edited;
  table_in<Record>(edited) = table;
  static MemorySeam disk;
  FaultySeam clean;
  clean.under = &disk;
  std::string err, error;
  require(save_as_edit(disk, clean, shown, edited, kept_changed, err), "the edit's save failed: " + err);
  ShopTables found;
  require(shop_session::start_shop(disk, found, error), "no start after the edit: " + error);
  require(same_records(table, table_in<Record>(found)), "the edit stored another table");
  require(table_in<Record>(found).last_id >= table.last_id, "the edit's last id went down");

  const uint64_t seed = hash_of(text);
  FaultySeam faulty;
  const shop_session::Fault fault =
      shop_session::arm_from_seed(faulty, disk, seed, static_cast<long>(clean.trace.size()));
  const bool stood = save_as_edit(disk, faulty, shown, edited, kept_changed, err);
  const bool power_cut = shop_session::power_cut_of_seed(disk, seed);
  const std::string after = shop_session::fault_said(fault, power_cut) + (stood ? ", saved: " : ", not saved: ") + err;
  require(shop_session::start_shop(disk, found, error), "no start after a faulted edit: " + error + after);
  require(shop_session::strays_in_db(disk).empty(), "left in db/: " + shop_session::strays_in_db(disk) + after);
  const bool old = same_records(shown, table_in<Record>(found));
  const bool all_new = same_records(table, table_in<Record>(found));
  require(old || all_new, "the table is neither old nor new" + after);
  // The line lands with the table, or not at all.
  if (old != all_new && !table.items.empty())
    require(history_lines(disk) == (all_new ? 1u : 0u), "the history's line does not match the table" + after);
  if (!power_cut) require(stood ? all_new : old, "the table is not what the edit said" + after);
  if (faulty.failures == 0) require(stood && all_new, "a clean edit did not store the table" + after);
  if (all_new && !power_cut)
    require(table_in<Record>(found).last_id >= table.last_id, "the edit's last id went down" + after);
}

template <typename Record>
void check(std::string_view text, const Encoding& encoding) {
  const Table<Record> shown = shown_table<Record>();
  Table<Record> table = shown;
  std::vector<FormProblem> problems;
  bool ok = parse_form(text, encoding, shown, table, problems);
  if (!ok) {
    int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(!problems.empty(), "refused without a problem");
    for (const FormProblem& p : problems)
      require(p.line >= 1 && p.line <= lines && !p.reason.empty(),
              "a problem at line " + std::to_string(p.line) + " of " + std::to_string(lines) +
                  ": " + describe(p));
    require(shop_checks::table_difference(table, shown).empty(),
            "a refused text changed the table");
    return;
  }
  require(problems.empty(), "taken with problems");
  // A line shown writes every control byte escaped, so a NUL byte in the
  // text is typed in a record, and a record that holds one is refused.
  require(text.find('\0') == std::string_view::npos, "a form holding a NUL byte taken");
  require(table.last_id >= shown.last_id, "last_id went below the shown table's");
  for (const Record& r : table.items) {
    for (const Field<Record>& f : FIELDS<Record>) {
      if (f.kind != FieldKind::TEXT) continue;
      const char* t = r.*(f.text);
      size_t n = strnlen(t, NAME_SIZE);
      require(n <= static_cast<size_t>(MAX_TEXT), "a text of more than 99 bytes");
      for (size_t i = 0; i < n; ++i)
        require(!is_control_byte(t[i]), "a control byte in a taken text");
    }
    require(r.id != 0, "a record left without an id");
    // A record the form changed keeps the rules of a record on its own.
    bool as_shown = false;
    for (const Record& s : shown.items) as_shown = as_shown || same_record(s, r);
    require(as_shown || own_faults(r).empty(),
            "a changed record that breaks a rule of its own: " + shop_checks::fields(r));
  }
  const std::string again_text = format_form(table, encoding);
  Table<Record> again;
  require(parse_form(again_text, encoding, table, again, problems),
          "the form of what was taken is refused: " +
              (problems.empty() ? std::string() : describe(problems.front())));
  std::string difference = shop_checks::table_difference(table, again);
  require(difference.empty(), "shown and read again: " + difference);

  static MemorySeam disk;
  disk.clear();
  disk.put_folder("db");
  FileSeamOverride in_memory(disk);
  std::string error;
  require(save_table(table, "db/table", error), "what was taken cannot be saved: " + error);
  Table<Record> loaded;
  require(load_table(loaded, "db/table", error), "the file of what was taken is refused: " + error);
  // A file keeps no last id: a load takes the highest id in it, which is
  // below the table's when the edit removed the last records.
  require(loaded.last_id <= table.last_id, "the loaded table's last id went up");
  Table<Record> expected = table;
  expected.last_id = loaded.last_id;
  difference = shop_checks::table_difference(expected, loaded);
  require(difference.empty(), "saved and loaded again: " + difference);
  // What the edit takes: the form, and no problem the rule book finds in
  // the shop that it did not find before.
  ShopTables before, after;
  table_in<Record>(before) = shown;
  table_in<Record>(after) = table;
  if (!split_problems(check_shop(before), check_shop(after)).brought.empty()) return;
  require(shop_checks::table_violation(table).empty(),
          "the edit would take: " + shop_checks::table_violation(table));
  if (!same_records(shown, table)) check_saved(text, shown, table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Encoding& encoding = encoding_for((data[0] / 6) % std::size(CODESETS));
  switch (data[0] % 6) {
    case 0: check<Aquarium>(text, encoding); break;
    case 1: check<Feed>(text, encoding); break;
    case 2: check<Fish>(text, encoding); break;
    case 3: check<Specimen>(text, encoding); break;
    case 4: check<Client>(text, encoding); break;
    case 5: check<Order>(text, encoding); break;
  }
  return 0;
}
