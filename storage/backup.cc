#include "storage/backup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "storage/file_io.h"
#include "storage/file_seam.h"
#include "storage/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/save_journal.h"
#include "storage/table_files.h"

namespace {

using namespace storage_msg;

// The copy goes through a buffer of this size, whatever the shop's size.
constexpr size_t COPY_PIECE = 1 << 20;

// A path without the slashes it may end in ("copy/" is "copy").
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folders a missing target needs on its way, made as `mkdir -p` makes them.
bool make_parents(const std::string& target, std::string& error) {
  const std::string parent = parent_of(target);
  struct stat st;
  int rc = file_seam().stat_entry(AT_FDCWD, parent.c_str(), st);
  if (rc == 0) return true;
  if (rc != -ENOENT) return failed(error, CANNOT_CHECK, parent, -rc);
  if (parent != target && !make_parents(parent, error)) return false;
  rc = file_seam().make_folder(AT_FDCWD, parent.c_str());
  if (rc < 0 && rc != -EEXIST) return failed(error, CANNOT_CREATE_FOLDER, parent, -rc);
  return true;
}

// Every name a backup makes in its work folder: what it may remove there.
std::vector<std::string> own_names() {
  std::vector<std::string> names = saved_file_names();
  names.push_back(BACKUP_MARK);
  return names;
}

// Empties and removes the work folder of an earlier backup or of this one:
// only the names a backup makes, and the folder only if nothing else is in it.
bool clear_work_folder(const Folder& work, const std::string& path, std::string& error) {
  for (const std::string& name : own_names())
    if (!remove_if_there(work.fd, name, join(path, name), error)) return false;
  int rc = file_seam().remove_folder(AT_FDCWD, path.c_str());
  if (rc == -ENOTEMPTY || rc == -EEXIST) {
    error = fill(BACKUP_WORK_FOLDER_FOREIGN, {path});
    return false;
  }
  if (rc < 0 && rc != -ENOENT) return failed(error, CANNOT_REMOVE_FILE, path, -rc);
  return true;
}

// Opens the folder that stands at `path` itself, never one a link there
// leads to: whoever may write the target's folder could otherwise have a
// backup clear or fill a folder of his choice.
bool open_in_place(const std::string& path, Folder& work, std::string& error) {
  FileSeam& seam = file_seam();
  struct stat here, opened;
  int rc = seam.stat_entry(AT_FDCWD, path.c_str(), here);
  if (rc < 0) return failed(error, CANNOT_CHECK, path, -rc);
  if (S_ISLNK(here.st_mode)) {
    char target[4096];
    long n = seam.read_link(AT_FDCWD, path.c_str(), target, sizeof target);
    error = fill(BACKUP_WORK_FOLDER_LINK,
                 {path, n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n))});
    return false;
  }
  if (!open_folder(path, work, error)) return false;
  rc = seam.stat_open(work.fd, opened);
  if (rc == 0 && here.st_dev == opened.st_dev && here.st_ino == opened.st_ino) return true;
  work.close();
  if (rc < 0) return failed(error, CANNOT_CHECK, path, -rc);
  error = fill(BACKUP_WORK_FOLDER_BUSY, {path});  // replaced since it was looked at
  return false;
}

// Makes the work folder afresh and locks it, clearing one that an earlier
// backup left when its maker is gone.
bool make_work_folder(const std::string& path, Folder& work, std::string& error) {
  FileSeam& seam = file_seam();
  for (int tries = 0; tries < 2; ++tries) {
    int rc = seam.make_folder(AT_FDCWD, path.c_str());
    if (rc < 0 && rc != -EEXIST) return failed(error, CANNOT_CREATE_FOLDER, path, -rc);
    if (!open_in_place(path, work, error)) return false;
    // Held by another backup to the same target: not ours to touch.
    if (seam.lock(work.fd) < 0) {
      work.close();
      error = fill(BACKUP_WORK_FOLDER_BUSY, {path});
      return false;
    }
    if (rc == 0) return true;
    // Ours, of a backup that did not get through, only if it says so, or if
    // it was killed before it could: then nothing but its mark's temporary
    // file can be in it.
    bool cleared = false;
    if (something_at(work, BACKUP_MARK)) {
      cleared = clear_work_folder(work, path, error);
    } else {
      remove_quietly(work.fd, std::string(BACKUP_MARK) + TEMP_SUFFIX);
      cleared = seam.remove_folder(AT_FDCWD, path.c_str()) == 0;
      if (!cleared) error = fill(BACKUP_WORK_FOLDER_FOREIGN, {path});
    }
    work.close();
    if (!cleared) return false;
  }
  error = fill(BACKUP_WORK_FOLDER_BUSY, {path});
  return false;
}

