// Any bytes as a table file: the first byte picks the record type, the rest
// is the file's text. The text either loads, or is refused with a reason and
// a line within the text, leaving the table as it was. Whatever loads,
// formatted and parsed again, is the same table, and formats to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/shop_checks.h"
#include "storage/records.h"
#include "storage/table_text.h"

namespace {

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_table_text: %s\n", what.c_str());
  std::abort();
}

// A record that no parse of the input can produce by accident in the same
// place, so that a refused parse that touched the table shows.
template <typename Record>
Table<Record> table_with_marker() {
  Record r;
  r.id = 424242;
  if constexpr (requires { r.name; }) std::strcpy(r.name, "marker");
  if constexpr (requires { r.fio; }) std::strcpy(r.fio, "marker");
  Table<Record> t;
  t.add(r);
  return t;
}

template <typename Record>
void check(std::string_view text) {
  Table<Record> table = table_with_marker<Record>();
  const Table<Record> before = table;
  ParseError error;
  if (!parse_table(text, table, error)) {
    int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(!error.reason.empty(), "refused without a reason");
    require(error.line >= 1 && error.line <= lines,
            "refused at line " + std::to_string(error.line) + " of a text of " +
                std::to_string(lines) + " lines: " + error.reason);
    require(shop_checks::table_difference(table, before).empty(), "a refused text changed the table");
    return;
  }
  int32_t highest = 0;
  for (const Record& r : table.items) highest = std::max(highest, r.id);
  require(table.last_id == highest, "last_id " + std::to_string(table.last_id) +
                                        " is not the highest id " + std::to_string(highest));

  const std::string first = format_table(table);
  Table<Record> again;
  ParseError again_error;
  require(parse_table(first, again, again_error),
          "formatted text refused at line " + std::to_string(again_error.line) + ": " +
              again_error.reason);
  std::string difference = shop_checks::table_difference(table, again);
  require(difference.empty(), "saved and loaded again: " + difference);
  require(format_table(again) == first, "the second format differs from the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check<Aquarium>(text); break;
    case 1: check<Feed>(text); break;
    case 2: check<Fish>(text); break;
    case 3: check<Specimen>(text); break;
    case 4: check<Client>(text); break;
    case 5: check<Order>(text); break;
  }
  return 0;
}
