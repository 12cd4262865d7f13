#include "storage/disk/save_journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>

#include "storage/disk/file_seam.h"
#include "storage/messages.h"
#include "storage/russian.h"

// One file, longer than a file here usually is: the journal is written by a
// save and read by the next save that finds one left, by the start's
// recovery and by the tools' look at what a start would do. One reading of
// it and of the files it names (look_at_journal) serves them all, and kept
// beside the one writer of the journal, its readers cannot drift from it.

namespace {

using namespace storage_msg;

const char* const HEADER = "fishshop journal 3";
const char* const HEADER_BEFORE_APPENDS = "fishshop journal 2";
const char* const APPEND_WORD = "append";

bool parse_number(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool in(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What reading a file whole gave.
enum class Look {
  READ,        // every byte its size says, and not one more
  MISSING,     // no such file
  NOT_A_FILE,  // a folder, FIFO, device or socket in its place
  UNWANTED,    // its size is not the one looked for: not read
  FAILED,      // it could not be read: nothing is known of its content
};

// Reads the regular file `name` of `dir` whole, handing each piece to
// `sink`, if `wanted` takes its size. A read that ends before that size, or
// goes past it, is a failure like a read error: the file was not read as it
// is, so nothing may be decided on what came. `error` is set for
// NOT_A_FILE and FAILED.
Look read_exactly(int dir, const std::string& name, const std::string& shown,
                  const std::function<bool(uint64_t size)>& wanted,
                  const std::function<void(std::string_view)>& sink, std::string& error) {
  FileSeam& seam = file_seam();
  int fd = seam.open_read(dir, name.c_str());
  if (fd == -ENOENT) return Look::MISSING;
  if (fd == -ENXIO) {  // a socket, or a device with no driver
    failed(error, CANNOT_OPEN_FILE, shown, ENXIO);
    return Look::NOT_A_FILE;
  }
  if (fd < 0) {
    failed(error, CANNOT_OPEN_FILE, shown, -fd);
    return Look::FAILED;
  }
  struct stat st;
  Look look = Look::READ;
  if (int rc = seam.stat_open(fd, st); rc < 0) {
    failed(error, CANNOT_READ_FILE, shown, -rc);
    look = Look::FAILED;
  } else if (!S_ISREG(st.st_mode)) {
    failed_as(error, CANNOT_READ_FILE, shown, file_kind_in_place(st.st_mode));
    look = Look::NOT_A_FILE;
  } else if (!wanted(static_cast<uint64_t>(st.st_size))) {
    look = Look::UNWANTED;
  } else {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::vector<char> piece(64 * 1024);
    uint64_t got = 0;
    for (;;) {
      long n = seam.read(fd, piece.data(), piece.size());
      if (n < 0) {
        failed(error, CANNOT_READ_FILE, shown, static_cast<int>(-n));
        look = Look::FAILED;
        break;
      }
      if (n == 0 || got + static_cast<uint64_t>(n) > size) {
        if (n != 0 || got != size) {
          failed_as(error, CANNOT_READ_FILE, shown, READ_NOT_AS_SIZE);
          look = Look::FAILED;
        }
        break;
      }
      got += static_cast<uint64_t>(n);
      sink(std::string_view(piece.data(), static_cast<size_t>(n)));
    }
  }
  seam.close(fd);
  return look;
}

// Whether the file `name` in `dir` is a regular file of exactly the size
// and checksum the journal gives. Returns false with `error` set iff that
// cannot be known: the file is there but could not be read, or was `seen`
// as a regular file just before and now is not there (no save runs
// meanwhile, so the two looks cannot both be right). A link there is none
// of ours: a rename would put it in the file's place.
bool matches(int dir, const std::string& name, const std::string& shown, bool seen,
             const JournalEntry& e, bool& same, std::string& error) {
  Checksum sum;
  same = false;
  struct stat st;
  if (int rc = file_seam().stat_entry(dir, name.c_str(), st); rc < 0 && rc != -ENOENT) {
    return failed(error, CANNOT_READ_FILE, shown, -rc);
  } else if (rc == 0 && S_ISLNK(st.st_mode)) {
    error.clear();
    return true;
  }
  switch (read_exactly(
      dir, name, shown, [&e](uint64_t size) { return size == e.size; },
      [&sum](std::string_view piece) { sum.add(piece.data(), piece.size()); }, error)) {
    case Look::FAILED: return false;
    case Look::READ: same = sum.size == e.size && sum.value() == e.sum; return true;
    case Look::MISSING:
      if (seen) return failed(error, CANNOT_OPEN_FILE, shown, ENOENT);
      break;
    case Look::NOT_A_FILE:
    case Look::UNWANTED: break;
  }
  error.clear();
  return true;
}

// ---- a block appended to a file ----

// Whether the `a.size` bytes of the file from `offset` on are the block the
// append names (its checksum). False with `error` set iff they could not be
// read; a file too short for them is no failure, only not the block.
bool holds_block_at(const Place& file, uint64_t offset, const JournalAppend& a, bool& same,
                    std::string& error) {
  FileSeam& seam = file_seam();
  same = false;
  int fd = seam.open_read(file.dir, file.name.c_str());
  if (fd == -ENOENT) return true;
  if (fd < 0) return failed(error, CANNOT_OPEN_FILE, file.shown(), -fd);
  Checksum sum;
  std::vector<char> piece(64 * 1024);
  bool read = true;
  while (sum.size < a.size) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(piece.size(), a.size - sum.size));
    long n = seam.read_at(fd, piece.data(), room, offset + sum.size);
    if (n < 0) read = failed(error, CANNOT_READ_FILE, file.shown(), static_cast<int>(-n));
    if (n <= 0) break;
    sum.add(piece.data(), static_cast<size_t>(n));
  }
  seam.close(fd);
  same = read && sum.size == a.size && sum.value() == a.sum;
  return read;
}

// Whether the file, `length` bytes long, already holds the block where
// finishing the append would leave it: at the offset, or at its end when
// it is shorter than the offset.
bool block_in_place(const Place& file, uint64_t length, const JournalAppend& a, bool& done,
                    std::string& error) {
  done = false;
  if (length >= a.offset + a.size) return holds_block_at(file, a.offset, a, done, error);
  if (length < a.offset && length >= a.size)
    return holds_block_at(file, length - a.size, a, done, error);
  return true;
}

// The file's length now, 0 when it is missing; false with `error` set when
// something other than a regular file stands at its name.
bool length_of(const Place& file, bool& there, uint64_t& length, std::string& error) {
  struct stat st;
  int rc = file_seam().stat_entry(file.dir, file.name.c_str(), st);
  there = rc == 0;
  length = 0;
  if (rc == -ENOENT) return true;
  if (rc < 0) return failed(error, CANNOT_CHECK, file.shown(), -rc);
  if (!S_ISREG(st.st_mode))
    return failed_as(error, CANNOT_WRITE_FILE, file.shown(), file_kind_in_place(st.st_mode));
  length = static_cast<uint64_t>(st.st_size);
  return true;
}

// The block, from the file's temporary file, written where the append
// names (see the top of save_journal.h) and synced. A missing file is
// created with the permissions of the temporary file. Done again after a
// try cut short, it leaves one copy.
bool append_block(const Place& file, const JournalAppend& a, std::string& error) {
  FileSeam& seam = file_seam();
  bool there = false;
  uint64_t length = 0;
  bool done = false;
  if (!length_of(file, there, length, error) || !block_in_place(file, length, a, done, error))
    return false;
  // In place is not yet on the disk: a try whose sync failed, or a process
  // that died before its sync, left it in the system's cache.
  if (done) return cut_and_sync(file.dir, file.name, file.shown(), std::nullopt, error);
  const std::string temp = file.temp();
  int from = seam.open_read(file.dir, temp.c_str());
  if (from < 0) return failed(error, CANNOT_OPEN_FILE, file.shown_temp(), -from);
  struct stat temp_st;
  int rc = seam.stat_open(from, temp_st);
  int to = rc < 0 ? rc
           : there ? seam.open_append(file.dir, file.name.c_str())
                   : seam.create(file.dir, file.name.c_str(), 0644);
  if (to < 0) {
    seam.close(from);
    return failed(error, there ? CANNOT_OPEN_FILE : CANNOT_CREATE_FILE, file.shown(), -to);
  }
  const char* step = nullptr;
  int err = 0;
  // A try cut short left part of the block past the offset: it goes.
  if (!there && (rc = seam.copy_owner(to, temp_st)) < 0) step = CANNOT_KEEP_OWNER;
  else if (length > a.offset && (rc = seam.truncate(to, a.offset)) < 0) step = CANNOT_WRITE_FILE;
  if (step != nullptr) err = -rc;
  NewFileWriter out{to};
  std::vector<char> piece(64 * 1024);
  uint64_t copied = 0;
  while (step == nullptr) {
    long n = seam.read(from, piece.data(), piece.size());
    if (n < 0) {
      seam.close(from);
      seam.close(to);
      return failed(error, CANNOT_READ_FILE, file.shown_temp(), static_cast<int>(-n));
    }
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    if (!out.put(std::string_view(piece.data(), static_cast<size_t>(n)))) {
      step = CANNOT_WRITE_FILE;
      err = out.err;
    }
  }
  seam.close(from);
  if (step == nullptr && copied != a.size) {
    seam.close(to);
    return failed_as(error, CANNOT_READ_FILE, file.shown_temp(), READ_NOT_AS_SIZE);
  }
  if (step == nullptr && (rc = seam.sync(to)) < 0) {
    step = CANNOT_SYNC_FILE;
    err = -rc;
  }
  if ((rc = seam.close(to)) < 0 && step == nullptr) {
    step = CANNOT_CLOSE_FILE;
    err = -rc;
  }
  return step == nullptr || failed(error, step, file.shown(), err);
}

// A dropped journal's append undone: the file cut back to its offset.
bool cut_back(const Place& file, const JournalAppend& a, std::string& error) {
  bool there = false;
  uint64_t length = 0;
  if (!length_of(file, there, length, error)) return false;
  // Lines of a unit that did not stand must not outlast the journal.
  return length <= a.offset || cut_and_sync(file.dir, file.name, file.shown(), a.offset, error);
}

// One entry of a journal found on disk, with where its file is.
struct Pending {
  std::string table;  // the name the journal gives
  Place place;
  bool temp_there = false;
};

// One append of a journal found on disk: where its file is, and whether
// the block is in it already.
struct PendingAppend {
  JournalAppend append;
  Place place;
  bool temp_there = false;
  bool done = false;
};

// A journal found in the folder: whether every file it names is what it
// says (`sound`), and each of those files. Looking changes nothing.
struct FoundJournal {
  bool there = false;
  bool sound = false;
  std::vector<Pending> pending;
  std::vector<PendingAppend> appends;
  bool renames_left() const {
    return std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return p.temp_there; }) ||
           std::any_of(appends.begin(), appends.end(), [](const PendingAppend& p) { return !p.done; });
  }
};