bool write_mark(const Folder& work, std::string& error) {
  Place mark;
  mark.dir = work.fd;
  mark.shown_dir = work.path;
  mark.name = BACKUP_MARK;
  FileWrite w{BACKUP_MARK, "fishshop: backup in the making\n"};
  return write_temporary(mark, nullptr, w, nullptr, error) && rename_over(mark, error);
}

// One file of the shop, opened while the reader's lock was held.
struct Source {
  std::string name;
  std::string shown;  // its path in the shop's folder
  int fd = -1;
  size_t size = 0;
};

void close_sources(std::vector<Source>& sources) {
  for (Source& s : sources)
    if (s.fd >= 0) file_seam().close(s.fd);
  sources.clear();
}

// The shop's files of one moment between saves, as the next start will find
// them, opened; the lock is let go before the copy.
bool open_sources(const std::string& path, std::vector<Source>& sources, std::string& error) {
  Folder shop;
  if (!open_folder(path, shop, error)) return false;
  SaveLock lock(shop, true, error);
  if (!lock.held()) return false;
  JournalOutlook outlook;
  if (!examine_journal(shop, saved_file_names(), outlook, error)) return false;
  for (const std::string& name : saved_file_names()) {
    Source s;
    s.name = name;
    s.shown = join(path, name);
    bool missing = false;
    s.fd = open_after_journal(shop, outlook, name, s.size, missing, error);
    if (s.fd >= 0) {
      sources.push_back(s);
      continue;
    }
    if (missing && name == KEPT_IDS) {
      error.clear();
      continue;
    }
    if (missing) error = fill(TABLE_FILE_NOT_FOUND, {join(path, name)});
    close_sources(sources);
    return false;
  }
  return true;
}

