// Any bytes as a table file: the first byte picks the record type, the rest
// is the file's text. The text either loads, or is refused with a reason and
// a line within the text, leaving the table as it was. Whatever loads,
// formatted and parsed again, is the same table, and formats to the same bytes.
// Read piece by piece through a narrow view (its width and the piece sizes
// taken from the first byte), the text gives exactly what it gives whole;
// and so it does cut into pieces of a few bytes read on several threads,
// and on one. What the start-up check finds in a shop of that table is
// told in words, and found alike on several threads. And put in place of
// its table's file in the small shop (in a folder in memory), the text gets
// the same word from --check as from a start: a start that refuses it is a
// problem --check finds, naming the start's reason; a start that opens with
// no notice and no warning is a clean --check; and every warning of the
// start is one of --check's, in the same order, and --check's records are
// the start's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/terminal/console.h"
#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/tools/tools.h"
#include "storage/text/parallel_load.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/shop/shop_start.h"
#include "storage/russian.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "storage/pool/thread_pool.h"
#include "testing/memory_seam.h"
#include "testing/shop_checks.h"
#include "testing/shop_session.h"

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
void check_in_pieces(std::string_view text, uint8_t shape, const Table<Record>& whole,
                     const ParseError& whole_error) {
  TextSource source;
  source.size = text.size();
  source.window = 1 + (shape & 0x3F);
  const size_t piece = 1 + (shape >> 6) * 5;
  source.read = [&](char* into, size_t room, uint64_t at) -> long {
    size_t n = std::min({room, piece, text.size() - static_cast<size_t>(at)});
    std::memcpy(into, text.data() + at, n);
    return static_cast<long>(n);
  };
  Table<Record> table = table_with_marker<Record>();
  ParseError error;
  bool ok = parse_table(source, table, error);
  require(ok == whole_error.reason.empty(), "in pieces, the text was " +
                                                std::string(ok ? "taken" : "refused: ") +
                                                error.reason + " but not when whole");
  require(error.line == whole_error.line && error.reason == whole_error.reason,
          "in pieces refused at line " + std::to_string(error.line) + ": " + error.reason +
              "; whole at line " + std::to_string(whole_error.line) + ": " + whole_error.reason);
  require(shop_checks::table_difference(table, whole).empty(),
          "in pieces: " + shop_checks::table_difference(table, whole));
}

// Cut into pieces of 1 to 16 bytes (from the first byte) and read on one
// thread and on three.
template <typename Record>
void check_on_threads(std::string_view text, uint8_t shape, const Table<Record>& whole,
                      const ParseError& whole_error) {
  for (unsigned threads : {1u, 3u}) {
    PoolSettingsOverride settings(PoolSettings{threads, 1 + static_cast<size_t>(shape % 16)});
    Table<Record> table = table_with_marker<Record>();
    ParseError error;
    bool ok = parse_table_in_pieces(text_in_memory(text), table, error);
    const std::string on = " on " + std::to_string(threads) + " threads";
    require(ok == whole_error.reason.empty(),
            "in pieces" + on + ", the text was " + (ok ? "taken" : "refused: " + error.reason) +
                " but not when whole");
    require(error.line == whole_error.line && error.reason == whole_error.reason,
            "in pieces" + on + " refused at line " + std::to_string(error.line) + ": " +
                error.reason + "; whole at line " + std::to_string(whole_error.line) + ": " +
                whole_error.reason);
    require(shop_checks::table_difference(table, whole).empty(),
            "in pieces" + on + ": " + shop_checks::table_difference(table, whole));
  }
}

// The small shop with `text` as the file of the table, in db/ of `disk`.
template <typename Record>
void put_shop_with(MemorySeam& disk, std::string_view text) {
  disk.clear();
  require(shop_session::put_small_shop(disk), "cannot put the small shop in memory");
  disk.put_file(std::string("db/") + table_base(table_id_of<Record>()), std::string(text));
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

template <typename Record>
void check_against_start(std::string_view text) {
  static MemorySeam disk;
  FileSeamOverride in_memory(disk);
  put_shop_with<Record>(disk, text);
  std::string out, err;
  Console console = string_console("", &out, &err);
  const int status = run_check(console, "db");
  const std::string said = out + err;
  require(status == 0 || status == 1, "--check ended with status " + std::to_string(status));

  put_shop_with<Record>(disk, text);
  ShopTables started;
  std::vector<std::string> notices;
  std::string error;
  bool opened;
  {
    Folder folder;
    opened = open_shop_files("db", folder, started, notices, error);
  }
  if (!opened) {
    require(status == 1, "a start refuses the file: " + error + "\nbut --check finds nothing:\n" + said);
    require(said.find(error) != std::string::npos,
            "a start refuses the file: " + error + "\nbut --check says:\n" + said);
    return;
  }
  const std::vector<Problem> problems = check_shop(started);
  require((status == 0) == (problems.empty() && notices.empty()),
          "--check ended with " + std::to_string(status) + " but a start gave " +
              std::to_string(notices.size()) + " notices and " + std::to_string(problems.size()) +
              " warnings:\n" + said);
  std::string warned;
  Console start_console = string_console("", &warned, &warned);
  warn_about_problems(start_console, started, "db", problems);
  const std::string mark = fill(msg::WARNING, {""});
  require(count_of(said, mark) == problems.size(),
          "--check gives " + std::to_string(count_of(said, mark)) + " warnings, a start " +
              std::to_string(problems.size()) + ":\n" + said);
  size_t at = 0;
  size_t from = 0;
  for (size_t end = warned.find('\n'); end != std::string::npos; end = warned.find('\n', from)) {
    const std::string line = warned.substr(from, end - from + 1);
    from = end + 1;
    if (count_of(line, mark) == 0 || problems.size() > 20) continue;
    at = said.find(line, at);
    require(at != std::string::npos, "a start warns: " + line + "but --check does not, in turn:\n" + said);
    at += line.size();
  }
  for (TableId id : all_table_ids()) {
    const std::string path = table_path("db", id);
    const size_t records = with_table(started, id, [](const auto& t) { return t.items.size(); });
    const std::string counted = path + ": " + std::to_string(records);
    require(said.find(counted) != std::string::npos,
            "a start reads " + std::to_string(records) + " records of " + path + ", --check:\n" + said);
  }
}

template <typename Record>
void check(std::string_view text, uint8_t shape) {
  check_against_start<Record>(text);
  Table<Record> table = table_with_marker<Record>();
  const Table<Record> before = table;
  ParseError error;
  bool ok = parse_table(text, table, error);
  check_in_pieces(text, shape, table, error);
  check_on_threads(text, shape, table, error);
  if (!ok) {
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

  // Whatever a file holds, the rule book can tell of it in words: every
  // problem it finds names a rule and makes a sentence.
  ShopTables shop;
  table_in<Record>(shop) = table;
  ProblemWords words(shop, "db");
  const std::vector<Problem> problems = check_shop(shop);
  for (const Problem& p : problems) {
    require(p.rule != Rule::NONE, "a problem without a rule");
    require(!words.text(p).empty(), "a problem told in no words");
  }
  PoolSettingsOverride settings(PoolSettings{3, 1 + static_cast<size_t>(shape % 16)});
  require(check_shop(shop) == problems, "the check on three threads finds other problems");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check<Aquarium>(text, data[0]); break;
    case 1: check<Feed>(text, data[0]); break;
    case 2: check<Fish>(text, data[0]); break;
    case 3: check<Specimen>(text, data[0]); break;
    case 4: check<Client>(text, data[0]); break;
    case 5: check<Order>(text, data[0]); break;
  }
  return 0;
}
