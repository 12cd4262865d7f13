// Any journal and temporary files, as a start finds them beside the small
// shop's six table files (in a folder in memory), recovered by the start.
//
// The input's first byte says how the folder is made, its second which
// tables have a temporary "<table>.new", and the rest, cut at zero bytes,
// gives a journal text and then those files' contents:
//   bit 0   the journal is made here over the temporary files, checksums
//           right (else the first piece is the journal as it is);
//   bits 1-3 that many of its files already renamed (their temporary files
//           gone, the table files holding the new content);
//   bit 4   one of its files damaged after its checksum was taken;
//   bit 5   the journal made as names alone, with no sizes and checksums
//           (no program of ours writes that);
//   bit 6   a leftover "journal.new" (holding the first piece);
//   bit 7   the folder is read-only.
// Whatever the input, the start ends, and afterwards:
// - it did what --check predicted (examine_journal), and a second start has
//   nothing left to do;
// - each table file holds what it held or the content of its temporary file;
//   the files a journal finished are all the ones it named;
// - a start that went ahead leaves no journal or temporary file in a folder
//   it may write, and changes nothing in one it may not;
// - a start that stopped names a table file that is no table (found so, or
//   made so by a journal) or, in a read-only folder, a journal to finish;
// - a journal made here over files that are tables finishes them all, and
//   one with a damaged file, or of names alone, is dropped, leaving every
//   file as found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/disk/folder.h"
#include "testing/memory_seam.h"
#include "storage/records.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "testing/shop_session.h"

namespace {

MemorySeam* memory = nullptr;

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_journal: %s\n", what.c_str());
  std::abort();
}

