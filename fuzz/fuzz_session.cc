// Any input stream as a whole console session over a small shop, in a shop
// folder held in memory (testing/memory_seam.h), so that a run costs no real
// file, fsync or folder. With FISHSHOP_FUZZ_ON_DISK set in the environment
// the same runs go to a real folder instead (made once per process, on a
// memory file system where there is one), so that CI keeps trying the real
// calls too.
//
// Each run starts from the same six table files in db/, opens the shop as the
// program does and runs the menu loop over the input. An input may begin
// with a disk fault (see shop_session::split_fault): then one step of the
// loop's file calls, or every step from it on, fails. The session must end,
// and afterwards:
// - without a fault, every save succeeded (nothing on standard error) and
//   left no temporary file or journal behind, and each file holds exactly the
//   table in memory;
// - with one, the next start (faults gone) recovers the folder: it opens,
//   leaves nothing but the table files, and loads exactly the tables the
//   session ended with in memory (an entry whose save failed before its
//   commit point was undone; one past it stands and is completed);
// - either way the files load, giving the same records, and the shop's rules
//   still hold.
// And after every entry: the rule book holds; an entry refused or undone
// left the tables exactly as they were; one that stands added one record
// with the next id and changed nothing else but what an entry may (an
// untyped aquarium typed by its first specimen, the first unsold specimen
// of an order's species sold to its client, or none when the order waits).
// An input of odd length runs as on a terminal, with the lines the program
// adds there; nothing the screen shows, in either case, holds a control
// character but the line end and the tab, whatever was typed. An input whose
// length's second bit is set runs as a copy sharing the folder with others
// (the tables looked at again before every look, each entry applied again
// at its commit), where nothing else changes the files: it must end as a
// lone copy would.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_seam.h"
#include "storage/file_io.h"
#include "storage/folder.h"
#include "storage/save_journal.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/rule_book.h"
#include "storage/shop_check.h"
#include "storage/shop_rules.h"
#include "storage/shop_start.h"
#include "storage/table_files.h"
#include "storage/table_text.h"
#include "testing/shop_checks.h"
#include "testing/shop_session.h"

namespace fs = std::filesystem;

namespace {

MemorySeam* memory = nullptr;  // null when the runs go to a real folder
FileSeam* disk = nullptr;
std::string real_folder;  // holding db/, when on disk

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_session: %s\n", what.c_str());
  std::abort();
}

// Whether UTF-8 `text` holds a character a terminal acts on rather than
// shows: a control character of ASCII or Latin-1, but for the line end and
// the tab.
bool acts_on_terminal(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
      return true;
  }
  return false;
}

std::string read_whole(const std::string& path) {
  std::string data, error;
  require(read_file(path, data, error), error);
  return data;
}

std::vector<std::string> names_in_db() {
  std::vector<std::string> names;
  if (memory != nullptr) {
    for (const auto& entry : memory->listing("db")) names.push_back(entry.first);
    return names;
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("db", ec))
    names.push_back(e.path().filename().string());
  require(!ec, "cannot list db/");
  return names;
}

// Nothing but the six table files in db/.
void require_only_tables() {
  for (const std::string& name : names_in_db()) {
    bool table_file = false;
    for (TableId id : all_table_ids()) table_file = table_file || name == table_base(id);
    require(table_file, "left behind in db/: " + name);
  }
}

void require_files_hold_globals() {
  for (TableId id : all_table_ids())
    require(shop_checks::format_global(id) == read_whole(table_path("db", id)),
            "file differs from the table in memory: " + table_path("db", id));
}

// ---- each entry, as the menu loop runs it ----

ShopTables before_entry;  // the tables as the entry's dialogue began

template <typename Record>
std::string grown_by(const Table<Record>& before, const Table<Record>& after, bool grows) {
  const size_t want = before.items.size() + (grows ? 1 : 0);
  if (after.items.size() != want)
    return std::to_string(before.items.size()) + " records became " +
           std::to_string(after.items.size());
  if (grows && after.items.back().id != before.last_id + 1)
    return "the new record got id " + std::to_string(after.items.back().id) + " after last id " +
           std::to_string(before.last_id);
  return "";
}

// The first unsold specimen of the species, by position, or -1.
int32_t first_unsold(const Table<Specimen>& specimens, int32_t fish_id) {
  for (size_t i = 0; i < specimens.items.size(); ++i)
    if (specimens.items[i].fish_id == fish_id && specimens.items[i].is_sold == 0)
      return static_cast<int32_t>(i);
  return -1;
}

// A record that stood before the entry is as it was, but for the one change
// an entry may make to it (`allowed`, which gives the record as the change
// would leave it).
template <typename Record, typename Allowed>
void require_kept(const Table<Record>& before, const Table<Record>& after, const char* what,
                  Allowed allowed) {
  for (size_t i = 0; i < before.items.size(); ++i) {
    Record expected = before.items[i];
    allowed(i, expected);
    require(shop_checks::fields(after.items[i]) == shop_checks::fields(expected),
            std::string(what) + " changed: " + shop_checks::fields(before.items[i]) + " became " +
                shop_checks::fields(after.items[i]));
  }
}

