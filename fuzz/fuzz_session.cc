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
//
// An input may also begin with a set-up (see split_setup below): a shop
// decoded from it instead of the small shop (kept ids among its files),
// every job on a pool of threads however small the shop, a power cut at a
// step of the loop's calls (in memory: what was not made durable may be
// undone, as the input chooses), and a start with a fault of its own (one
// call, or every call from one on, reads and writes cut short or not)
// after the session. That start either refuses or opens the shop the
// session left; the clean start after it must open, and must find every
// entry the session committed: the tables the session ended with, or after
// a power cut, those after some entry from the last whose saves all went
// through on. Either way the rule book holds. Before those starts --check
// looks at the folder: it changes nothing, and is clean exactly when the
// next start has nothing to settle or warn of (but for a journal to finish
// and the temporary files an interrupted save left, which a start settles
// without a word).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/console.h"
#include "console/messages.h"
#include "console/tools/tools.h"
#include "storage/disk/file_seam.h"
#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/russian.h"
#include "storage/rules/shop_check.h"
#include "storage/rules/shop_rules.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "storage/pool/thread_pool.h"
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

// Nothing but the files a save writes in db/: the six tables, the kept ids
// and the history.
void require_only_tables() {
  const std::vector<std::string>& saved = journalled_file_names();
  for (const std::string& name : names_in_db())
    require(std::find(saved.begin(), saved.end(), name) != saved.end(),
            "left behind in db/: " + name);
}

void require_files_hold_globals() {
  for (TableId id : all_table_ids())
    require(shop_checks::format_global(id) == read_whole(table_path("db", id)),
            "file differs from the table in memory: " + table_path("db", id));
}

// ---- each entry, as the menu loop runs it ----

ShopTables before_entry;  // the tables as the entry's dialogue began
// The tables at the start and after each entry that stood, and the first
// of them a power cut may take back to: the one after the last entry whose
// saves, and all before, went through.
std::vector<ShopTables> states;
size_t durable_from = 0;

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
  states.push_back(shop);
  if (shop_session::failures_so_far() == 0) durable_from = states.size() - 1;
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

// ---- the set-up an input may begin with ----

struct Setup {
  bool varied = false;  // the shop decoded from the input, not the small shop
  ShopTables shop;
  bool threads = false;    // every job on a pool, however small
  long crash_step = 0;     // the power goes at this call of the loop; 0: never
  uint16_t undo_seed = 0;  // which changes not durable the cut undoes
  shop_session::Fault start_fault;  // of the start after the session; step 0: none
  bool cut_short = false;  // that start's reads and writes cut short
};

// An input that begins with a byte from 0xC0 to 0xDF carries a set-up: its
// low five bits say which parts follow, in this order: bit 0 a shop (a
// length byte, then that many bytes for shop_session::shop_of_bytes), bit 1
// a faulted start (a byte whose low three bits choose the errno and bit 3 a
// lasting fault, then two bytes of step, 1 to 4096), bit 2 a power cut (two
// bytes of step, 1 to 4096, two of what it undoes; in memory only), bit 3 a
// pool for every job, bit 4 the faulted start's reads and writes cut short.
// The session follows, with its own fault header. A set-up cut off by the
// input's end counts as none.
std::string_view split_setup(std::string_view input, Setup& setup) {
  setup = Setup{};
  if (input.empty()) return input;
  const unsigned char mode = static_cast<unsigned char>(input[0]);
  if (mode < 0xC0 || mode > 0xDF) return input;
  size_t at = 1;
  auto take = [&](size_t n, std::string_view& part) {
    if (input.size() - at < n) return false;
    part = input.substr(at, n);
    at += n;
    return true;
  };
  auto byte = [](std::string_view part, size_t i) { return static_cast<unsigned char>(part[i]); };
  std::string_view part;
  Setup s;
  if (mode & 1) {
    if (!take(1, part)) return input;
    const size_t length = byte(part, 0);
    if (!take(length, part)) return input;
    s.varied = true;
    s.shop = shop_session::shop_of_bytes(part);
  }
  if (mode & 2) {
    if (!take(3, part)) return input;
    // The session's own fault header gives the same errnos.
    const char header[3] = {static_cast<char>(0xF0 | (byte(part, 0) & 0x0F)), part[1], part[2]};
    std::string_view rest = shop_session::split_fault(std::string_view(header, 3), s.start_fault);
    (void)rest;
  }
  if (mode & 4) {
    if (!take(4, part)) return input;
    s.crash_step = 1 + byte(part, 0) + 256 * (byte(part, 1) & 0x0F);
    s.undo_seed = static_cast<uint16_t>(byte(part, 2) | byte(part, 3) << 8);
  }
  s.threads = (mode & 8) != 0;
  s.cut_short = (mode & 16) != 0;
  setup = std::move(s);
  return input.substr(at);
}

