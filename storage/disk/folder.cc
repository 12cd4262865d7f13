#include "storage/disk/folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "storage/disk/file_seam.h"
#include "storage/disk/lock_holder.h"
#include "storage/messages.h"
#include "storage/russian.h"

namespace {

using namespace storage_msg;

constexpr int LOCK_POLL_MS = 1;
constexpr int MARK_SAVING = 0;  // the marks of the save lock
constexpr int MARK_READING = 1;
constexpr int MARK_COMMITTING = 2;  // the mark of the commit lock
constexpr int COMMIT_RETRY_MS = 4;  // a copy that met another waits 1 to this many ms
constexpr int MAX_DEPTH_LOOKED_UP = 256;  // folders above a shop's looked at, at most

std::string wait_text() {
  const int seconds = SAVE_LOCK_WAIT_MS / 1000;
  return std::to_string(seconds) + plural(seconds, SECONDS_ONE, SECONDS_FEW, SECONDS_MANY);
}

// The folder nearest the root on the way to `path` that is not there.
std::string topmost_missing(const std::string& path) {
  std::string missing = parent_of(path);
  for (;;) {
    const std::string up = parent_of(missing);
    struct stat st;
    if (up == missing || file_seam().stat_entry(AT_FDCWD, up.c_str(), st) != -ENOENT) return missing;
    missing = up;
  }
}

// Why the folder, open as `fd`, is refused: what holds it, and with
// `name_holder` which copy, as far as it can be learned.
std::string busy_message(const std::string& path, int fd, bool shared, bool name_holder) {
  // A shared lock is refused only beside an exclusive one, an exclusive
  // lock beside either: when a shared one can be had (it goes with the
  // descriptor), only copies running the menus hold the folder.
  const bool menus = !shared && file_seam().lock_shared(fd) == 0;
  LockHolder holder;
  const LockHolder* known = name_holder && find_lock_holder(path, holder, menus) ? &holder : nullptr;
  if (name_holder && holder.unnamed) {
    if (menus) return fill(FOLDER_IN_MENUS_UNNAMED, {path});
    return fill(shared ? FOLDER_EDITED_UNNAMED : FOLDER_BUSY_UNNAMED, {path});
  }
  if (menus) return holder_message(FOLDER_IN_MENUS, FOLDER_IN_MENUS_BY, FOLDER_IN_MENUS_BY_ON, path, known);
  if (shared) return holder_message(FOLDER_EDITED, FOLDER_EDITED_BY, FOLDER_EDITED_BY_ON, path, known);
  return folder_busy_message(path, known);
}

// `path` with the longest part of it that exists resolved through its links
// (the rest as it stands), absolute; "" if not even the working folder can
// be resolved.
std::string resolved_path(const std::string& path) {
  std::string existing = path.empty() ? "." : path;
  std::string rest;
  for (;;) {
    if (char* real = ::realpath(existing.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      if (rest.empty()) return resolved;
      return (resolved == "/" ? "" : resolved) + "/" + rest;
    }
    const std::string up = parent_of(existing);
    if (up == existing) return "";
    const std::string name = name_of(existing);
    if (!name.empty()) rest = rest.empty() ? name : name + "/" + rest;
    existing = up;
  }
}

}  // namespace

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    path = std::move(other.path);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

void Folder::close() {
  if (fd >= 0) file_seam().close(fd);
  fd = -1;
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    case EPIPE: return PIPE_CLOSED;
    case EBADF: return NOT_OPEN;
    default: return fill(OTHER_ERROR, {std::to_string(err), std::strerror(err)});
  }
}

bool failed(std::string& error, const char* step, const std::string& path, int err) {
  return failed_as(error, step, path, reason_text(err).c_str());
}

bool failed_as(std::string& error, const char* step, const std::string& path, const char* why) {
  error = fill(step, {path}) + ": " + why;
  return false;
}

bool open_folder(const std::string& path, Folder& folder, std::string& error) {
  int fd = file_seam().open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) return failed(error, CANNOT_OPEN_FOLDER, path, -fd);
  folder = Folder(path, fd);
  return true;
}

bool open_to_others(const Folder& folder) {
  struct stat st;
  if (file_seam().stat_open(folder.fd, st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) == 0)
    return false;
  // A folder above that others cannot pass keeps them out (a home folder of
  // 0700 or 0750, say). Up from the folder held open, to the root, which is
  // its own parent.
  std::string up = "..";
  for (int depth = 0; depth < MAX_DEPTH_LOOKED_UP; ++depth, up += "/..") {
    struct stat above;
    if (file_seam().stat_entry(folder.fd, up.c_str(), above) != 0) return true;
    if ((above.st_mode & S_IXOTH) == 0) return false;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return true;
    st = above;
  }
  return true;
}