void check_entry(bool stands, const EntryOutcome& e) {
  if (!stands) {
    std::string d = shop_checks::difference_from_globals(before_entry);
    require(d.empty(), "a refused or undone entry changed the tables: " + d);
    return;
  }
  const ShopTables& b = before_entry;
  for (TableId id : all_table_ids()) {
    std::string d = with_table(shop, id, [&](const auto& after) {
      return grown_by(table_in<record_of<decltype(after)>>(b), after, id == e.table);
    });
    require(d.empty(), std::string(table_base(id)) + ": " + d);
  }
  const Specimen* new_specimen = e.table == TableId::SPECIMENS ? &specimens.items.back() : nullptr;
  const Order* new_order = e.table == TableId::ORDERS ? &orders.items.back() : nullptr;
  // Only a specimen types its aquarium, only when it had none.
  require_kept(b.aquariums, aquariums, "an aquarium", [&](size_t, Aquarium& a) {
    if (new_specimen != nullptr && a.id == new_specimen->aquarium_id && a.type == FISH_TYPE_NONE)
      a.type = fishes.find(new_specimen->fish_id)->type;
  });
  // An order takes the first unsold specimen of its species, or waits only
  // when there is none.
  const int32_t taken = new_order != nullptr ? first_unsold(b.specimens, new_order->fish_id) : -1;
  require_kept(b.specimens, specimens, "a specimen", [&](size_t i, Specimen& s) {
    if (static_cast<int32_t>(i) == taken) s.is_sold = new_order->client_id;
  });
  if (new_order != nullptr)
    require(new_order->is_exicuted == (taken < 0 ? 0 : b.specimens.items[static_cast<size_t>(taken)].id),
            "order " + shop_checks::fields(*new_order) + " did not take the first unsold specimen");
  require_kept(b.feeds, feeds, "a feed", [](size_t, Feed&) {});
  require_kept(b.fishes, fishes, "a species", [](size_t, Fish&) {});
  require_kept(b.clients, clients, "a client", [](size_t, Client&) {});
  require_kept(b.orders, orders, "an order", [](size_t, Order&) {});
  require(check_shop(shop).empty(), "the rule book is broken after an entry");
  std::string rule = shop_checks::shop_rule_violation(shop);
  require(rule.empty(), "after an entry: " + rule);
}

const EntryWatch WATCH = {[] { before_entry = shop; }, check_entry};

void start_over() {
  if (memory != nullptr) {
    memory->clear();
  } else {
    std::error_code ec;
    fs::remove_all("db", ec);
    require(!ec, "cannot empty " + real_folder);
  }
  require(shop_session::put_small_shop(*disk), "cannot write the small shop");
}

void remove_real_folder() {
  std::error_code ec;
  fs::remove_all(real_folder, ec);
}

// A temporary folder to work in for good: libFuzzer itself keeps to
// absolute paths.
void enter_real_folder() {
  std::error_code ec;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
    base = fs::temp_directory_path();
  std::string templ = (base / "fishshop-fuzz-XXXXXX").string();
  require(::mkdtemp(templ.data()) != nullptr, "cannot make a temporary folder in " + base.string());
  real_folder = templ;
  std::atexit(remove_real_folder);
  require(::chdir(real_folder.c_str()) == 0, "cannot enter " + real_folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("FISHSHOP_FUZZ_ON_DISK") != nullptr) {
    enter_real_folder();
    disk = &real_file_seam();
  } else {
    memory = new MemorySeam;
    disk = memory;
  }
  start_over();
  FileSeamOverride in_memory(*disk);
  std::string error;
  require(load_all_tables("db", shop, error), "small shop refused: " + error);
  // A table the session never saved must still match its file.
  require_files_hold_globals();
  require(shop_checks::shop_rule_violation(shop).empty(), "the small shop breaks the shop's rules");
  require(check_shop(shop).empty(), "the small shop breaks the rule book");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_over();
  shop_session::Fault fault;
  std::string_view input = shop_session::split_fault(
      std::string_view(reinterpret_cast<const char*>(data), size), fault);
  shop_session::End end =
      shop_session::run(*disk, input, fault, &WATCH, size % 2 == 1, size % 4 >= 2);
  require(end.opened, "the small shop did not open: " + end.err);
  require(!acts_on_terminal(end.out), "the screen got a control character: " + end.out);
  require(end.status == (end.answer_missing ? 1 : 0),
          "exit status " + std::to_string(end.status) + " does not tell how the input ended");
  if (memory != nullptr)
    require(memory->open_descriptors() == 0,
            std::to_string(memory->open_descriptors()) + " descriptors left open");

  FileSeamOverride in_memory(*disk);
  std::string rule = shop_checks::shop_rule_violation(shop);
  require(rule.empty(), "after the session: " + rule);
  ShopTables ended = shop;
  if (end.failures == 0) {
    require(end.err.empty(), "a save failed or warned: " + end.err);
    require_only_tables();
    require_files_hold_globals();
  } else {
    // The next start, on a disk that works again.
    std::vector<std::string> notices;
    std::string error;
    ShopTables started;
    Folder folder;
    require(open_shop_files("db", folder, started, notices, error),
            "the next start failed: " + error + "\nafter: " + end.err);
    require_only_tables();
  }
  clear_all_tables();
  std::string error;
  require(load_all_tables("db", shop, error), "files refused after the session: " + error);
  std::string difference = shop_checks::difference_from_globals(ended);
  require(difference.empty(), "files differ from the tables the session ended with: " + difference +
                                  "\nafter: " + end.err);
  return 0;
}
