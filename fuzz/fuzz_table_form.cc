// Any bytes as the text an operator's editor hands back for --edit: the
// first byte picks the record type and the console's codeset, the rest is
// the text, read against a small table it was "shown" from. The text either
// is taken, or is refused with every problem on a line within the text and
// the table left as it was. What is taken holds only storable texts of at
// most 99 bytes, a changed record keeps the rules of a record on its own,
// ids are above none it was given, and shown as a form again it
// reads back as the same table; saved as a table file (in a folder in
// memory) it loads back as the same records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/encoding.h"
#include "console/table_form.h"
#include "storage/file_seam.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/rule_book.h"
#include "storage/table_files.h"
#include "testing/shop_checks.h"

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
