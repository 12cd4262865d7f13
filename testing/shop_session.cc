/*
 * Builds small shops, turns seeds or input bytes into disk faults, and runs console sessions over
 * a chosen file seam. The way in is to put a shop in db/, split the fault off an input, then call
 * run(), which opens the shop on the plain disk and swaps in the faulty seam for the menu loop
 * alone. Code that takes no seam argument is steered by a scoped FileSeamOverride, so the object
 * must live across the calls it serves. Sessions share the global tables and the `running`
 * pointer, so they must follow one another, not overlap.
 */
#include "testing/shop_session.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "console/terminal/console.h"
#include "console/terminal/encoding.h"
#include "console/menus/main_loop.h"
#include "console/menus/problems.h"
#include "storage/rules/rule_book.h"
#include "storage/rules/shop_check.h"
#include "storage/disk/folder.h"
#include "storage/records.h"
#include "storage/shop/shop_start.h"
#include "storage/shop/shop_sync.h"
#include "storage/text/history_file.h"
#include "storage/text/table_files.h"

namespace shop_session {

namespace {

const FaultySeam* running = nullptr;  // the menu loop's seam while run() runs it

// Faults a disk really gives a save.
constexpr int FAULT_ERRNOS[] = {EIO, ENOSPC, EDQUOT, EACCES, EROFS, EFBIG, EPERM, EMFILE};

std::string lines(std::initializer_list<const char*> utf8_lines) {
  std::string text;
  for (const char* line : utf8_lines) text += cp866(line) + "\n";
  return text;
}

}  // namespace

// A prefix too short for its form is left in the session text. Bytes F9 05 01 give ENOSPC (index
// 1), step 1 + 5 + 256 * 1 = 262, and a lasting fault since bit 3 of F9 is set.
std::string_view split_fault(std::string_view input, Fault& fault) {
  fault = Fault{};
  if (input.empty()) return input;
  const unsigned char mode = static_cast<unsigned char>(input[0]);
  const bool one = mode >= 0xF0 && input.size() >= 3;
  const bool two = mode >= 0xE0 && mode < 0xF0 && input.size() >= 4;
  if (!one && !two) return input;
  fault.err = FAULT_ERRNOS[mode & 7];
  fault.step = 1 + static_cast<unsigned char>(input[1]) +
               256 * (static_cast<unsigned char>(input[2]) & 0x0F);
  if (one) {
    fault.lasting = (mode & 8) != 0;
    return input.substr(3);
  }
  // Counted from the first step, so the second fault falls at least one call later.
  fault.second_step = fault.step + 1 + static_cast<unsigned char>(input[3]);
  return input.substr(4);
}

const std::vector<std::pair<std::string, std::string>>& small_shop() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"aquarium", lines({"3", "1", "Риф", "1", "2", "Озеро", "2", "3", "Пустой", "0"})},
      {"feed", lines({"3", "1", "Мотыль", "2", "Хлопья", "2147483646", "Артемия"})},
      {"fish", lines({"3", "1", "Пиранья", "1", "1", "2", "Гуппи", "2", "2", "3", "Неон", "2", "2"})},
      {"speciment", lines({"3", "1", "1", "1", "300", "20", "1", "2", "1", "1", "50", "10", "0",
                           "3", "2", "2", "5", "3", "0"})},
      {"client", lines({"2", "1", "Иванов Иван", "2", "Петрова Анна"})},
      {"order", lines({"2", "1", "1", "1", "1", "2", "3", "2", "0"})},
  };
  return files;
}

bool put_small_shop(FileSeam& seam) {
  int rc = seam.make_folder(AT_FDCWD, "db", SHOP_FOLDER_MODE);
  if (rc < 0 && rc != -EEXIST) return false;
  int dir = seam.open_folder(AT_FDCWD, "db");
  if (dir < 0) return false;
  bool all = true;
  for (const auto& [name, text] : small_shop()) {
    // The result is not looked at, since a fresh folder has nothing to remove.
    seam.unlink(dir, name.c_str());
    int fd = seam.create(dir, name.c_str(), 0644);
    if (fd < 0) {
      all = false;
      continue;
    }
    // In these three lines the call stands left of `&& all` so that it runs even after an earlier
    // failure; the other way round, one failure would skip later writes and leave files open. A
    // short write counts as a failure.
    all = seam.write(fd, text.data(), text.size()) == static_cast<long>(text.size()) && all;
    all = seam.sync(fd) == 0 && all;
    all = seam.close(fd) == 0 && all;
  }
  // The shop lasts through a power cut, as one in use does.
  all = seam.sync_folder(dir) == 0 && all;
  seam.close(dir);
  // The entry db itself belongs to the parent folder, so that is synced as well.
  const int parent = seam.open_folder(AT_FDCWD, ".");
  if (parent < 0) return false;
  all = seam.sync_folder(parent) == 0 && all;
  seam.close(parent);
  return all;
}

