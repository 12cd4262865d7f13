// A folder held open, and the shop's folder among them: opened (created, for
// a start) and locked, with the two locks that keep it whole.
//
// A Folder owns its descriptor and closes it when it goes, which also ends
// its locks. Once a folder is open every call is made relative to that
// descriptor, so a running copy keeps working in the folder it locked even if
// the folder is renamed or another is put under its old name. All calls go
// through file_seam(). Every failure comes back as false and a Russian
// sentence naming the path and the reason; nothing here prints. This is also
// the one place where paths are joined and split, and where an errno becomes
// words.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

struct Folder {
  std::string path;  // as given: messages name its files "<path>/<name>"
  int fd = -1;

  Folder() = default;
  Folder(std::string shown, int descriptor) : path(std::move(shown)), fd(descriptor) {}
  Folder(Folder&& other) noexcept { *this = std::move(other); }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { close(); }

  bool is_open() const { return fd >= 0; }
  // Closes the descriptor, if open (which also ends its locks).
  void close();
};

// "<folder>/<name>".
std::string join(const std::string& folder, const std::string& name);
// The folder a path lies in: "." for a bare name, "/" for one in the root.
std::string parent_of(const std::string& path);
// The last part of a path: its name in parent_of(path).
std::string name_of(const std::string& path);

// The reason for errno `err` in Russian, for messages.
std::string reason_text(int err);
// Sets `error` to "<step, filled with the path>: <reason>" and gives false,
// so that a failing step is one line: `return failed(error, ..., -rc);`.
bool failed(std::string& error, const char* step, const std::string& path, int err);
bool failed_as(std::string& error, const char* step, const std::string& path, const char* why);

// Opens an existing folder (following links). Returns true iff it is open.
bool open_folder(const std::string& path, Folder& folder, std::string& error);

// The permission bits a new shop's folder is made with, less the umask: only
// its owner and group can open it, and so only they can take its locks (a
// lock is taken on the folder's own descriptor).
inline constexpr mode_t SHOP_FOLDER_MODE = 0770;

// Returns true iff others than the folder's owner and group may open it or
// reach into it: it gives others read or search permission, and so does
// each folder above it (search), so that they can get to it at all.
bool open_to_others(const Folder& folder);

// Returns true iff `path`, with the part of it that exists resolved through
// its links, is the root or /var themselves, or lies in /etc, /usr, /bin,
// /sbin, /lib*, /boot, /proc, /sys or /dev: folders of the system, where a
// new shop never belongs. `resolved` is then the path resolved. Only looks.
bool system_place(const std::string& path, std::string& resolved);

// Start-up: opens the shop's folder, creating it if it is missing, and takes
// its exclusive lock for as long as it stays open, so that no other copy of
// the program runs on it (an edit). With `shared` it takes the shared lock
// instead, which the copies running the menus hold together: an edit is
// refused while any of them runs, and they while an edit runs. A folder that
// another copy creates meanwhile is taken as it is. Returns true iff the
// folder is open and locked; `created` says whether this call made it. A
// folder another copy holds is refused with a message that says what holds
// it (the menus, or an edit); with `name_holder` it names the copy holding
// it alone and its terminal, as far as they can be learned (see
// lock_holder.h), or says that what holds it cannot be named. A missing
// folder is made SHOP_FOLDER_MODE, and never in a system_place.
bool open_shop_folder(const std::string& path, Folder& folder, bool& created, std::string& error,
                      bool name_holder = false, bool shared = false);

// The save lock keeps the tools that only read (check, export, backup) apart
// from the saves, with two marks on the folder itself, so that nothing but
// the tables lies in it: a save sets the mark "saving" and waits until no
// reader holds the mark "reading"; a reader sets "reading" and goes ahead
// only if no save holds "saving", else it clears its mark and tries again.
// Whichever sets its mark second sees the other's, so a reader never sees
// half of a save, and a save waits at most as long as the readers take.
// How long a save or a reader waits for the other before it gives up.
inline constexpr int SAVE_LOCK_WAIT_MS = 10000;

// Takes the folder's save lock, shared (a reader) or exclusive (a save),
// waiting at most SAVE_LOCK_WAIT_MS. Returns true iff it is held; it lasts
// until unlock_saves or the folder is closed.
bool lock_saves(const Folder& folder, bool shared, std::string& error);
void unlock_saves(const Folder& folder, bool shared);

// The save lock for the life of the guard, when `held`.
class SaveLock {
 public:
  SaveLock(const Folder& folder, bool shared, std::string& error)
      : folder_(folder), shared_(shared), held_(lock_saves(folder, shared, error)) {}
  ~SaveLock() {
    if (held_) unlock_saves(folder_, shared_);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  bool held() const { return held_; }

 private:
  const Folder& folder_;
  bool shared_;
  bool held_;
};

// The commit lock keeps apart the copies that share a folder while one of
// them changes its files: an entry's save with the reading of the tables
// it is applied to, a start's recovery and the files it creates, the
// settling of a journal left behind. It is a third mark: a copy sets it and
// goes ahead only if no other copy holds it, else clears it, waits a
// moment of random length and tries again. Whichever sets its mark second
// sees the first's, so two never go ahead together; the random wait keeps
// two that keep meeting from meeting for ever. It waits at most
// SAVE_LOCK_WAIT_MS, and lasts until unlock_commits or the folder is closed.
// REQUIRES: the commit lock is never awaited while this copy holds the
// shared save lock (a save under the commit lock waits for readers).
bool lock_commits(const Folder& folder, std::string& error);
void unlock_commits(const Folder& folder);

// The commit lock for the life of the guard, when `held`.
class CommitLock {
 public:
  CommitLock(const Folder& folder, std::string& error)
      : folder_(folder), held_(lock_commits(folder, error)) {}
  ~CommitLock() {
    if (held_) unlock_commits(folder_);
  }
  CommitLock(const CommitLock&) = delete;
  CommitLock& operator=(const CommitLock&) = delete;
  bool held() const { return held_; }

 private:
  const Folder& folder_;
  bool held_;
};

// Returns true iff new files can be made in the folder (not a read-only file
// system, and write permission on the folder).
bool folder_writable(const Folder& folder);

// Returns false iff there is surely nothing at `name` in the folder (a
// failure to look counts as something there, for the caller's read to name).
bool something_at(const Folder& folder, const std::string& name);

// Syncs the folder's own entries (names made, renamed or removed in it).
bool sync_folder(int dir, const std::string& shown, std::string& error);
// Syncs the folder that holds `path`, whose name lives there: after a folder
// is made or renamed into place, or a power cut could take it away again.
bool sync_parent(const std::string& path, std::string& error);
