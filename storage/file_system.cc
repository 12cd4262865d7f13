#include "storage/file_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "storage/file_seam.h"
#include "storage/messages.h"
#include "storage/save_journal.h"

namespace {

using namespace storage_msg;

const char* const TEMP_SUFFIX = ".new";
constexpr int MAX_LINKS = 16;
constexpr int LOCK_POLL_MS = 1;
constexpr int MARK_SAVING = 0;   // the marks of the save lock (see Folder)
constexpr int MARK_READING = 1;

bool fail(std::string& error, const char* what, const std::string& path, int err) {
  error = std::string(what) + " " + path + ": " + reason_text(err);
  return false;
}

bool fail_with(std::string& error, const char* what, const std::string& path, const char* why) {
  error = std::string(what) + " " + path + ": " + why;
  return false;
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// A place for a file: the folder it lies in (owned or borrowed) and its name
// there, and the path to show in messages.
struct Place {
  int dir = -1;
  bool owns_dir = false;
  std::string shown_dir;
  std::string name;
  bool exists = false;  // the file itself (not a link to it) is there
  struct stat st = {};  // of the file, when it exists

  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  Place(Place&& other) noexcept { *this = std::move(other); }
  Place& operator=(Place&& other) noexcept {
    std::swap(dir, other.dir);
    std::swap(owns_dir, other.owns_dir);
    shown_dir = std::move(other.shown_dir);
    name = std::move(other.name);
    exists = other.exists;
    st = other.st;
    return *this;
  }
  ~Place() {
    if (owns_dir) file_seam().close(dir);
  }
  std::string shown() const { return in_folder(shown_dir, name); }
  std::string temp() const { return name + TEMP_SUFFIX; }
  std::string shown_temp() const { return shown() + TEMP_SUFFIX; }
};

// Where the file `name` of the folder really is: a symbolic link is followed
// (relative to the folder it lies in), so that a save replaces the file it
// points to and leaves the link in place.
bool resolve(const Folder& folder, const std::string& name, Place& place, std::string& error) {
  place.dir = folder.fd;
  place.shown_dir = folder.path;
  place.name = name;
  FileSeam& seam = file_seam();
  for (int hops = 0; hops <= MAX_LINKS; ++hops) {
    int rc = seam.stat_entry(place.dir, place.name.c_str(), place.st);
    if (rc == -ENOENT) return true;
    if (rc < 0) return fail(error, CANNOT_CHECK, place.shown(), -rc);
    if (!S_ISLNK(place.st.st_mode)) {
      place.exists = true;
      return true;
    }
    char buffer[4096];
    long n = seam.read_link(place.dir, place.name.c_str(), buffer, sizeof buffer);
    if (n < 0) return fail(error, CANNOT_FOLLOW_LINK, place.shown(), static_cast<int>(-n));
    std::string target(buffer, static_cast<size_t>(n));
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
      return fail_with(error, CANNOT_FOLLOW_LINK, place.shown(), FOLDER_IN_PLACE);
    if (slash != std::string::npos) {
      std::string dir_part = slash == 0 ? "/" : target.substr(0, slash);
      int dir = seam.open_folder(place.dir, dir_part.c_str());
      if (dir < 0) return fail(error, CANNOT_FOLLOW_LINK, place.shown(), -dir);
      if (place.owns_dir) seam.close(place.dir);
      place.dir = dir;
      place.owns_dir = true;
      place.shown_dir = target[0] == '/' ? dir_part : in_folder(place.shown_dir, dir_part);
    }
    place.name = base;
  }
  return fail_with(error, CANNOT_FOLLOW_LINK, in_folder(folder.path, name), TOO_MANY_LINKS);
}

const char* kind_in_place(mode_t mode) {
  if (S_ISDIR(mode)) return FOLDER_IN_PLACE;
  if (S_ISFIFO(mode)) return FIFO_IN_PLACE;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return DEVICE_IN_PLACE;
  if (S_ISSOCK(mode)) return SOCKET_IN_PLACE;
  return NOT_A_PLAIN_FILE;
}

bool read_in_at(int dir, const std::string& name, const std::string& shown, const OffsetUser& use,
                bool& missing, std::string& error) {
  FileSeam& seam = file_seam();
  missing = false;
  int fd = seam.open_read(dir, name.c_str());
  if (fd < 0) {
    missing = fd == -ENOENT;
    return fail(error, CANNOT_OPEN_FILE, shown, -fd);
  }
  struct stat st;
  int rc = seam.stat_open(fd, st);
  if (rc < 0 || !S_ISREG(st.st_mode)) {
    seam.close(fd);
    if (rc < 0) return fail(error, CANNOT_READ_FILE, shown, -rc);
    return fail_with(error, CANNOT_READ_FILE, shown, kind_in_place(st.st_mode));
  }
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  int read_errno = 0;
  PieceReader read = [fd, &read_errno, &seam](char* into, size_t room) -> long {
    long n = seam.read(fd, into, room);
    if (n >= 0) return n;
    read_errno = static_cast<int>(-n);
    return -1;
  };
  OffsetReader read_at = [fd, &seam](char* into, size_t room, uint64_t offset) {
    return seam.read_at(fd, into, room, offset);
  };
  bool used = use(size, read, read_at, read_errno);
  seam.close(fd);
  if (read_errno != 0) return fail(error, CANNOT_READ_FILE, shown, read_errno);
  return used;
}

bool read_in(int dir, const std::string& name, const std::string& shown, const PieceUser& use,
             bool& missing, std::string& error) {
  return read_in_at(
      dir, name, shown,
      [&use](size_t size, const PieceReader& read, const OffsetReader&, int&) {
        return use(size, read);
      },
      missing, error);
}

// Reads a small file whole.
bool read_small(int dir, const std::string& name, const std::string& shown, size_t limit,
                std::string& data, bool& missing, std::string& error) {
  data.clear();
  return read_in(
      dir, name, shown,
      [&](size_t, const PieceReader& read) {
        char buffer[4096];
        for (;;) {
          long n = read(buffer, sizeof buffer);
          if (n < 0) return false;
          if (n == 0) return true;
          data.append(buffer, static_cast<size_t>(n));
          if (data.size() > limit) return true;
        }
      },
      missing, error);
}

bool sync_dir(int dir, const std::string& shown, std::string& error) {
  int rc = file_seam().sync_folder(dir);
  if (rc < 0) return fail(error, CANNOT_SYNC_FOLDER, shown, -rc);
  return true;
}

// Removes `name` from `dir` if anything stands there. Returns true iff
// nothing stands there now.
bool remove_if_there(int dir, const std::string& name, const std::string& shown,
                     std::string& error) {
  struct stat st;
  int rc = file_seam().stat_entry(dir, name.c_str(), st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return fail(error, CANNOT_CHECK, shown, -rc);
  rc = file_seam().unlink(dir, name.c_str());
  if (rc < 0 && rc != -ENOENT) return fail(error, CANNOT_REMOVE_FILE, shown, -rc);
  return true;
}

void remove_quietly(int dir, const std::string& name) {
  std::string ignored;
  remove_if_there(dir, name, "", ignored);
}

bool write_all(int fd, const char* data, size_t size, Checksum* sum, int& err) {
  if (sum != nullptr) sum->add(data, size);
  while (size > 0) {
    long n = file_seam().write(fd, data, size);
    if (n < 0) {
      err = static_cast<int>(-n);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the content to the place's temporary file, made afresh, with the
// permissions and owner of `like` (none: as created), and syncs it; `sum`,
// if given, takes the bytes written. On failure the temporary file is
// removed again.
bool write_temporary(const Place& place, const struct stat* like, const FileWrite& content,
                     Checksum* sum, std::string& error) {
  FileSeam& seam = file_seam();
  const std::string temp = place.temp();
  // Whatever stands at the name (a leftover, or a link planted there) goes:
  // the new content is never written through it.
  if (!remove_if_there(place.dir, temp, place.shown_temp(), error)) return false;
  int fd = seam.create(place.dir, temp.c_str(), 0644);
  if (fd < 0) return fail(error, CANNOT_CREATE_FILE, place.shown_temp(), -fd);
  const char* step = nullptr;
  int err = 0;
  if (like != nullptr) {
    int rc = seam.copy_owner(fd, *like);
    if (rc < 0) {
      step = CANNOT_KEEP_OWNER;
      err = -rc;
    }
  }
  if (step == nullptr) {
    bool written = false;
    if (content.produce) {
      written = content.produce([fd, &err, sum](std::string_view piece) {
        return write_all(fd, piece.data(), piece.size(), sum, err);
      });
    } else {
      written = write_all(fd, content.data.data(), content.data.size(), sum, err);
    }
    if (!written) {
      step = CANNOT_WRITE_FILE;
      if (err == 0) err = EIO;
    } else if (int rc = seam.sync(fd); rc < 0) {
      step = CANNOT_SYNC_FILE;
      err = -rc;
    }
  }
  // close() can report a delayed write error; it counts like any other.
  if (int rc = seam.close(fd); rc < 0 && step == nullptr) {
    step = CANNOT_CLOSE_FILE;
    err = -rc;
  }
  if (step != nullptr) {
    seam.unlink(place.dir, temp.c_str());
    return fail(error, step, place.shown_temp(), err);
  }
  return true;
}

bool rename_over(const Place& place, std::string& error) {
  int rc = file_seam().rename(place.dir, place.temp().c_str(), place.dir, place.name.c_str());
  if (rc < 0) return fail(error, CANNOT_REPLACE_FILE, place.shown(), -rc);
  return true;
}

// --- The journal ------------------------------------------------------------

// True iff the file `name` in `dir` is a regular file of exactly the size
// and checksum the journal gives.
bool matches(int dir, const std::string& name, const JournalEntry& e) {
  Checksum sum;
  bool missing = false;
  std::string ignored;
  bool read = read_in(
      dir, name, "",
      [&](size_t size, const PieceReader& reader) {
        if (size != e.size) return false;
        char buffer[64 * 1024];
        for (;;) {
          long n = reader(buffer, sizeof buffer);
          if (n < 0) return false;
          if (n == 0) return true;
          sum.add(buffer, static_cast<size_t>(n));
        }
      },
      missing, ignored);
  return read && sum.size == e.size && sum.value() == e.sum;
}

// One entry of a journal found on disk, with where its file is.
struct Pending {
  std::string table;  // the name the journal gives
  Place place;
  bool temp_there = false;
};

enum class JournalState { NONE, FINISHED, DROPPED, REFUSED };

// The folder's save lock, held exclusively while a save or a recovery
// changes files, and let go at the end of the scope.
struct ExclusiveSaveLock {
  const Folder& folder;
  bool held = false;
  ExclusiveSaveLock(const Folder& f, std::string& error) : folder(f) {
    held = lock_saves(folder, false, error);
  }
  ~ExclusiveSaveLock() {
    if (held) unlock_saves(folder, false);
  }
  ExclusiveSaveLock(const ExclusiveSaveLock&) = delete;
  ExclusiveSaveLock& operator=(const ExclusiveSaveLock&) = delete;
};

// A journal found in the folder: whether every file it names is what it
// says (`sound`), and each of those files. Looking changes nothing.
struct FoundJournal {
  bool there = false;
  bool sound = false;
  std::vector<Pending> pending;
  bool renames_left() const {
    for (const Pending& p : pending)
      if (p.temp_there) return true;
    return false;
  }
};

// With `known` set, names outside it are left out. Returns false with
// `error` set iff the journal cannot be looked at.
bool find_journal(const Folder& folder, const std::vector<std::string>* known,
                  const TemporaryCheck* check, FoundJournal& found, std::string& error) {
  FileSeam& seam = file_seam();
  const std::string journal_path = in_folder(folder.path, JOURNAL);
  found = FoundJournal{};
  struct stat st;
  int rc = seam.stat_entry(folder.fd, JOURNAL, st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return fail(error, CANNOT_CHECK, journal_path, -rc);
  std::string text;
  bool missing = false;
  if (!read_small(folder.fd, JOURNAL, journal_path, MAX_JOURNAL, text, missing, error))
    return missing;
  found.there = true;

  std::vector<JournalEntry> entries;
  bool sound = text.size() <= MAX_JOURNAL && parse_journal(text, entries);
  std::vector<Pending>& pending = found.pending;
  for (const JournalEntry& e : entries) {
    if (known != nullptr) {
      bool ours = false;
      for (const std::string& t : *known) ours = ours || t == e.name;
      if (!ours) continue;
    }
    Pending p;
    p.table = e.name;
    if (!resolve(folder, e.name, p.place, error)) return false;
    struct stat temp_st;
    p.temp_there = seam.stat_entry(p.place.dir, p.place.temp().c_str(), temp_st) == 0;
    if (e.checked) {
      // A rename already done leaves the new content under the file's name.
      const std::string& now = p.temp_there ? p.place.temp() : p.place.name;
      sound = sound && matches(p.place.dir, now, e);
    } else if (p.temp_there) {
      sound = sound && check != nullptr && *check &&
              (*check)(e.name, p.place.dir, p.place.shown_temp(), p.place.temp());
    }
    pending.push_back(std::move(p));
  }
  found.sound = sound;
  return true;
}

// Finishes the unit a journal in the folder stands for, when every file it
// names is what the journal says, or drops it with its temporary files.
// With `known` set, names outside it are left alone.
JournalState settle_journal(const Folder& folder, const std::vector<std::string>* known,
                            const TemporaryCheck* check, bool writable, std::string& error) {
  FileSeam& seam = file_seam();
  const std::string journal_path = in_folder(folder.path, JOURNAL);
  FoundJournal found;
  if (!find_journal(folder, known, check, found, error)) return JournalState::REFUSED;
  if (!found.there) return JournalState::NONE;
  const bool sound = found.sound;
  const std::vector<Pending>& pending = found.pending;
  const bool renames_left = found.renames_left();
  if (!writable) {
    if (sound && renames_left) {
      error = FILE_WORD + journal_path + JOURNAL_UNFINISHED_READ_ONLY;
      return JournalState::REFUSED;
    }
    return sound ? JournalState::FINISHED : JournalState::DROPPED;
  }
  if (sound) {
    for (const Pending& p : pending)
      if (p.temp_there && !rename_over(p.place, error)) return JournalState::REFUSED;
    for (const Pending& p : pending)
      if (p.place.owns_dir && !sync_dir(p.place.dir, p.place.shown_dir, error))
        return JournalState::REFUSED;
  } else {
    for (const Pending& p : pending)
      if (p.temp_there) remove_quietly(p.place.dir, p.place.temp());
  }
  if (!sync_dir(folder.fd, folder.path, error)) return JournalState::REFUSED;
  int rc = seam.unlink(folder.fd, JOURNAL);
  if (rc < 0) {
    fail(error, CANNOT_REMOVE_FILE, journal_path, -rc);
    return JournalState::REFUSED;
  }
  if (!sync_dir(folder.fd, folder.path, error)) return JournalState::REFUSED;
  return sound ? JournalState::FINISHED : JournalState::DROPPED;
}

}  // namespace

std::string reason_text(int err) {
  switch (err) {
    case ENOSPC: return NO_SPACE;
    case EDQUOT: return QUOTA_EXCEEDED;
    case EFBIG: return FILE_TOO_LARGE;
    case EACCES:
    case EPERM: return NO_PERMISSION;
    case EROFS: return READ_ONLY_FILE_SYSTEM;
    case ENOENT: return NO_SUCH_FILE;
    case ENOTDIR: return PATH_THROUGH_FILE;
    case EISDIR: return FOLDER_IN_PLACE;
    case EIO: return IO_ERROR;
    case EMFILE:
    case ENFILE: return TOO_MANY_OPEN_FILES;
    case ELOOP: return TOO_MANY_LINKS;
    case ENXIO: return NO_DEVICE_IN_PLACE;
    default: return std::string(OTHER_ERROR) + std::to_string(err) + " (" + std::strerror(err) + ")";
  }
}

bool open_folder(const std::string& path, Folder& folder, std::string& error) {
  int fd = file_seam().open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) return fail(error, CANNOT_OPEN_FOLDER, path, -fd);
  close_folder(folder);
  folder.path = path;
  folder.fd = fd;
  return true;
}

void close_folder(Folder& folder) {
  if (folder.fd >= 0) file_seam().close(folder.fd);
  folder.fd = -1;
}

bool lock_saves(const Folder& folder, bool shared, std::string& error) {
  FileSeam& seam = file_seam();
  const int mine = shared ? MARK_READING : MARK_SAVING;
  const int theirs = shared ? MARK_SAVING : MARK_READING;
  // Polled rather than waited for, so that a holder that never lets go (a
  // reader stopped with Ctrl+Z, say) costs a message, not a hung shop.
  int rc = 0;
  for (int waited = 0;; waited += LOCK_POLL_MS) {
    // A save keeps its mark while it waits, so that new readers hold back;
    // a reader sets its mark anew at each try.
    if (shared || waited == 0) rc = seam.set_mark(folder.fd, mine, true);
    if (rc < 0) break;
    rc = seam.others_marked(folder.fd, theirs);
    if (rc == 0) return true;
    if (rc < 0) break;
    if (shared) seam.set_mark(folder.fd, mine, false);
    if (waited >= SAVE_LOCK_WAIT_MS) {
      seam.set_mark(folder.fd, mine, false);
      error = FOLDER_WORD + folder.path + (shared ? SAVE_GOES_ON_AFTER : READERS_GO_ON_AFTER);
      return false;
    }
    ::poll(nullptr, 0, LOCK_POLL_MS);
  }
  seam.set_mark(folder.fd, mine, false);
  return fail(error, CANNOT_LOCK_FOLDER, folder.path, -rc);
}

void unlock_saves(const Folder& folder, bool shared) {
  file_seam().set_mark(folder.fd, shared ? MARK_READING : MARK_SAVING, false);
}

bool open_shop_folder(const std::string& path, Folder& folder, bool& created, bool& busy,
                      std::string& error) {
  FileSeam& seam = file_seam();
  created = false;
  busy = false;
  int fd = seam.open_folder(AT_FDCWD, path.c_str());
  if (fd == -ENOENT) {
    struct stat st;
    if (seam.stat_entry(AT_FDCWD, path.c_str(), st) == 0 && S_ISLNK(st.st_mode)) {
      error = FOLDER_WORD + path + DANGLING_FOLDER_LINK_AFTER;
      return false;
    }
    int rc = seam.make_folder(AT_FDCWD, path.c_str());
    // EEXIST: another copy made it just now; it is taken as it is, and the
    // lock decides which copy runs.
    if (rc < 0 && rc != -EEXIST) return fail(error, CANNOT_CREATE_FOLDER, path, -rc);
    created = rc == 0;
    fd = seam.open_folder(AT_FDCWD, path.c_str());
  }
  if (fd < 0) return fail(error, CANNOT_OPEN_FOLDER, path, -fd);
  Folder opened{path, fd};
  int rc = seam.lock(fd);
  if (rc < 0) {
    close_folder(opened);
    if (rc == -EWOULDBLOCK) {
      busy = true;
      error = FOLDER_WORD + path + FOLDER_BUSY_AFTER;
      return false;
    }
    return fail(error, CANNOT_LOCK_FOLDER, path, -rc);
  }
  if (created) {
    // The new folder's name lives in its parent: sync that too, or a power
    // cut could take the folder, and the files saved into it, away again.
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int parent_fd = seam.open_folder(AT_FDCWD, parent.c_str());
    if (parent_fd < 0) {
      close_folder(opened);
      return fail(error, CANNOT_OPEN_FOLDER, parent, -parent_fd);
    }
    bool synced = sync_dir(parent_fd, parent, error);
    seam.close(parent_fd);
    if (!synced) {
      close_folder(opened);
      return false;
    }
  }
  close_folder(folder);
  folder = opened;
  return true;
}

bool something_at(const Folder& folder, const std::string& name) {
  struct stat st;
  return file_seam().stat_entry(folder.fd, name.c_str(), st) != -ENOENT;
}

bool folder_writable(const Folder& folder) { return file_seam().can_write(folder.fd) == 0; }

bool read_file_in_pieces(const Folder& folder, const std::string& name, const PieceUser& use,
                         bool& missing, std::string& error) {
  return read_in(folder.fd, name, in_folder(folder.path, name), use, missing, error);
}

bool read_file_at_offsets(const Folder& folder, const std::string& name, const OffsetUser& use,
                          bool& missing, std::string& error) {
  return read_in_at(folder.fd, name, in_folder(folder.path, name), use, missing, error);
}

bool read_file_in_pieces(const std::string& path, const PieceUser& use, std::string& error) {
  bool missing = false;
  return read_in(AT_FDCWD, path, path, use, missing, error);
}

PieceUser whole_into(std::string& data) {
  return [&data](size_t size, const PieceReader& read) {
    // Straight into a buffer of the file's size (one byte more, so that the
    // end shows without another round); it grows only if the file grew
    // meanwhile.
    data.resize(size + 1 < 4096 ? 4096 : size + 1);
    size_t got = 0;
    for (;;) {
      if (got == data.size()) data.resize(data.size() * 2);
      long n = read(data.data() + got, data.size() - got);
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    return true;
  };
}

bool read_file(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  bool read_all = read_file_in_pieces(path, whole_into(data), error);
  if (!read_all) data.clear();
  return read_all;
}

SaveResult replace_files(const Folder& folder, const std::vector<FileWrite>& writes) {
  SaveResult result;
  for (const FileWrite& w : writes) result.still_old.push_back(in_folder(folder.path, w.name));
  std::string& error = result.error;
  if (writes.empty()) {
    result.stored = true;
    return result;
  }
  FileSeam& seam = file_seam();
  // No reader sees the files while they change.
  ExclusiveSaveLock lock(folder, error);
  if (!lock.held) return result;

  // 0. A journal still here is a unit of this run whose renames failed half
  // way. Writing a new temporary file under one of its names (or a new
  // journal) before the unit is finished could let a start rename a
  // half-written file.
  if (settle_journal(folder, nullptr, nullptr, true, error) == JournalState::REFUSED)
    return result;

  // 1. Every new content whole on disk under its temporary name.
  std::vector<Place> places(writes.size());
  std::vector<JournalEntry> entries(writes.size());
  auto remove_temporaries = [&](size_t count) {
    for (size_t j = 0; j < count; ++j) seam.unlink(places[j].dir, places[j].temp().c_str());
  };
  const bool paired = writes.size() > 1;
  for (size_t i = 0; i < writes.size(); ++i) {
    // Only a journal needs the checksum; a single file's save skips its cost.
    Checksum sum;
    Place like;
    bool placed = resolve(folder, writes[i].name, places[i], error);
    if (placed && !writes[i].permissions_of.empty())
      placed = resolve(folder, writes[i].permissions_of, like, error);
    const Place& owner = writes[i].permissions_of.empty() ? places[i] : like;
    if (!placed || !write_temporary(places[i], owner.exists ? &owner.st : nullptr, writes[i],
                                    paired ? &sum : nullptr, error)) {
      remove_temporaries(i);
      return result;
    }
    entries[i] = {writes[i].name, true, sum.size, sum.value()};
  }

  // 2. For several files, the journal is the point of no return: once it is
  // whole in place, the next start completes the renames even if we die now.
  if (paired) {
    Place journal;
    journal.dir = folder.fd;
    journal.shown_dir = folder.path;
    journal.name = JOURNAL;
    if (!write_temporary(journal, nullptr, FileWrite{JOURNAL, journal_text(entries), {}}, nullptr,
                         error) ||
        !rename_over(journal, error)) {
      seam.unlink(folder.fd, journal.temp().c_str());
      remove_temporaries(writes.size());
      return result;
    }
    if (!sync_dir(folder.fd, folder.path, error)) {
      // Not known to be on disk: take it back, so that no later start acts
      // on it; if even that fails, it is there and whole, and it stands.
      if (seam.unlink(folder.fd, JOURNAL) < 0) {
        result.stored = true;
        return result;
      }
      remove_temporaries(writes.size());
      return result;
    }
  }

  // 3. The renames. A failure after some file was replaced leaves the journal
  // in place, so the unit is finished (by the next save or the next start)
  // rather than left half done. A failure on the first rename has replaced
  // nothing: the journal goes if it can, so that the files stay old as
  // reported.
  std::vector<std::string> still_old;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (!still_old.empty() || !rename_over(places[i], error))
      still_old.push_back(in_folder(folder.path, writes[i].name));
  }
  result.still_old = still_old;
  if (!still_old.empty()) {
    if (!paired) remove_temporaries(1);
    result.stored = paired;
    if (paired && still_old.size() == writes.size() && seam.unlink(folder.fd, JOURNAL) == 0) {
      // Once the journal is gone from view no start will finish the save,
      // so it is not stored, even if the folder sync that should make its
      // removal last fails: counting it stored would keep the entry in
      // memory over files that stay old for good.
      result.stored = false;
      remove_temporaries(writes.size());
      std::string undo_error;
      sync_dir(folder.fd, folder.path, undo_error);
    }
    return result;
  }

  // 4. Make the new names durable. The data is already synced and the new
  // files are what every reader sees from now on, so a failed folder sync is
  // reported but does not turn the save into a failure: the old contents are
  // gone from view, and calling the save failed would tell the operator that
  // the old file is still there, which it is not.
  result.stored = true;
  std::string sync_error;
  for (const Place& p : places)
    if (p.owns_dir && !sync_dir(p.dir, p.shown_dir, sync_error)) result.warning = sync_error;
  if (!sync_dir(folder.fd, folder.path, sync_error)) result.warning = sync_error;
  if (paired) {
    seam.unlink(folder.fd, JOURNAL);
    sync_dir(folder.fd, folder.path, sync_error);
  }
  return result;
}

bool recover_interrupted_saves(const Folder& folder, const std::vector<std::string>& tables,
                               const std::vector<std::string>& written,
                               const TemporaryCheck& check, bool writable,
                               std::vector<std::string>& notices, std::string& error) {
  std::string lock_error;
  ExclusiveSaveLock lock(folder, lock_error);
  if (writable && !lock.held) {
    error = lock_error;
    return false;
  }
  // Only the table files are ever named; anything else is not ours to touch.
  switch (settle_journal(folder, &tables, &check, writable, error)) {
    case JournalState::REFUSED: return false;
    case JournalState::DROPPED:
      notices.push_back(FILE_WORD + in_folder(folder.path, JOURNAL) +
                        (writable ? JOURNAL_DROPPED : JOURNAL_IGNORED));
      break;
    case JournalState::NONE:
    case JournalState::FINISHED: break;
  }
  // Temporary files that no journal names are from a save that never reached
  // its point of no return: the table files themselves still hold the old
  // data. In a folder that cannot be written they stay, harmless.
  if (!writable) return true;
  for (const std::string& name : written) {
    Place place;
    if (!resolve(folder, name, place, error)) return false;
    if (!remove_if_there(place.dir, place.temp(), place.shown_temp(), error)) return false;
  }
  if (!remove_if_there(folder.fd, std::string(JOURNAL) + TEMP_SUFFIX,
                       in_folder(folder.path, std::string(JOURNAL) + TEMP_SUFFIX), error))
    return false;
  return sync_dir(folder.fd, folder.path, error);
}

bool examine_journal(const Folder& folder, const std::vector<std::string>& tables,
                     const TemporaryCheck& check, JournalOutlook& outlook, std::string& error) {
  outlook = JournalOutlook{};
  FoundJournal found;
  if (!find_journal(folder, &tables, &check, found, error)) return false;
  if (!found.there) return true;
  for (const Pending& p : found.pending) outlook.named.push_back(p.table);
  if (!found.sound) {
    outlook.state = JournalOutlook::State::DROPS;
    return true;
  }
  outlook.state = JournalOutlook::State::FINISHES;
  for (const Pending& p : found.pending)
    if (p.temp_there) outlook.replaced.push_back(p.table);
  return true;
}

bool read_file_after_journal(const Folder& folder, const JournalOutlook& outlook,
                             const std::string& name, const PieceUser& use, bool& missing,
                             std::string& error) {
  bool replaced = false;
  for (const std::string& r : outlook.replaced) replaced = replaced || r == name;
  if (!replaced) return read_file_in_pieces(folder, name, use, missing, error);
  Place place;
  if (!resolve(folder, name, place, error)) return false;
  return read_in(place.dir, place.temp(), place.shown_temp(), use, missing, error);
}

std::vector<std::string> leftover_temporaries(const Folder& folder,
                                              const std::vector<std::string>& written,
                                              const JournalOutlook& outlook) {
  std::vector<std::string> found;
  std::vector<std::string> names = written;
  names.push_back(JOURNAL);
  for (const std::string& name : names) {
    bool finished = false;
    for (const std::string& r : outlook.named) finished = finished || r == name;
    Place place;
    std::string ignored;
    if (finished || !resolve(folder, name, place, ignored)) continue;
    struct stat st;
    if (file_seam().stat_entry(place.dir, place.temp().c_str(), st) == 0)
      found.push_back(place.shown_temp());
  }
  return found;
}