// Tables are filled in the order of their references: feeds before species, aquariums and species
// before specimens, clients and all of these before orders. Changing the order, or how many bytes
// a record takes, changes the shop that given bytes decode to.
ShopTables shop_of_bytes(std::string_view bytes) {
  size_t at = 0;
  auto next = [&]() -> unsigned {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0u;
  };
  ShopTables s;
  // Each record's byte: its low bit skips an id, the rest chooses; a
  // record `make` cannot place (no feed for a species...) is left out.
  auto fill = [&](auto& table, unsigned count, auto make) {
    int32_t id = 0;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned b = next();
      // The id moves on before `make` is asked, so a record left out leaves a gap in the ids too.
      id += 1 + static_cast<int32_t>(b & 1);
      record_of<decltype(table)> r;
      if (!make(b >> 1, i, r)) continue;
      r.id = id;
      table.add(r);
    }
    // With last_id at 2, a byte of 5 is odd and gives kept_id 2 + 1 + 2 % 3 = 5, and last_id
    // follows it.
    if (const unsigned k = next(); k & 1) {
      table.kept_id = table.last_id + 1 + static_cast<int32_t>((k >> 1) % 3);
      table.last_id = table.kept_id;
    }
  };
  auto name = [](char (&field)[NAME_SIZE], char letter, unsigned i) {
    std::snprintf(field, NAME_SIZE, "%c%u", letter, i + 1);
  };
  fill(s.aquariums, next() % 5, [&](unsigned b, unsigned i, Aquarium& a) {
    a.type = static_cast<int32_t>(b % 3);
    name(a.name, 'A', i);
    return true;
  });
  fill(s.feeds, next() % 4, [&](unsigned, unsigned i, Feed& f) {
    name(f.name, 'F', i);
    return true;
  });
  fill(s.fishes, next() % 5, [&](unsigned b, unsigned i, Fish& f) {
    if (s.feeds.items.empty()) return false;
    // The remainder by the number of feeds really present makes the id refer to an existing
    // record; the other tables pick theirs the same way.
    f.feed_id = s.feeds.items[b % s.feeds.items.size()].id;
    f.type = (b >> 2) % 2 == 0 ? FISH_TYPE_PREDATORY : FISH_TYPE_NON_PREDATORY;
    name(f.name, 'S', i);
    return true;
  });
  fill(s.specimens, next() % 7, [&](unsigned b, unsigned, Specimen& x) {
    if (s.fishes.items.empty()) return false;
    const Fish& fish = s.fishes.items[b % s.fishes.items.size()];
    std::vector<int32_t> homes;  // the aquariums of its type
    for (const Aquarium& a : s.aquariums.items)
      if (a.type == fish.type) homes.push_back(a.id);
    // A species with no aquarium of its type gets no specimen, which also keeps the remainder
    // below from dividing by zero.
    if (homes.empty()) return false;
    x.fish_id = fish.id;
    x.aquarium_id = homes[(b >> 3) % homes.size()];
    x.weigth = 1 + static_cast<int32_t>(next()) * 7;
    x.length = 1 + static_cast<int32_t>(next() % 90);
    return true;
  });
  fill(s.clients, next() % 4, [&](unsigned, unsigned i, Client& c) {
    name(c.fio, 'C', i);
    return true;
  });
  fill(s.orders, next() % 6, [&](unsigned b, unsigned, Order& o) {
    if (s.clients.items.empty() || s.fishes.items.empty()) return false;
    o.client_id = s.clients.items[b % s.clients.items.size()].id;
    o.fish_id = s.fishes.items[(b >> 2) % s.fishes.items.size()].id;
    // The bit only asks for a sale: with no unsold specimen of the species the order stays
    // waiting. A sale writes both sides, the client in the specimen and the specimen in the order,
    // and the order is then always added, so no specimen is sold to an order left out.
    if ((b >> 5) % 2 == 1)
      for (Specimen& x : s.specimens.items)
        if (x.fish_id == o.fish_id && x.is_sold == 0) {
          x.is_sold = o.client_id;
          o.is_exicuted = x.id;
          break;
        }
    return true;
  });
  return s;
}

// The override is needed because open_folder() and save_tables() are not handed the seam.
bool put_shop(FileSeam& seam, const ShopTables& tables) {
  FileSeamOverride on(seam);
  int rc = seam.make_folder(AT_FDCWD, "db", SHOP_FOLDER_MODE);
  if (rc < 0 && rc != -EEXIST) return false;
  // The folder itself lasts through a power cut, as a shop in use does.
  const int parent = seam.open_folder(AT_FDCWD, ".");
  if (parent < 0) return false;
  rc = seam.sync_folder(parent);
  seam.close(parent);
  if (rc < 0) return false;
  Folder folder;
  std::string error;
  if (!open_folder("db", folder, error)) return false;
  return save_tables(folder, tables, all_table_ids(), true).still_old.empty();
}

// Loads into a local first, so a failed start leaves the caller's `tables` as they were.
bool start_shop(FileSeam& seam, ShopTables& tables, std::string& error) {
  FileSeamOverride on(seam);
  std::vector<std::string> notices;
  Folder folder;
  ShopTables started;
  if (!open_shop_files("db", folder, started, notices, error)) return false;
  tables = std::move(started);
  return true;
}

