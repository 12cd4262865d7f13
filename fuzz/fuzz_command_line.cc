// Any command line, with or without FISHSHOP_DB, read as the program reads
// it and then acted on in a folder held in memory that holds the small shop
// in db/.
//
// The input, cut at zero bytes, gives the arguments after the program's
// name; when its first byte is odd, the first piece is FISHSHOP_DB instead.
// Whatever it is:
// - reading it makes no file call at all, and reading it again gives the
//   same result (getopt keeps its place in globals);
// - a refused line gives one line naming the fault;
// - an accepted one names a folder, and a table, a file or a target where
//   its action needs one; the action (help, version, check, export, backup,
//   import, the reports of the history, or the shop over an empty input;
//   not an edit, which would start
//   an editor) ends
//   with status 0 or 1 (2 for a backup into the shop's folder), none of
//   them changes a byte of the shop's six files, and no tool leaves a new
//   file in its folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/tools/command_line.h"
#include "console/terminal/console.h"
#include "console/tools/history_report.h"
#include "console/tools/import_table.h"
#include "console/tools/sales.h"
#include "console/menus/main_loop.h"
#include "console/tools/tools.h"
#include "console/tools/waiting.h"
#include "storage/disk/file_seam.h"
#include "testing/faulty_seam.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/text/history_text.h"
#include "storage/text/table_files.h"
#include "testing/shop_session.h"

namespace {

MemorySeam* memory = nullptr;
constexpr size_t MAX_ARGS = 16;

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_command_line: %s\n", what.c_str());
  std::abort();
}

bool same(const Options& a, const Options& b) {
  return a.mode == b.mode && a.folder == b.folder && a.table == b.table && a.target == b.target &&
         a.tables == b.tables && a.file == b.file && a.csv == b.csv && a.order == b.order;
}

struct Parsed {
  bool valid = false;
  Options options;
  std::string error;
  size_t calls = 0;
};

Parsed parse(std::vector<std::string>& words, const char* env) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  FaultySeam watch;
  watch.under = memory;
  FileSeamOverride over(watch);
  Parsed p;
  p.valid = parse_command_line(static_cast<int>(words.size()), argv.data(), env, p.options, p.error);
  p.calls = watch.trace.size();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory = new MemorySeam;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool with_env = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> pieces;
  for (;;) {
    size_t zero = rest.find('\0');
    pieces.emplace_back(rest.substr(0, zero));
    if (zero == std::string_view::npos || pieces.size() > MAX_ARGS) break;
    rest.remove_prefix(zero + 1);
  }
  std::string env;
  if (with_env) {
    env = pieces.front();
    pieces.erase(pieces.begin());
  }
  std::vector<std::string> words = {"fishshop"};
  words.insert(words.end(), pieces.begin(), pieces.end());
  if (words.size() == 2 && words[1].empty()) words.pop_back();  // no arguments at all

  std::vector<std::string> again = words;
  Parsed first = parse(words, with_env ? env.c_str() : nullptr);
  Parsed second = parse(again, with_env ? env.c_str() : nullptr);
  require(first.calls == 0 && second.calls == 0, "reading the command line made file calls");
  require(first.valid == second.valid && first.error == second.error &&
              (!first.valid || same(first.options, second.options)),
          "the same command line read twice gave different results");

  if (!first.valid) {
    require(!first.error.empty(), "a refused command line without a reason");
    bool newline_given = false;
    for (const std::string& w : words) newline_given = newline_given || w.find('\n') != std::string::npos;
    newline_given = newline_given || env.find('\n') != std::string::npos;
    require(newline_given || first.error.find('\n') == std::string::npos,
            "the reason is more than one line: " + first.error);
    return 0;
  }
  const Options& o = first.options;
  require(!o.folder.empty(), "an accepted command line without a folder");
  if (o.mode == Mode::EXPORT) require(!o.table.empty(), "--export without a table");
  if (o.mode == Mode::IMPORT) require(!o.table.empty() && !o.file.empty(), "--import without a table or a file");
  if (o.mode == Mode::BACKUP) require(!o.target.empty(), "--backup without a target");
  if (o.mode == Mode::EDIT) require(!o.tables.empty(), "--edit without a table");

  memory->clear();
  require(shop_session::put_small_shop(*memory), "cannot write the small shop");
  const std::map<std::string, std::string> before = memory->listing("db");
  std::string out, err;
  Console console = string_console("", &out, &err);
  int status = -1;
  {
    FileSeamOverride over(*memory);
    switch (o.mode) {
      case Mode::HELP: status = 0; say(console, usage_text()); break;
      case Mode::VERSION: status = 0; say(console, version_text()); break;
      case Mode::CHECK: status = run_check(console, o.folder); break;
      case Mode::EXPORT:
        status = run_export(console, o.folder, o.table, o.csv.value_or(CsvDialect::COMMA));
        break;
      case Mode::BACKUP: status = run_backup(console, o.folder, o.target); break;
      case Mode::SHOP: status = run_shop(console, o.folder); break;
      // An edit starts the operator's editor, a process of its own that no
      // fuzzer should start on every input; its tests drive it through the
      // binary with scripted editors.
      case Mode::EDIT: status = 0; break;
      // The small shop holds no CSV file, and standard input is empty: an
      // import is refused whatever it names, and must change nothing.
      case Mode::IMPORT: status = run_import(console, o.folder, o.table, o.file, o.csv, o.encoding); break;
      case Mode::WAITING: status = run_waiting(console, o.folder); break;
      case Mode::FILL: status = run_fill(console, o.folder, o.order); break;
      case Mode::CANCEL: status = run_cancel(console, o.folder, o.order); break;
      case Mode::SALES:
        status = run_sales(console, o.folder,
                           {o.from, o.to, o.by.value_or(SalesBy::DAY), o.csv, 0});
        break;
      case Mode::HISTORY: status = run_history(console, o.folder, o.table, o.record); break;
    }
    flush(console);
  }
  // 2 only for a backup into the shop's own folder, refused before it starts.
  require(status == 0 || status == 1 || (status == 2 && o.mode == Mode::BACKUP),
          "status " + std::to_string(status));
  require(memory->open_descriptors() == 0, "descriptors left open");
  const std::map<std::string, std::string> after = memory->listing("db");
  // A fill or a cancellation that went through changes the orders (a fill
  // the fish too, a cancellation perhaps the kept ids), with its line in
  // the history, and nothing else.
  const bool order_changed = status == 0 && (o.mode == Mode::FILL || o.mode == Mode::CANCEL);
  auto may_change = [&](const std::string& name) {
    return order_changed && (name == "order" || name == "speciment" || name == "kept_ids" ||
                             name == HISTORY);
  };
  for (const auto& [name, text] : before) {
    auto it = after.find(name);
    require(it != after.end() && (it->second == text || may_change(name)), "db/" + name + " changed");
  }
  if (order_changed) require(after.at("order") != before.at("order"), "a fill or a cancellation changed no order");
  // Nor does a tool leave a new file there: it never writes into the shop's
  // folder. (A start may make a new shop in a folder below it.)
  if (o.mode != Mode::SHOP)
    for (const auto& [name, text] : after)
      require(before.count(name) != 0 || may_change(name), "db/" + name + " appeared");
  return 0;
}