// True iff `text` loads as the table whose file is `base`.
bool is_table(const std::string& base, const std::string& text) {
  MemorySeam scratch;
  scratch.put_file("t/" + base, text);
  FileSeamOverride over(scratch);
  ShopTables tables;
  std::string error;
  for (const auto& [name, old] : shop_session::small_shop())
    if (name != base) scratch.put_file("t/" + name, old);
  return load_all_tables("t", tables, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory = new MemorySeam;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0];
  const unsigned temps = data[1];
  const bool made_here = (mode & 1) != 0;
  const size_t renamed_wanted = (mode >> 1) & 7;
  const bool damaged = (mode & 16) != 0;
  const bool names_alone = (mode & 32) != 0;
  const bool leftover = (mode & 64) != 0;
  const bool read_only = (mode & 128) != 0;

  std::vector<std::string> pieces;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (;;) {
    size_t zero = rest.find('\0');
    pieces.emplace_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  auto piece = [&pieces](size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };

  memory->clear();
  std::map<std::string, std::string> found;   // each table file as the start finds it
  std::map<std::string, std::string> newer;   // the new content a table may take
  for (const auto& [name, text] : shop_session::small_shop()) {
    memory->put_file("db/" + name, text);
    found[name] = text;
  }
  std::vector<JournalEntry> entries;
  size_t next_piece = 1;
  for (size_t i = 0; i < shop_session::small_shop().size(); ++i) {
    if ((temps & (1u << i)) == 0) continue;
    const std::string& name = shop_session::small_shop()[i].first;
    std::string content = piece(next_piece++);
    Checksum sum;
    sum.add(content.data(), content.size());
    entries.push_back({name, sum.size, sum.value()});
    newer[name] = content;
  }
  std::string journal;
  if (made_here) {
    if (names_alone) {
      for (const JournalEntry& e : entries) journal += e.name + "\n";
    } else if (!entries.empty()) {
      journal = journal_text(entries);
    }
  } else {
    journal = piece(0);
  }
  // The files already renamed, then the damage, then the rest on disk.
  size_t renamed = made_here ? std::min(renamed_wanted, entries.size()) : 0;
  std::set<std::string> on_disk_new;
  for (size_t i = 0; i < renamed; ++i) {
    found[entries[i].name] = newer[entries[i].name];
    on_disk_new.insert(entries[i].name);
  }
  bool damage_done = false;
  if (damaged && !entries.empty()) {
    std::string& victim = newer[entries.back().name];
    if (victim.empty()) victim = "x";
    else victim.back() ^= 1;
    if (on_disk_new.count(entries.back().name) != 0) found[entries.back().name] = victim;
    damage_done = true;
  }
  for (const auto& [name, text] : found) memory->put_file("db/" + name, text);
  for (const auto& [name, text] : newer)
    if (on_disk_new.count(name) == 0) memory->put_file("db/" + name + ".new", text);
  if (made_here ? !entries.empty() : !journal.empty() || pieces.size() > 1)
    memory->put_file(std::string("db/") + JOURNAL, journal);
  if (leftover) memory->put_file(std::string("db/") + JOURNAL + ".new", piece(0));
  memory->read_only = read_only;
  const std::map<std::string, std::string> before = memory->listing("db");

  std::vector<JournalEntry> named;
  std::set<std::string> journal_names;
  if (parse_journal(journal, named))
    for (const JournalEntry& e : named) journal_names.insert(e.name);

  // What --check predicts the start will do, looked at first.
  JournalOutlook predicted;
  bool looked;
  {
    FileSeamOverride over(*memory);
    Folder db;
    std::string ignored;
    looked = open_folder("db", db, ignored) &&
             examine_journal(db, journalled_file_names(), predicted, ignored);
  }
  require(memory->listing("db") == before, "looking at the journal changed the folder");

  ShopTables tables;
  std::vector<std::string> notices;
  std::string error;
  bool started;
  {
    FileSeamOverride over(*memory);
    Folder folder;
    started = open_shop_files("db", folder, tables, notices, error);
  }
  memory->read_only = false;
  require(memory->open_descriptors() == 0, "descriptors left open");
  const std::map<std::string, std::string> after = memory->listing("db");
  require(started || !error.empty(), "a start stopped without a reason");

  std::set<std::string> changed;
  for (const auto& [name, old] : found) {
    auto it = after.find(name);
    require(it != after.end(), "db/" + name + " is gone");
    if (it->second == old) continue;
    require(newer.count(name) != 0 && it->second == newer[name],
            "db/" + name + " holds neither what it held nor its temporary file");
    changed.insert(name);
  }
  if (!changed.empty()) {
    require(journal_names.size() > 0, "a table changed with no journal");
    for (const auto& [name, content] : newer)
      require(journal_names.count(name) == 0 || changed.count(name) != 0 ||
                  content == found[name] || on_disk_new.count(name) != 0,
              "the journal finished some of its files but not db/" + name);
  }
  if (read_only) {
    require(after == before, "a start changed a read-only folder");
  } else if (started) {
    for (const auto& [name, content] : after)
      require(found.count(name) != 0, "left behind in db/: " + name);
  }
  if (!started) {
    // A start stops for a table file that is no table (as found, or as a
    // journal finished it), or for a journal it may not finish.
    bool named_bad = read_only && error.find(std::string("db/") + JOURNAL) != std::string::npos;
    for (const auto& [name, old] : found)
      named_bad = named_bad || (error.find("db/" + name) != std::string::npos &&
                                !is_table(name, after.at(name)));
    require(named_bad, "a start stopped for no file that is no table: " + error);
  }

  // The start did what --check said it would: the files a finished journal
  // replaces take their new content, and nothing else changes.
  if (started && looked && !read_only) {
    for (const auto& [name, old] : found) {
      bool replaced = false;
      for (const std::string& r : predicted.replaced) replaced = replaced || r == name;
      require(after.at(name) == (replaced ? newer[name] : old),
              "the start did not do what --check predicted for db/" + name);
    }
    // One start settles it: a second finds nothing to do.
    ShopTables again;
    std::vector<std::string> second_notices;
    {
      FileSeamOverride over(*memory);
      Folder folder;
      require(open_shop_files("db", folder, again, second_notices, error),
              "a second start failed: " + error);
    }
    if (!second_notices.empty())
      require(false, "a second start had something to do: " + second_notices.front());
    require(memory->listing("db") == after, "a second start changed the folder");
  }

  if (made_here && !read_only && !entries.empty()) {
    bool all_tables = true;
    for (const JournalEntry& e : entries) all_tables = all_tables && is_table(e.name, newer[e.name]);
    if (damage_done || names_alone) {
      require(changed.empty(), "a journal with a damaged file or of names alone was not dropped: " + error);
    } else if (!damage_done && all_tables) {
      require(started, "a sound journal over tables did not start: " + error);
      for (const JournalEntry& e : entries)
        require(after.at(e.name) == newer[e.name], "a sound journal left db/" + e.name + " old");
    }
  }
  return 0;
}