std::string strays_in_db(const MemorySeam& disk) {
  std::string strays;
  const std::vector<std::string>& ours = written_file_names();
  for (const auto& [name, content] : disk.listing("db"))
    if (std::find(ours.begin(), ours.end(), name) == ours.end()) strays += name + "\n";
  return strays;
}

// Takes the seed apart by remainder and quotient, so each choice uses what the last one left. With
// 70 steps the range is 70 + 10 + 1 = 81, and steps 71 to 81 are past the end. Seed 1000 then
// gives step 29 and leaves 12, which gives EROFS (index 4) and leaves 1: lasting, not cut short.
Fault fault_of_seed(uint64_t seed, long steps, bool& cut_short) {
  Fault fault;
  const long range = steps + steps / 7 + 1;
  fault.step = 1 + static_cast<long>(seed % static_cast<uint64_t>(range));
  seed /= static_cast<uint64_t>(range);
  fault.err = FAULT_ERRNOS[seed % std::size(FAULT_ERRNOS)];
  seed /= std::size(FAULT_ERRNOS);
  fault.lasting = seed % 2 == 1;
  cut_short = (seed / 2) % 2 == 1;
  return fault;
}

// Step 0 leaves the seam untouched, a second step included. Settings already on the seam are not
// cleared, so start from a fresh one.
void arm(FaultySeam& seam, const Fault& fault) {
  if (fault.step <= 0) return;
  seam.fail_errno = fault.err;
  if (fault.lasting) seam.fail_from = fault.step;
  else seam.fail_steps.insert(fault.step);
  if (fault.second_step > 0) seam.fail_steps.insert(fault.second_step);
}

// The seam keeps a pointer to `disk`, which must outlive its use.
Fault arm_from_seed(FaultySeam& seam, FileSeam& disk, uint64_t seed, long steps) {
  bool cut_short = false;
  const Fault fault = fault_of_seed(seed, steps, cut_short);
  seam.under = &disk;
  arm(seam, fault);
  seam.all_short = cut_short;
  return fault;
}

// Bit 39 decides whether the power goes, and the bits above it start a linear congruential
// generator. Its top bit is used because the low bits of such a generator repeat after short
// periods. The state is shared by reference, so each call of the lambda draws a new answer and one
// seed gives the same run of answers.
bool power_cut_of_seed(MemorySeam& disk, uint64_t seed) {
  if ((seed >> 39) % 2 == 0) return false;
  uint64_t bits = seed >> 40;
  disk.power_cut([&bits] { return ((bits = bits * 6364136223846793005u + 1) >> 63) != 0; });
  return true;
}

std::string fault_said(const Fault& fault, bool power_cut) {
  return "\nafter a fault at step " + std::to_string(fault.step) + (fault.lasting ? " and on" : "") +
         (power_cut ? " and a power cut" : "");
}

End run(FileSeam& disk, std::string_view input, const Fault& fault, const EntryWatch* watch,
        bool on_terminal, bool shared) {
  End end;
  // Declared before the folder and the sync, so it is destroyed after them and `disk` is still in
  // place when they go.
  FileSeamOverride on_disk(disk);
  // The history's lines of one input are the same bytes at every run.
  HistoryClockOverride clock(SESSION_TIME);
  // The shop is global and would otherwise still hold the last session's records.
  clear_all_tables();
  std::vector<std::string> notices;
  std::string error;
  Folder folder;
  ShopSync sync;
  // Opened before the faulty seam exists, so calls made by the start are neither counted nor
  // failed.
  end.opened = open_shop_files("db", folder, shop, notices, error, false, shared ? &sync : nullptr);
  if (!end.opened) {
    end.err = error;
    return end;
  }
  for (const std::string& notice : notices) end.err += notice + "\n";

  FaultySeam faulty;
  faulty.under = &disk;
  arm(faulty, fault);
  ShopSession session(folder, shared ? &sync : nullptr);
  Console console = string_console(std::string(input), &end.out, &end.err);
  warn_about_problems(console, shop, "db", check_shop(shop));
  console.on_terminal = on_terminal;
  {
    // Covers the menu loop only; at the closing brace the calls go to `disk` again.
    FileSeamOverride failing(faulty);
    running = &faulty;
    end.status = run_menu(console, session, watch);
    // `faulty` is a local, so the pointer must not outlast the loop.
    running = nullptr;
  }
  end.answer_missing = console.answer_missing;
  end.failures = faulty.failures;
  end.trace = std::move(faulty.trace);
  return end;
}

long failures_so_far() { return running != nullptr ? running->failures : 0; }

// A call without a file name is printed as its call name alone, with no trailing space.
std::string trace_text(const std::vector<FaultySeam::Step>& trace) {
  std::string text;
  for (const FaultySeam::Step& s : trace)
    text += std::string(file_call_name(s.call)) + (s.name.empty() ? "" : " " + s.name) + "\n";
  return text;
}

}  // namespace shop_session