// An append of a journal looked at: false with `error` set iff its file or
// block cannot be read. `same` tells whether the append can be finished:
// the block is in place already, or its temporary file is the block.
bool look_at_append(const Folder& folder, const JournalAppend& a, PendingAppend& p, bool& same,
                    bool& cannot_finish, std::string& error) {
  p.append = a;
  if (!resolve(folder, a.name, p.place, error)) return false;
  struct stat st;
  int rc = file_seam().stat_entry(p.place.dir, p.place.temp().c_str(), st);
  if (rc < 0 && rc != -ENOENT) return failed(error, CANNOT_CHECK, p.place.shown_temp(), -rc);
  p.temp_there = rc == 0;
  same = false;
  bool there = false;
  uint64_t length = 0;
  std::string why;
  if (p.place.link_kept || !length_of(p.place, there, length, why)) {
    cannot_finish = true;  // a link or a folder where the block should go
  } else if (!block_in_place(p.place, length, a, p.done, error)) {
    return false;
  }
  if (p.done) {
    same = true;
    return true;
  }
  const JournalEntry block{a.name, a.size, a.sum};
  return !p.temp_there || matches(p.place.dir, p.place.temp(), p.place.shown_temp(),
                                  S_ISREG(st.st_mode), block, same, error);
}

// With `known` set, names outside it are left out. Returns false with
// `error` set iff the journal, or a file it names, cannot be looked at: then
// nothing may be decided. `unread` then tells a read that failed (nothing
// is known of what the unit holds) from something else in the journal's
// place.
bool look_at_journal(const Folder& folder, const std::vector<std::string>* known,
                     FoundJournal& found, bool& unread, std::string& error) {
  unread = true;
  const std::string journal_path = join(folder.path, JOURNAL);
  struct stat st;
  int rc = file_seam().stat_entry(folder.fd, JOURNAL, st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return failed(error, CANNOT_CHECK, journal_path, -rc);
  std::string text;
  bool too_long = false;
  switch (read_exactly(
      folder.fd, JOURNAL, journal_path, [](uint64_t size) { return size <= MAX_JOURNAL; },
      [&text](std::string_view piece) { text += piece; }, error)) {
    case Look::MISSING:  // seen a moment ago
      if (!S_ISREG(st.st_mode)) return true;  // a link that leads nowhere: no journal
      return failed(error, CANNOT_OPEN_FILE, journal_path, ENOENT);
    case Look::NOT_A_FILE: unread = false; return false;
    case Look::FAILED: return false;
    case Look::UNWANTED: too_long = true; break;  // not a journal of ours
    case Look::READ: break;
  }
  found.there = true;
  std::vector<JournalEntry> entries;
  std::vector<JournalAppend> appends;
  bool sound = !too_long && parse_journal(text, entries, appends);
  bool cannot_finish = false;
  for (const JournalEntry& e : entries) {
    if (known != nullptr && !in(*known, e.name)) continue;
    Pending p;
    p.table = e.name;
    if (!resolve(folder, e.name, p.place, error)) return false;
    rc = file_seam().stat_entry(p.place.dir, p.place.temp().c_str(), st);
    if (rc < 0 && rc != -ENOENT) return failed(error, CANNOT_CHECK, p.place.shown_temp(), -rc);
    p.temp_there = rc == 0;
    const bool seen = p.temp_there ? S_ISREG(st.st_mode)
                                   : p.place.exists && S_ISREG(p.place.st.st_mode);
    // Two names for one file (through a link), or a folder in a file's
    // place: renames that could not all be done.
    for (const Pending& q : found.pending)
      cannot_finish = cannot_finish || q.place.shown() == p.place.shown();
    cannot_finish = cannot_finish || (p.place.exists && S_ISDIR(p.place.st.st_mode));
    // A rename already done leaves the new content under the file's name.
    // Once one file differs the journal is dropped whatever the others
    // hold, but each is still read: a file that cannot be read may be
    // one whose rename is done, and then dropping the journal would tear
    // the unit.
    bool same = false;
    if (!matches(p.place.dir, p.temp_there ? p.place.temp() : p.place.name,
                 p.temp_there ? p.place.shown_temp() : p.place.shown(), seen, e, same, error))
      return false;
    sound = sound && same;
    found.pending.push_back(std::move(p));
  }
  for (const JournalAppend& a : appends) {
    if (known != nullptr && !in(*known, a.name)) continue;
    PendingAppend p;
    bool same = false;
    if (!look_at_append(folder, a, p, same, cannot_finish, error)) return false;
    sound = sound && same;
    found.appends.push_back(std::move(p));
  }
  // A journal that could not be carried out whole is judged before its first
  // rename, and dropped then, so that one start settles it; once a rename is
  // done the unit stands and is finished, or the start stops and says why.
  const bool untouched = std::all_of(found.pending.begin(), found.pending.end(),
                                     [](const Pending& p) { return p.temp_there; });
  found.sound = sound && !(cannot_finish && untouched);
  return true;
}

// As look_at_journal, a failure said with what it leaves and what to do.
bool find_journal(const Folder& folder, const std::vector<std::string>* known, FoundJournal& found,
                  std::string& error) {
  found = FoundJournal{};
  std::string why;
  bool unread = false;
  if (look_at_journal(folder, known, found, unread, why)) return true;
  found = FoundJournal{};
  error = unread ? fill(JOURNAL_UNDECIDED, {why, join(folder.path, JOURNAL), folder.path}) : why;
  return false;
}

enum class JournalState { NONE, FINISHED, DROPPED, REFUSED };

// Finishes the unit a journal in the folder stands for, when every file it
// names is what the journal says, or drops it with its temporary files.
// With `known` set, names outside it are left alone.
JournalState settle_journal(const Folder& folder, const std::vector<std::string>* known,
                            bool writable, std::string& error) {
  const std::string journal_path = join(folder.path, JOURNAL);
  FoundJournal found;
  if (!find_journal(folder, known, found, error)) return JournalState::REFUSED;
  if (!found.there) return JournalState::NONE;
  const JournalState outcome = found.sound ? JournalState::FINISHED : JournalState::DROPPED;
  if (!writable) {
    if (!found.sound || !found.renames_left()) return outcome;
    error = fill(JOURNAL_UNFINISHED_READ_ONLY, {journal_path});
    return JournalState::REFUSED;
  }
  for (const Pending& p : found.pending) {
    if (!p.temp_there) continue;
    if (!found.sound) remove_quietly(p.place.dir, p.place.temp());
    else if (!rename_over(p.place, error)) return JournalState::REFUSED;
  }
  // The blocks after the renames, as a save appends them; a dropped unit
  // takes its block back out, if a try put part of it there.
  for (const PendingAppend& p : found.appends) {
    if (!(found.sound ? append_block(p.place, p.append, error) : cut_back(p.place, p.append, error)))
      return JournalState::REFUSED;
  }
  for (const Pending& p : found.pending)
    if (found.sound && p.place.owns_dir && !sync_folder(p.place.dir, p.place.shown_dir, error))
      return JournalState::REFUSED;
  if (!sync_folder(folder.fd, folder.path, error)) return JournalState::REFUSED;
  if (int rc = file_seam().unlink(folder.fd, JOURNAL); rc < 0) {
    failed(error, CANNOT_REMOVE_FILE, journal_path, -rc);
    return JournalState::REFUSED;
  }
  // A block's temporary file goes once no journal names it: a start would
  // take it away as well.
  for (const PendingAppend& p : found.appends) remove_quietly(p.place.dir, p.place.temp());
  if (!sync_folder(folder.fd, folder.path, error)) return JournalState::REFUSED;
  return outcome;
}

// ---- the steps of a save ----

// Each content whole on disk under its temporary name, the checksums taken
// for a journal. False (with every temporary file gone) at the first failure.
bool write_temporaries(const Folder& folder, const std::vector<FileWrite>& writes, bool journalled,
                       std::vector<Place>& places, std::vector<JournalEntry>& entries,
                       std::string& error) {
  places.resize(writes.size());
  entries.resize(writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    // Only a journal needs the checksum; a single file's save skips its cost.
    Checksum sum;
    Place like;
    bool placed = resolve(folder, writes[i].name, places[i], error);
    if (placed && !writes[i].permissions_of.empty())
      placed = resolve(folder, writes[i].permissions_of, like, error);
    const Place& owner = writes[i].permissions_of.empty() ? places[i] : like;
    if (!placed || !write_temporary(places[i], owner.exists ? &owner.st : nullptr, writes[i],
                                    journalled ? &sum : nullptr, error)) {
      for (size_t j = 0; j < i; ++j) remove_quietly(places[j].dir, places[j].temp());
      return false;
    }
    entries[i] = {writes[i].name, sum.size, sum.value()};
  }
  return true;
}

void remove_temporaries(const std::vector<Place>& places) {
  for (const Place& p : places) remove_quietly(p.dir, p.temp());
}

// The point of no return of a save of several files: once the journal is
// whole in place, the next start completes the renames even if we die now.
// Returns false (the save not stored) when it did not get there; `stored`
// is set when a journal whose removal failed stands all the same.
bool put_journal(const Folder& folder, const std::vector<JournalEntry>& entries,
                 const std::vector<JournalAppend>& appends, bool& stored, std::string& error) {
  Place journal;
  journal.dir = folder.fd;
  journal.shown_dir = folder.path;
  journal.name = JOURNAL;
  if (!write_temporary(journal, nullptr, FileWrite{JOURNAL, journal_text(entries, appends)}, nullptr,
                       error) ||
      !rename_over(journal, error)) {
    remove_quietly(folder.fd, journal.temp());
    return false;
  }
  if (sync_folder(folder.fd, folder.path, error)) return true;
  // Not known to be on disk: take it back, so that no later start acts on
  // it; if even that fails, it is there and whole, and it stands.
  stored = file_seam().unlink(folder.fd, JOURNAL) < 0;
  return false;
}

// After a failed rename. One that replaced nothing has its journal taken
// back when it can, so that the files stay old as reported; once the
// journal is gone from view no start will finish the save, so it is not
// stored, even if the folder sync that should make its removal last fails
// (counting it stored would keep the entry in memory over files that stay
// old for good). Past the first rename the journal stays and finishes the
// unit, at the next save or start.
void after_failed_rename(const Folder& folder, const std::vector<Place>& places, bool journalled,
                         const Place* block, SaveResult& result) {
  if (!journalled) {
    remove_temporaries(places);
    return;
  }
  result.stored = true;
  const size_t unit = places.size() + (block != nullptr ? 1 : 0);
  if (result.still_old.size() == unit && file_seam().unlink(folder.fd, JOURNAL) == 0) {
    result.stored = false;
    remove_temporaries(places);
    if (block != nullptr) remove_quietly(block->dir, block->temp());
    std::string ignored;
    sync_folder(folder.fd, folder.path, ignored);
  }
}

// The new names made durable. The data is already synced and the new files
// are what every reader sees from now on, so a failed folder sync is
// reported but does not turn the save into a failure: the old contents are
// gone from view, and calling the save failed would tell the operator that
// the old file is still there, which it is not.
void make_durable(const Folder& folder, const std::vector<Place>& places, bool journalled,
                  const Place* block, SaveResult& result) {
  std::string sync_error;
  for (const Place& p : places)
    if (p.owns_dir && !sync_folder(p.dir, p.shown_dir, sync_error)) result.warning = sync_error;
  if (!sync_folder(folder.fd, folder.path, sync_error)) result.warning = sync_error;
  if (journalled) {
    file_seam().unlink(folder.fd, JOURNAL);
    // Should the journal's removal not last while this one does, the
    // journal finds its block in place already.
    if (block != nullptr) remove_quietly(block->dir, block->temp());
    sync_folder(folder.fd, folder.path, sync_error);
  }
}

// The file an append goes to, looked at before anything is written: a
// regular file that can be written, or none yet. Gives its length.
bool ready_to_append(const Folder& folder, const FileAppend& append, Place& place,
                     uint64_t& length, std::string& error) {
  if (!resolve(folder, append.name, place, error)) return false;
  if (place.link_kept) return no_link_at(folder, append.name, error);
  length = 0;
  if (!place.exists) return true;
  if (!S_ISREG(place.st.st_mode))
    return failed_as(error, CANNOT_WRITE_FILE, place.shown(), file_kind_in_place(place.st.st_mode));
  // A file that lets no one write it is the operator's wish that it stay as
  // it is: kept so even by root, whom the system would let write it.
  if ((place.st.st_mode & 0222) == 0)
    return failed_as(error, CANNOT_WRITE_FILE, place.shown(), HISTORY_READ_ONLY);
  int fd = file_seam().open_append(place.dir, place.name.c_str());
  if (fd < 0) return failed(error, CANNOT_WRITE_FILE, place.shown(), -fd);
  file_seam().close(fd);
  length = static_cast<uint64_t>(place.st.st_size);
  return true;
}

// The block of an append on disk beside its file, synced, with its entry
// for the journal; the file's header first when the block is its first.
bool write_block(const Folder& folder, const FileAppend& append, const Place* like_file,
                 Place& place, JournalAppend& entry, std::string& error) {
  uint64_t length = 0;
  if (!ready_to_append(folder, append, place, length, error)) return false;
  FileWrite block;
  block.name = append.name;
  const bool first = length == 0;
  block.produce = [&append, first](const std::function<bool(std::string_view)>& sink) {
    return (!first || append.header.empty() || sink(append.header)) && append.produce(sink);
  };
  const struct stat* like = place.exists ? &place.st
                            : like_file != nullptr && like_file->exists ? &like_file->st
                                                                        : nullptr;
  // Written as beside a file not there: the history stays, and the pages
  // of it the system holds are not the save's to let go of (write_temporary
  // lets go of those of a large file it replaces).
  Place beside;
  beside.dir = place.dir;
  beside.shown_dir = place.shown_dir;
  beside.name = place.name;
  Checksum sum;
  if (!write_temporary(beside, like, block, &sum, error)) return false;
  entry = {append.name, length, sum.size, sum.value()};
  return true;
}

// A save past its commit point whose renames stopped half way is finished
// right away, as the next start would finish it: the entry stands, and the
// files should say so now rather than after a restart. Once that worked
// nothing went wrong in the end, and the failed rename is not told of. If
// it fails too, the files named in still_old stay old until the journal is
// settled by the next save or start.
void finish_at_once(const Folder& folder, SaveResult& result) {
  std::string retry_error;
  if (settle_journal(folder, nullptr, true, retry_error) != JournalState::FINISHED) return;
  result.error.clear();
  result.still_old.clear();
}

}  // namespace