bool system_place(const std::string& path, std::string& resolved) {
  resolved = resolved_path(path);
  if (resolved.empty() || resolved[0] != '/') return false;
  if (resolved == "/" || resolved == "/var") return true;
  const size_t end = resolved.find('/', 1);
  const std::string top = resolved.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  static const char* const SYSTEM[] = {"etc", "usr", "bin", "sbin", "boot", "proc", "sys", "dev"};
  for (const char* name : SYSTEM)
    if (top == name) return true;
  return top.compare(0, 3, "lib") == 0;
}

bool sync_parent(const std::string& path, std::string& error) {
  Folder parent;
  return open_folder(parent_of(path), parent, error) && sync_folder(parent.fd, parent.path, error);
}

bool open_shop_folder(const std::string& path, Folder& folder, bool& created, std::string& error,
                      bool name_holder, bool shared) {
  FileSeam& seam = file_seam();
  created = false;
  int fd = seam.open_folder(AT_FDCWD, path.c_str());
  if (fd == -ENOENT) {
    struct stat st;
    if (seam.stat_entry(AT_FDCWD, path.c_str(), st) == 0 && S_ISLNK(st.st_mode)) {
      error = fill(DANGLING_FOLDER_LINK, {path});
      return false;
    }
    std::string resolved;
    if (system_place(path, resolved)) {
      error = fill(SHOP_IN_SYSTEM_FOLDER, {path, resolved});
      return false;
    }
    int rc = seam.make_folder(AT_FDCWD, path.c_str(), SHOP_FOLDER_MODE);
    // EEXIST: another copy made it just now; it is taken as it is, and the
    // lock decides which copy runs. A missing parent is not made: a typo in
    // the folder's name should not make a new shop somewhere.
    if (rc == -ENOENT) {
      error = fill(SHOP_PARENT_MISSING, {path, topmost_missing(path)});
      return false;
    }
    if (rc < 0 && rc != -EEXIST) return failed(error, CANNOT_CREATE_FOLDER, path, -rc);
    created = rc == 0;
    fd = seam.open_folder(AT_FDCWD, path.c_str());
  }
  if (fd < 0) return failed(error, CANNOT_OPEN_FOLDER, path, -fd);
  Folder opened(path, fd);
  int rc = shared ? seam.lock_shared(fd) : seam.lock(fd);
  if (rc == -EWOULDBLOCK) {
    error = busy_message(path, fd, shared, name_holder);
    return false;
  }
  if (rc < 0) return failed(error, CANNOT_LOCK_FOLDER, path, -rc);
  if (created && !sync_parent(path, error)) return false;
  folder = std::move(opened);
  return true;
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
      error = fill(shared ? SAVE_GOES_ON : READERS_GO_ON, {folder.path, wait_text()});
      return false;
    }
    ::poll(nullptr, 0, LOCK_POLL_MS);
  }
  seam.set_mark(folder.fd, mine, false);
  return failed(error, CANNOT_LOCK_FOLDER, folder.path, -rc);
}

void unlock_saves(const Folder& folder, bool shared) {
  file_seam().set_mark(folder.fd, shared ? MARK_READING : MARK_SAVING, false);
}

bool lock_commits(const Folder& folder, std::string& error) {
  FileSeam& seam = file_seam();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(SAVE_LOCK_WAIT_MS);
  static std::minstd_rand jitter(static_cast<unsigned>(::getpid()) ^
                                 static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (;;) {
    int rc = seam.set_mark(folder.fd, MARK_COMMITTING, true);
    if (rc >= 0) rc = seam.others_marked(folder.fd, MARK_COMMITTING);
    if (rc == 0) return true;
    seam.set_mark(folder.fd, MARK_COMMITTING, false);
    if (rc < 0) return failed(error, CANNOT_LOCK_FOLDER, folder.path, -rc);
    if (Clock::now() >= deadline) {
      error = fill(COMMITS_GO_ON, {folder.path, wait_text()});
      return false;
    }
    ::poll(nullptr, 0, 1 + static_cast<int>(jitter() % COMMIT_RETRY_MS));
  }
}

void unlock_commits(const Folder& folder) {
  file_seam().set_mark(folder.fd, MARK_COMMITTING, false);
}

bool folder_writable(const Folder& folder) { return file_seam().can_write(folder.fd) == 0; }

bool something_at(const Folder& folder, const std::string& name) {
  struct stat st;
  return file_seam().stat_entry(folder.fd, name.c_str(), st) != -ENOENT;
}

bool sync_folder(int dir, const std::string& shown, std::string& error) {
  int rc = file_seam().sync_folder(dir);
  if (rc < 0) return failed(error, CANNOT_SYNC_FOLDER, shown, -rc);
  return true;
}