// Streams one source into a new file of the work folder, synced.
bool copy_into(const Folder& work, const Source& s, std::vector<char>& buffer, std::string& error) {
  FileSeam& seam = file_seam();
  const std::string shown = join(work.path, s.name);
  int out = seam.create(work.fd, s.name.c_str(), 0644);
  if (out < 0) return failed(error, CANNOT_CREATE_FILE, shown, -out);
  const char* step = nullptr;
  int err = 0;
  NewFileWriter into{out};
  for (;;) {
    long n = seam.read(s.fd, buffer.data(), buffer.size());
    if (n < 0) {
      seam.close(out);
      return failed(error, CANNOT_READ_FILE, s.shown, static_cast<int>(-n));
    }
    if (n == 0) break;
    if (!into.put(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      step = CANNOT_WRITE_FILE;
      err = into.err;
      break;
    }
  }
  if (step == nullptr)
    if (int rc = seam.sync(out); rc < 0) {
      step = CANNOT_SYNC_FILE;
      err = -rc;
    }
  if (int rc = seam.close(out); rc < 0 && step == nullptr) {
    step = CANNOT_CLOSE_FILE;
    err = -rc;
  }
  return step == nullptr || failed(error, step, shown, err);
}

// The work folder, whole, put under the target's name; its parent synced.
// `in_the_way` says that the target was a folder that is not empty.
bool put_in_place(const Folder& work, const std::string& work_path, const std::string& target,
                  bool& in_the_way, std::string& error) {
  FileSeam& seam = file_seam();
  // The mark goes just before the rename, and the folder's sync after it
  // makes both last: the moment when a copy is whole but under no name but
  // its work folder's is as short as it can be.
  if (int rc = seam.unlink(work.fd, BACKUP_MARK); rc < 0)
    return failed(error, CANNOT_REMOVE_FILE, join(work_path, BACKUP_MARK), -rc);
  int rc = seam.rename(AT_FDCWD, work_path.c_str(), AT_FDCWD, target.c_str());
  in_the_way = rc == -ENOTEMPTY || rc == -EEXIST;
  if (in_the_way) {
    error = fill(BACKUP_TARGET_NOT_EMPTY, {target});
    return false;
  }
  if (rc < 0) return failed(error, CANNOT_REPLACE_FILE, target, -rc);
  return sync_folder(work.fd, target, error) && sync_parent(target, error);
}

// What stands at the target must be nothing, or a folder that holds none of
// the shop's files (a folder holding anything else is refused at the rename).
bool target_free(const std::string& target, std::string& error) {
  struct stat st;
  int rc = file_seam().stat_entry(AT_FDCWD, target.c_str(), st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return failed(error, CANNOT_CHECK, target, -rc);
  if (!S_ISDIR(st.st_mode)) {
    error = fill(BACKUP_TARGET_NOT_EMPTY, {target});
    return false;
  }
  Folder there;
  if (!open_folder(target, there, error)) return false;
  for (const std::string& name : own_names())
    if (something_at(there, name)) {
      error = fill(BACKUP_HOLDS_TABLE, {target, name});
      return false;
    }
  return true;
}

}  // namespace

bool within_folder(const std::string& target, const std::string& shop) {
  FileSeam& seam = file_seam();
  struct stat shop_st, here_st;
  int shop_fd = seam.open_folder(AT_FDCWD, shop.c_str());
  if (shop_fd < 0) return false;
  const bool shop_known = seam.stat_open(shop_fd, shop_st) == 0;
  seam.close(shop_fd);
  if (!shop_known) return false;
  // The deepest folder on the way to the target that is there, then its
  // real parents one by one up to the root (links followed as the system
  // follows them, ".." where it really leads).
  std::string path = trimmed(target);
  int fd = seam.open_folder(AT_FDCWD, path.c_str());
  while (fd < 0 && parent_of(path) != path) {
    path = parent_of(path);
    fd = seam.open_folder(AT_FDCWD, path.c_str());
  }
  bool inside = false;
  for (int hops = 0; fd >= 0 && !inside && hops < 4096; ++hops) {
    if (seam.stat_open(fd, here_st) != 0) break;
    inside = here_st.st_dev == shop_st.st_dev && here_st.st_ino == shop_st.st_ino;
    int up = seam.open_folder(fd, "..");
    struct stat up_st;
    const bool at_root = up < 0 || (seam.stat_open(up, up_st) == 0 && up_st.st_dev == here_st.st_dev &&
                                    up_st.st_ino == here_st.st_ino);
    seam.close(fd);
    fd = at_root ? -1 : up;
    if (at_root && up >= 0) seam.close(up);
  }
  if (fd >= 0) seam.close(fd);
  return inside;
}

std::string backup_work_folder(const std::string& target) {
  const std::string t = trimmed(target);
  return join(parent_of(t), "." + name_of(t) + BACKUP_SUFFIX);
}

bool is_unfinished_backup(const Folder& folder, const std::string& path) {
  const std::string name = name_of(trimmed(path));
  const bool named_so = name.size() > std::string(BACKUP_SUFFIX).size() &&
                        name.compare(name.size() - std::string(BACKUP_SUFFIX).size(),
                                     std::string::npos, BACKUP_SUFFIX) == 0;
  return named_so || something_at(folder, BACKUP_MARK);
}

bool backup_shop(const std::string& path, const std::string& given_target, std::string& error) {
  const std::string target = trimmed(given_target);
  const std::string work_path = backup_work_folder(target);
  // A target in the way is said as it is; other failures as a copy not made.
  if (!target_free(target, error)) return false;
  // The shop is read first, so that nothing is made for a copy that cannot be.
  std::vector<Source> sources;
  if (!open_sources(path, sources, error) || !make_parents(target, error)) {
    close_sources(sources);
    error = fill(BACKUP_NOT_MADE, {error});
    return false;
  }
  Folder work;
  bool made = make_work_folder(work_path, work, error) && write_mark(work, error);
  std::vector<char> buffer(COPY_PIECE);
  for (const Source& s : sources) made = made && copy_into(work, s, buffer, error);
  close_sources(sources);
  bool in_the_way = false;
  made = made && put_in_place(work, work_path, target, in_the_way, error);
  if (made) return true;
  // The work folder is cleared, unless it is another backup's; what stays is named.
  std::string ignored;
  if (work.is_open() && !clear_work_folder(work, work_path, ignored))
    error = fill(BACKUP_NOT_MADE_LEFT, {error, work_path});
  else if (!in_the_way)
    error = fill(BACKUP_NOT_MADE, {error});
  return false;
}