bool journal_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != JOURNAL &&
         name.find('/') == std::string::npos && name.find(' ') == std::string::npos;
}

std::string journal_text(const std::vector<JournalEntry>& entries,
                         const std::vector<JournalAppend>& appends) {
  std::string text = std::string(HEADER) + "\n";
  for (const JournalEntry& e : entries)
    text += e.name + " " + std::to_string(e.size) + " " + std::to_string(e.sum) + "\n";
  for (const JournalAppend& a : appends)
    text += std::string(APPEND_WORD) + " " + a.name + " " + std::to_string(a.offset) + " " +
            std::to_string(a.size) + " " + std::to_string(a.sum) + "\n";
  return text;
}

bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries,
                   std::vector<JournalAppend>& appends) {
  entries.clear();
  appends.clear();
  size_t start = 0;
  bool header = true;
  bool with_appends = false;
  std::vector<std::string> names;
  while (start < text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (header) {
      if (line != HEADER && line != HEADER_BEFORE_APPENDS) return false;
      with_appends = line == HEADER;
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      size_t space = line.find(' ', at);
      fields.push_back(line.substr(at, space == std::string::npos ? space : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    if (fields.size() == 3) {
      JournalEntry e;
      e.name = fields[0];
      if (!parse_number(fields[1], e.size) || !parse_number(fields[2], e.sum)) return false;
      entries.push_back(e);
      names.push_back(e.name);
    } else if (with_appends && fields.size() == 5 && fields[0] == APPEND_WORD) {
      JournalAppend a;
      a.name = fields[1];
      if (!parse_number(fields[2], a.offset) || !parse_number(fields[3], a.size) ||
          !parse_number(fields[4], a.sum) || a.size == 0 || a.offset > UINT64_MAX - a.size)
        return false;  // no save appends nothing, nor past the end of any file
      appends.push_back(a);
      names.push_back(a.name);
    } else {
      return false;
    }
    if (!journal_name(names.back())) return false;
    // No save writes a file twice: a journal that says so is none of ours.
    if (std::count(names.begin(), names.end(), names.back()) > 1) return false;
  }
  return !header;
}

bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries) {
  std::vector<JournalAppend> appends;
  return parse_journal(text, entries, appends);
}

SaveResult replace_files(const Folder& folder, const std::vector<FileWrite>& writes) {
  return replace_files(folder, writes, nullptr);
}

SaveResult replace_files(const Folder& folder, const std::vector<FileWrite>& writes,
                         const FileAppend* append) {
  SaveResult result;
  // A file appended to is never said to stay old: its old content stays
  // in it whatever happens. It is named only when its block waits for
  // the journal.
  for (const FileWrite& w : writes) result.still_old.push_back(join(folder.path, w.name));
  if (writes.empty()) {
    result.stored = true;
    return result;
  }
  // No reader sees the files while they change.
  SaveLock lock(folder, false, result.error);
  if (!lock.held()) return result;
  // A journal still here is a unit of this run whose renames failed half
  // way. Writing a new temporary file under one of its names (or a new
  // journal) before the unit is finished could let a start rename a
  // half-written file.
  if (settle_journal(folder, nullptr, true, result.error) == JournalState::REFUSED) return result;

  const bool journalled = writes.size() > 1 || append != nullptr;
  std::vector<Place> places;
  std::vector<JournalEntry> entries;
  if (!write_temporaries(folder, writes, journalled, places, entries, result.error)) return result;
  Place block;
  std::vector<JournalAppend> appends(append != nullptr ? 1 : 0);
  if (append != nullptr &&
      !write_block(folder, *append, places.empty() ? nullptr : &places[0], block, appends[0],
                   result.error)) {
    remove_temporaries(places);
    return result;
  }
  const Place* block_place = append != nullptr ? &block : nullptr;
  if (journalled && !put_journal(folder, entries, appends, result.stored, result.error)) {
    if (!result.stored) {
      remove_temporaries(places);
      if (block_place != nullptr) remove_quietly(block.dir, block.temp());
    }
    return result;
  }
  std::vector<std::string> still_old;
  for (size_t i = 0; i < writes.size(); ++i)
    if (!still_old.empty() || !rename_over(places[i], result.error))
      still_old.push_back(join(folder.path, writes[i].name));
  // The block goes in after the renames: a unit whose files stay old never
  // shows its lines.
  if (append != nullptr &&
      (!still_old.empty() || !append_block(block, appends[0], result.error)))
    still_old.push_back(join(folder.path, append->name));
  result.still_old = still_old;
  if (!still_old.empty()) {
    after_failed_rename(folder, places, journalled, block_place, result);
    if (!result.stored && append != nullptr) result.still_old.pop_back();
    if (result.stored) finish_at_once(folder, result);
    return result;
  }
  result.stored = true;
  make_durable(folder, places, journalled, block_place, result);
  return result;
}

bool recover_interrupted_saves(const Folder& folder, const std::vector<std::string>& journalled,
                               const std::vector<std::string>& written, bool writable,
                               std::vector<std::string>& notices, std::string& error) {
  std::string lock_error;
  SaveLock lock(folder, false, lock_error);
  if (writable && !lock.held()) {
    error = lock_error;
    return false;
  }
  // Only the shop's own files are ever named; anything else is not ours to touch.
  switch (settle_journal(folder, &journalled, writable, error)) {
    case JournalState::REFUSED: return false;
    case JournalState::DROPPED:
      notices.push_back(fill(writable ? JOURNAL_DROPPED : JOURNAL_IGNORED,
                             {join(folder.path, JOURNAL)}));
      break;
    case JournalState::NONE:
    case JournalState::FINISHED: break;
  }
  // Temporary files that no journal names are from a save that never reached
  // its point of no return: the files themselves still hold the old data. In
  // a folder that cannot be written they stay, harmless.
  if (!writable) return true;
  bool removed = false;
  for (const std::string& name : written) {
    Place place;
    if (!resolve(folder, name, place, error)) return false;
    if (!remove_if_there(place.dir, place.temp(), place.shown_temp(), error, &removed))
      return false;
  }
  const std::string journal_temp = std::string(JOURNAL) + TEMP_SUFFIX;
  if (!remove_if_there(folder.fd, journal_temp, join(folder.path, journal_temp), error, &removed))
    return false;
  // With nothing taken away there is nothing to make last, and a start need
  // not wait for the file system to write out whatever else it holds.
  return !removed || sync_folder(folder.fd, folder.path, error);
}

bool examine_journal(const Folder& folder, const std::vector<std::string>& journalled,
                     JournalOutlook& outlook, std::string& error) {
  outlook = JournalOutlook{};
  FoundJournal found;
  if (!find_journal(folder, &journalled, found, error)) return false;
  if (!found.there) return true;
  for (const Pending& p : found.pending) outlook.named.push_back(p.table);
  for (const PendingAppend& p : found.appends) outlook.named.push_back(p.append.name);
  if (!found.sound) {
    outlook.state = JournalOutlook::State::DROPS;
    for (const PendingAppend& p : found.appends) outlook.appends.push_back(p.append);
    return true;
  }
  outlook.state = JournalOutlook::State::FINISHES;
  for (const Pending& p : found.pending)
    if (p.temp_there) outlook.replaced.push_back(p.table);
  for (const PendingAppend& p : found.appends)
    if (!p.done) outlook.appends.push_back(p.append);
  return true;
}

std::vector<std::string> leftover_temporaries(const Folder& folder,
                                              const std::vector<std::string>& written,
                                              const JournalOutlook& outlook) {
  std::vector<std::string> found;
  std::vector<std::string> names = written;
  names.push_back(JOURNAL);
  for (const std::string& name : names) {
    Place place;
    std::string ignored;
    if (in(outlook.named, name) || !resolve(folder, name, place, ignored)) continue;
    struct stat st;
    if (file_seam().stat_entry(place.dir, place.temp().c_str(), st) == 0)
      found.push_back(place.shown_temp());
  }
  return found;
}

int open_after_journal(const Folder& folder, const JournalOutlook& outlook,
                       const std::string& name, size_t& size, bool& missing, std::string& error) {
  Place place;
  if (!resolve(folder, name, place, error)) return -1;
  const bool replaced = in(outlook.replaced, name);
  // Never read through a link that no save would follow.
  if (!replaced && place.link_kept && !no_link_at(folder, name, error)) return -1;
  return open_regular(place.dir, replaced ? place.temp() : place.name,
                      replaced ? place.shown_temp() : place.shown(), size, missing, error);
}

int open_appended_block(const Folder& folder, const JournalOutlook& outlook,
                        const std::string& name, size_t& size, size_t& block_size,
                        std::string& error) {
  block_size = 0;
  for (const JournalAppend& a : outlook.appends) {
    if (a.name != name) continue;
    size = static_cast<size_t>(std::min<uint64_t>(size, a.offset));
    if (outlook.state != JournalOutlook::State::FINISHES) return -1;
    Place place;
    if (!resolve(folder, name, place, error)) return -1;
    bool missing = false;
    int fd = open_regular(place.dir, place.temp(), place.shown_temp(), block_size, missing, error);
    // The journal was found sound with its block: gone since, it is a fault.
    if (fd < 0 && missing) failed(error, CANNOT_OPEN_FILE, place.shown_temp(), ENOENT);
    return fd;
  }
  return -1;
}

namespace {

// The file an append of a pending journal changes, read as settling the
// journal leaves it (open_appended_block): the file up to the offset, then
// the block when the journal finishes, read from their files in turn.
bool read_appended(const Folder& folder, const JournalOutlook& outlook, const std::string& name,
                   const PieceUser& use, bool& missing, std::string& error) {
  FileSeam& seam = file_seam();
  size_t size = 0, block_size = 0;
  const int fd = open_after_journal(folder, outlook, name, size, missing, error);
  if (fd < 0 && !missing) return false;
  error.clear();
  const int block = open_appended_block(folder, outlook, name, size, block_size, error);
  missing = fd < 0 && block < 0;
  if ((block < 0 && !error.empty()) || missing) {
    if (fd >= 0) seam.close(fd);
    return false;
  }
  size_t from_file = 0, from_block = 0;
  int read_errno = 0;
  const bool used = use(size + block_size, [&](char* into, size_t room) -> long {
    const bool in_file = from_file < size;
    size_t& done = in_file ? from_file : from_block;
    const size_t left = (in_file ? size : block_size) - done;
    if (left == 0) return 0;
    const long n = seam.read(in_file ? fd : block, into, std::min(room, left));
    if (n <= 0) {  // failed, or shorter than it was when opened
      read_errno = n < 0 ? static_cast<int>(-n) : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
    return n;
  });
  if (fd >= 0) seam.close(fd);
  if (block >= 0) seam.close(block);
  if (read_errno != 0) return failed(error, CANNOT_READ_FILE, join(folder.path, name), read_errno);
  return used;
}

}  // namespace

bool read_file_after_journal(const Folder& folder, const JournalOutlook& outlook,
                             const std::string& name, const PieceUser& use, bool& missing,
                             std::string& error) {
  for (const JournalAppend& a : outlook.appends)
    if (a.name == name) return read_appended(folder, outlook, name, use, missing, error);
  if (!in(outlook.replaced, name)) return read_file_in_pieces(folder, name, use, missing, error);
  Place place;
  if (!resolve(folder, name, place, error)) return false;
  return read_file_in_pieces(place.dir, place.temp(), place.shown_temp(), use, missing, error);
}