void start_over(const Setup& setup) {
  if (memory != nullptr) {
    memory->clear();
  } else {
    std::error_code ec;
    fs::remove_all("db", ec);
    require(!ec, "cannot empty " + real_folder);
  }
  if (setup.varied) require(shop_session::put_shop(*disk, setup.shop), "cannot write the shop");
  else require(shop_session::put_small_shop(*disk), "cannot write the small shop");
}

// The first of the states from durable_from on that the global tables are,
// or "" with the difference from the last one.
bool globals_are_a_durable_state(std::string& difference) {
  for (size_t i = durable_from; i < states.size(); ++i) {
    difference = shop_checks::difference_from_globals(states[i]);
    if (difference.empty()) return true;
  }
  return false;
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
  start_over(Setup{});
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
  Setup setup;
  std::string_view input =
      split_setup(std::string_view(reinterpret_cast<const char*>(data), size), setup);
  if (memory == nullptr) setup.crash_step = 0;  // a real disk cannot lose its power here
  std::optional<PoolSettingsOverride> pool;
  if (setup.threads) pool.emplace(PoolSettings{2, DEFAULT_SPLIT_BYTES, 0});
  start_over(setup);
  std::string error;
  states.clear();
  durable_from = 0;
  {
    ShopTables initial;
    require(shop_session::start_shop(*disk, initial, error), "the shop did not open: " + error);
    require(shop_checks::shop_rule_violation(initial).empty(),
            "the shop breaks the shop's rules: " + shop_checks::shop_rule_violation(initial));
    require(check_shop(initial).empty(), "the shop breaks the rule book");
    states.push_back(std::move(initial));
  }
  shop_session::Fault fault;
  input = shop_session::split_fault(input, fault);
  if (setup.crash_step > 0) fault = shop_session::Fault{setup.crash_step, true, EIO};
  shop_session::End end =
      shop_session::run(*disk, input, fault, &WATCH, size % 2 == 1, size % 4 >= 2);
  require(end.opened, "the shop did not open: " + end.err);
  require(!acts_on_terminal(end.out), "the screen got a control character: " + end.out);
  require(end.status == (end.answer_missing ? 1 : 0),
          "exit status " + std::to_string(end.status) + " does not tell how the input ended");
  if (memory != nullptr)
    require(memory->open_descriptors() == 0,
            std::to_string(memory->open_descriptors()) + " descriptors left open");

  std::string rule = shop_checks::shop_rule_violation(shop);
  require(rule.empty(), "after the session: " + rule);
  ShopTables ended = shop;
  // What the next starts must find: the tables the session ended with, or
  // after a power cut one of the states it may have left.
  if (setup.crash_step == 0) {
    states.assign(1, ended);
    durable_from = 0;
  }
  std::string after = "\nafter: " + end.err;
  if (setup.crash_step > 0) {
    uint32_t bits = setup.undo_seed;
    const int asked = memory->power_cut([&bits] {
      bits = bits * 1103515245u + 12345u;
      return (bits >> 16) % 2 == 1;
    });
    after += "\nafter a power cut at step " + std::to_string(setup.crash_step) + " (" +
             std::to_string(asked) + " changes not durable)";
  }
  // --check on what the session (and the cut) left changes nothing; how
  // it agrees with the next start is checked there.
  int check_status = -1;
  std::string check_said;
  if (memory != nullptr) {
    const std::map<std::string, std::string> left = memory->listing("db");
    std::string err;
    Console console = string_console("", &check_said, &err);
    {
      FileSeamOverride in_memory(*disk);
      check_status = run_check(console, "db");
    }
    check_said += err;
    require(check_status == 0 || check_status == 1,
            "--check ended with status " + std::to_string(check_status));
    require(memory->listing("db") == left, "--check changed the folder" + after);
    require(memory->open_descriptors() == 0, "--check left descriptors open");
  }
  if (setup.start_fault.step > 0) {
    FaultySeam faulty;
    faulty.under = disk;
    shop_session::arm(faulty, setup.start_fault);
    faulty.all_short = setup.cut_short;
    ShopTables got;
    std::string refusal;
    const bool opened = shop_session::start_shop(faulty, got, refusal);
    after += "\nafter a start with a fault at step " + std::to_string(setup.start_fault.step) +
             (setup.start_fault.lasting ? " and on" : "") + ": " +
             (opened ? "opened" : "refused: " + refusal);
    if (opened) {
      FileSeamOverride in_memory(*disk);
      ShopTables held = shop;
      shop = got;
      std::string difference;
      require(globals_are_a_durable_state(difference),
              "a start with a fault opened other tables: " + difference + after);
      require(check_shop(shop).empty(), "a start with a fault broke the rule book" + after);
      shop = held;
    }
  }

  FileSeamOverride in_memory(*disk);
  const bool untouched = end.failures == 0 && setup.crash_step == 0 && setup.start_fault.step == 0;
  if (untouched) {
    require(end.err.empty(), "a save failed or warned: " + end.err);
    require_only_tables();
    require_files_hold_globals();
    require(check_status != 1, "--check finds problems after a clean session:\n" + check_said);
  } else {
    // The next start, on a disk that works again.
    std::vector<std::string> notices;
    ShopTables started;
    Folder folder;
    require(open_shop_files("db", folder, started, notices, error),
            "the next start failed: " + error + after);
    require_only_tables();
    if (check_status >= 0 && setup.start_fault.step == 0) {
      // A start finishes a journal and clears what an interrupted save
      // left without a word; --check names each such file.
      size_t leftovers = 0;
      for (const std::string& silent : {fill(msg::LEFTOVER, {""}), fill(msg::JOURNAL_WILL_FINISH, {""})})
        for (size_t at = check_said.find(silent); at != std::string::npos;
             at = check_said.find(silent, at + 1))
          ++leftovers;
      const bool nothing = notices.empty() && check_shop(started).empty();
      const bool only_leftovers =
          leftovers > 0 &&
          check_said.find(fill(msg::CHECK_FOUND, {std::to_string(leftovers)})) != std::string::npos;
      require(check_status == 0 ? nothing : !nothing || only_leftovers,
              std::string("--check ") + (check_status == 0 ? "is clean" : "finds problems") +
                  " but the next start " + (nothing ? "has nothing to say" : "says: ") +
                  (notices.empty() ? "" : notices.front()) + "\n--check:\n" + check_said + after);
    }
  }
  clear_all_tables();
  require(load_all_tables("db", shop, error), "files refused after the session: " + error + after);
  std::string difference;
  require(globals_are_a_durable_state(difference),
          "files differ from the tables the session committed: " + difference + after);
  require(check_shop(shop).empty(), "the rule book is broken in the files left" + after);
  require(shop_checks::shop_rule_violation(shop).empty(),
          "in the files left: " + shop_checks::shop_rule_violation(shop) + after);
  return 0;
}
