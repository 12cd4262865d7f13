#include "storage/shop/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "storage/disk/file_io.h"
#include "storage/disk/file_seam.h"
#include "storage/text/history_text.h"
#include "storage/text/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/disk/save_journal.h"
#include "storage/text/table_files.h"
#include "storage/shop/within_folder.h"

namespace {

using namespace storage_msg;

// The copy goes through a buffer of this size, whatever the shop's size.
constexpr size_t COPY_PIECE = 1 << 20;

// A path without the slashes it may end in ("copy/" is "copy").
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folders a missing target needs on its way, made as `mkdir -p` makes
// them; each one made is added to `made`, the outermost first.
bool make_parents(const std::string& target, std::vector<std::string>& made, std::string& error) {
  const std::string parent = parent_of(target);
  struct stat st;
  int rc = file_seam().stat_entry(AT_FDCWD, parent.c_str(), st);
  if (rc == 0) return true;
  if (rc != -ENOENT) return failed(error, CANNOT_CHECK, parent, -rc);
  if (parent != target && !make_parents(parent, made, error)) return false;
  rc = file_seam().make_folder(AT_FDCWD, parent.c_str());
  if (rc < 0 && rc != -EEXIST) return failed(error, CANNOT_CREATE_FOLDER, parent, -rc);
  if (rc == 0) made.push_back(parent);
  return true;
}

// Takes back the folders make_parents made, the innermost first, each only
// while it is empty: a refused backup leaves no folder of its own behind.
void remove_parents(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (file_seam().remove_folder(AT_FDCWD, it->c_str()) < 0) return;
}

// The shop's files a backup copies: those its saves write, and the
// history beside them, which grows by appends. The kept ids and the
// history may be missing (a shop that never had them).
const std::vector<std::string>& copied_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = saved_file_names();
    if (std::find(all.begin(), all.end(), HISTORY) == all.end()) all.push_back(HISTORY);
    return all;
  }();
  return names;
}
bool may_be_missing(const std::string& name) { return name == KEPT_IDS || name == HISTORY; }

// Every name a backup makes in its work folder: what it may remove there.
// The mark is the last, so that a clearing cut short leaves a folder that
// still says whose it is.
std::vector<std::string> own_names() {
  std::vector<std::string> names = copied_names();
  names.push_back(BACKUP_MARK);
  return names;
}

// Empties and removes the copy in the making inside a work folder: only the
// names a backup makes, and the folder only if nothing else is in it.
bool clear_copy(const Folder& work, std::string& error) {
  const std::string path = join(work.path, BACKUP_COPY);
  struct stat st;
  int rc = file_seam().stat_entry(work.fd, BACKUP_COPY, st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return failed(error, CANNOT_CHECK, path, -rc);
  if (!S_ISDIR(st.st_mode)) {
    error = fill(BACKUP_WORK_FOLDER_FOREIGN, {work.path});
    return false;
  }
  Folder copy;
  if (!open_folder(path, copy, error)) return false;
  // It may have been given a shop's mode that lets no one write in it.
  file_seam().set_access(copy.fd, 0700, static_cast<gid_t>(-1));
  for (const std::string& name : copied_names())
    if (!remove_if_there(copy.fd, name, join(path, name), error)) return false;
  rc = file_seam().remove_folder(work.fd, BACKUP_COPY);
  if (rc == -ENOTEMPTY || rc == -EEXIST) {
    error = fill(BACKUP_WORK_FOLDER_FOREIGN, {work.path});
    return false;
  }
  if (rc < 0 && rc != -ENOENT) return failed(error, CANNOT_REMOVE_FILE, path, -rc);
  return true;
}

// Empties and removes the work folder of an earlier backup or of this one:
// the copy in it first, then the names a backup makes (the tables stood
// there themselves before the copy had a folder of its own), the mark last,
// and the folder only if nothing else is in it.
bool clear_work_folder(const Folder& work, const std::string& path, std::string& error) {
  if (!clear_copy(work, error)) return false;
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
    // Its maker's alone: no one else can open it, and so no one else can
    // take its lock and hold every later backup to this name.
    int rc = seam.make_folder(AT_FDCWD, path.c_str(), 0700);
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

// Gives the open file or folder `fd` the mode of `like` (a file or the
// folder of the shop) and its group, where this user may give that group;
// else the mode without the group's bits, since the group it has then is
// not the shop's. Never wider than the shop, whatever the umask. A file
// system that keeps no modes (a memory stick's) refuses them; that is
// taken while what it gives is no wider: a group not the shop's with no
// more than the shop gives everyone, and a file's execute bits aside,
// which give nothing on a table. 0, or -errno.
int give_access(int fd, const struct stat& like) {
  FileSeam& seam = file_seam();
  mode_t mode = like.st_mode & 07777;
  mode_t allowed = mode;
  int rc = seam.set_access(fd, mode, like.st_gid);
  if (rc == -EPERM) {
    mode &= ~static_cast<mode_t>(02070);
    allowed = mode | (mode & 07) << 3;
    rc = seam.set_access(fd, mode, static_cast<gid_t>(-1));
  }
  if (rc >= 0) return 0;
  struct stat now;
  const mode_t weighed = S_ISDIR(like.st_mode) ? 07777 : 07666;
  if (seam.stat_open(fd, now) == 0 && (now.st_mode & weighed & ~allowed) == 0) return 0;
  return rc;
}

// One file of the shop, opened while the reader's lock was held.
struct Source {
  std::string name;
  std::string shown;  // its path in the shop's folder
  int fd = -1;
  size_t size = 0;
  // The block a pending journal appends after `size` bytes (the history's).
  int block_fd = -1;
  size_t block_size = 0;
  struct stat st {};  // its mode and group, for its copy
};

void close_sources(std::vector<Source>& sources) {
  for (Source& s : sources) {
    if (s.fd >= 0) file_seam().close(s.fd);
    if (s.block_fd >= 0) file_seam().close(s.block_fd);
  }
  sources.clear();
}

// The shop's files of one moment between saves, as the next start will find
// them, opened, and the shop's folder's own mode and group in `shop_st`; the
// lock is let go before the copy.
bool open_sources(const std::string& path, std::vector<Source>& sources, struct stat& shop_st,
                  std::string& error) {
  Folder shop;
  if (!open_folder(path, shop, error)) return false;
  if (int rc = file_seam().stat_open(shop.fd, shop_st); rc < 0)
    return failed(error, CANNOT_CHECK, path, -rc);
  SaveLock lock(shop, true, error);
  if (!lock.held()) return false;
  JournalOutlook outlook;
  if (!examine_journal(shop, journalled_file_names(), outlook, error)) return false;
  for (const std::string& name : copied_names()) {
    Source s;
    s.name = name;
    s.shown = join(path, name);
    bool missing = false;
    s.fd = open_after_journal(shop, outlook, name, s.size, missing, error);
    if (s.fd >= 0 || missing) {
      // A history the journal appends to: the file up to the append, then
      // its block, as the next start will make it.
      std::string block_error;
      s.block_fd = open_appended_block(shop, outlook, name, s.size, s.block_size, block_error);
      if (s.block_fd < 0 && !block_error.empty()) {
        if (s.fd >= 0) file_seam().close(s.fd);
        close_sources(sources);
        error = block_error;
        return false;
      }
    }
    if (s.fd >= 0 || s.block_fd >= 0) {
      error.clear();
      int rc = file_seam().stat_open(s.fd >= 0 ? s.fd : s.block_fd, s.st);
      sources.push_back(s);
      if (rc >= 0) continue;
      close_sources(sources);
      return failed(error, CANNOT_CHECK, s.shown, -rc);
    }
    if (missing && may_be_missing(name)) {
      error.clear();
      continue;
    }
    if (missing) error = fill(TABLE_FILE_NOT_FOUND, {join(path, name)});
    close_sources(sources);
    return false;
  }
  return true;
}

// Hands the bytes of one source to `sink` through `buffer`: only as much
// as the file held under the lock (the history grows by appends, and what
// a later save adds belongs to tables not copied), then the block a
// pending journal appends. False with `error` set when a read fails; false
// with `error` empty when the sink refused a piece.
bool read_source(const Source& s, std::vector<char>& buffer,
                 const std::function<bool(std::string_view)>& sink, std::string& error) {
  FileSeam& seam = file_seam();
  const std::pair<int, size_t> parts[] = {{s.fd, s.size}, {s.block_fd, s.block_size}};
  for (const auto& [fd, size] : parts) {
    size_t left = fd >= 0 ? size : 0;
    while (left > 0) {
      long n = seam.read(fd, buffer.data(), std::min(buffer.size(), left));
      if (n < 0) return failed(error, CANNOT_READ_FILE, s.shown, static_cast<int>(-n));
      if (n == 0) break;
      left -= static_cast<size_t>(n);
      if (!sink(std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    }
  }
  return true;
}

// Writes into a new file `name` of the copy's folder what `produce` hands
// its sink, with the mode and group of `like`, synced. The file is made
// private and opened up only as far as `like` once it is whole. `produce`
// gives false to stop, with `error` set if it failed itself.
bool write_into(const Folder& copy, const std::string& name, const struct stat& like,
                const std::function<bool(const std::function<bool(std::string_view)>&,
                                         std::string&)>& produce,
                std::string& error) {
  FileSeam& seam = file_seam();
  const std::string shown = join(copy.path, name);
  int out = seam.create(copy.fd, name.c_str(), 0600);
  if (out < 0) return failed(error, CANNOT_CREATE_FILE, shown, -out);
  const char* step = nullptr;
  int err = 0;
  NewFileWriter into{out};
  error.clear();
  const bool produced = produce(
      [&](std::string_view piece) {
        if (into.put(piece)) return true;
        step = CANNOT_WRITE_FILE;
        err = into.err;
        return false;
      },
      error);
  if (!produced && step == nullptr) {
    seam.close(out);
    return false;
  }
  if (step == nullptr)
    if (int rc = give_access(out, like); rc < 0) {
      step = CANNOT_KEEP_OWNER;
      err = -rc;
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

// Streams one source into a new file of the copy's folder, with the
// source's mode and group, synced.
bool copy_into(const Folder& copy, const Source& s, std::vector<char>& buffer, std::string& error) {
  return write_into(
      copy, s.name, s.st,
      [&](const std::function<bool(std::string_view)>& sink, std::string& read_error) {
        return read_source(s, buffer, sink, read_error);
      },
      error);
}

// Makes the folder of the copy inside the work folder and opens it.
bool make_copy_folder(const Folder& work, Folder& copy, std::string& error) {
  const std::string path = join(work.path, BACKUP_COPY);
  int rc = file_seam().make_folder(work.fd, BACKUP_COPY);
  if (rc < 0) return failed(error, CANNOT_CREATE_FOLDER, path, -rc);
  return open_folder(path, copy, error);
}

// The copy's folder, whole, moved out of the work folder to the target's
// name. `in_the_way` says that the target was a folder that is not empty.
//
// The order of the end, so that a kill at any moment leaves either the
// work folder with its mark (the copy whole or not inside it), which the
// next backup to the same name clears, or the target whole:
//   1. the copy's folder gets the shop folder's mode and its entries are
//      synced, while it is still inside the marked work folder;
//   2. it is renamed to the target (a shop its owner may not write in gets
//      that last bit of its mode here), and both parents are synced, so
//      that no power cut can take the rename back once the mark is gone;
//   3. the mark is removed and the work folder, now empty, after it.
// The mark never leaves the work folder and never travels with the copy.
bool put_in_place(const Folder& work, const Folder& copy, const struct stat& shop_st,
                  const std::string& target, bool& in_the_way, std::string& error) {
  FileSeam& seam = file_seam();
  // A folder moved to another parent must be writable by its owner: a shop
  // that even its owner may not write in gets its own mode once moved.
  struct stat movable = shop_st;
  movable.st_mode |= S_IWUSR;
  if (int rc = give_access(copy.fd, movable); rc < 0)
    return failed(error, CANNOT_KEEP_FOLDER_ACCESS, copy.path, -rc);
  if (!sync_folder(copy.fd, copy.path, error)) return false;
  int rc = seam.rename(work.fd, BACKUP_COPY, AT_FDCWD, target.c_str());
  in_the_way = rc == -ENOTEMPTY || rc == -EEXIST;
  if (in_the_way) {
    error = fill(BACKUP_TARGET_NOT_EMPTY, {target});
    return false;
  }
  if (rc < 0) return failed(error, CANNOT_REPLACE_FILE, target, -rc);
  if ((shop_st.st_mode & S_IWUSR) == 0) {
    if (int rc2 = give_access(copy.fd, shop_st); rc2 < 0)
      return failed(error, CANNOT_KEEP_FOLDER_ACCESS, target, -rc2);
    if (!sync_folder(copy.fd, target, error)) return false;
  }
  return sync_parent(target, error) && sync_folder(work.fd, work.path, error);
}

// Step 3 of the end: the work folder, holding only its mark, taken away.
bool remove_work_folder(const Folder& work, std::string& error) {
  FileSeam& seam = file_seam();
  if (int rc = seam.unlink(work.fd, BACKUP_MARK); rc < 0)
    return failed(error, CANNOT_REMOVE_FILE, join(work.path, BACKUP_MARK), -rc);
  if (int rc = seam.remove_folder(AT_FDCWD, work.path.c_str()); rc < 0)
    return failed(error, CANNOT_REMOVE_FILE, work.path, -rc);
  return sync_parent(work.path, error);
}

// What stands at the target must be nothing, or a folder that holds none of
// the shop's files (a folder holding anything else is refused at the rename).
bool target_free(const std::string& target, std::string& error) {
  FileSeam& seam = file_seam();
  struct stat st;
  int rc = seam.stat_entry(AT_FDCWD, target.c_str(), st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return failed(error, CANNOT_CHECK, target, -rc);
  // A link to nothing would be refused below as a folder in the way; it is
  // said as what it is.
  if (S_ISLNK(st.st_mode)) {
    int fd = seam.open_folder(AT_FDCWD, target.c_str());
    if (fd >= 0) seam.close(fd);
    if (fd == -ENOENT) {
      char to[PATH_MAX];
      long n = seam.read_link(AT_FDCWD, target.c_str(), to, sizeof to);
      error = fill(BACKUP_TARGET_DANGLING,
                   {target, n > 0 ? std::string(to, static_cast<size_t>(n)) : std::string("?")});
      return false;
    }
  }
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

namespace {

// The part every backup shares once what it copies is at hand and the
// target's missing parents are made (`parents`): the work folder with its
// mark, the copy's folder filled by `fill`, put in place, and on failure
// everything this backup made taken back. `shop_path`, when not empty, is
// the shop's folder, which the work folder may not lie in.
bool make_backup(const std::string& target, const std::string& shop_path,
                 const struct stat& shop_st, const std::vector<std::string>& parents,
                 const std::function<bool(const Folder& copy, std::string& error)>& fill_copy,
                 std::string& error) {
  const std::string work_path = backup_work_folder(target);
  Folder work, copy;
  bool made = make_work_folder(work_path, work, error) && write_mark(work, error);
  // Judged again once the work folder is there to be followed: a folder on
  // the way changed meanwhile cannot put the copy inside the shop.
  if (made && !shop_path.empty() && within_folder(work_path, shop_path)) {
    error = fill(BACKUP_WORK_FOLDER_IN_SHOP, {work_path, shop_path});
    made = false;
  }
  made = made && make_copy_folder(work, copy, error) && fill_copy(copy, error);
  bool in_the_way = false;
  made = made && put_in_place(work, copy, shop_st, target, in_the_way, error);
  copy.close();
  if (made) {
    if (remove_work_folder(work, error)) return true;
    error = fill(BACKUP_MADE_WORK_FOLDER_LEFT, {target, work_path, error});
    return false;
  }
  // The work folder is cleared, unless it is another backup's; what stays is named.
  std::string ignored;
  if (work.is_open() && !clear_work_folder(work, work_path, ignored))
    error = fill(BACKUP_NOT_MADE_LEFT, {error, work_path});
  else if (!in_the_way)
    error = fill(BACKUP_NOT_MADE, {error});
  work.close();
  remove_parents(parents);
  return false;
}

}  // namespace

bool backup_shop(const std::string& path, const std::string& given_target, std::string& error) {
  const std::string target = trimmed(given_target);
  // A target in the way is said as it is; other failures as a copy not made.
  if (!target_free(target, error)) return false;
  // The shop is read first, so that nothing is made for a copy that cannot be.
  std::vector<Source> sources;
  struct stat shop_st;
  std::vector<std::string> parents;
  if (!open_sources(path, sources, shop_st, error) || !make_parents(target, parents, error)) {
    close_sources(sources);
    remove_parents(parents);
    error = fill(BACKUP_NOT_MADE, {error});
    return false;
  }
  std::vector<char> buffer(COPY_PIECE);
  const bool made = make_backup(target, path, shop_st, parents,
                                [&](const Folder& copy, std::string& copy_error) {
                                  bool copied = true;
                                  for (const Source& s : sources)
                                    copied = copied && copy_into(copy, s, buffer, copy_error);
                                  close_sources(sources);
                                  return copied;
                                },
                                error);
  close_sources(sources);
  return made;
}

bool read_shop_files(const std::string& path, std::vector<ShopFile>& files, std::string& error) {
  files.clear();
  std::vector<Source> sources;
  struct stat shop_st;
  if (!open_sources(path, sources, shop_st, error)) return false;
  std::vector<char> buffer(COPY_PIECE);
  bool read = true;
  for (const Source& s : sources) {
    ShopFile f;
    f.name = s.name;
    f.bytes.reserve(s.size + s.block_size);
    read = read && read_source(s, buffer, [&f](std::string_view piece) {
      f.bytes.append(piece);
      return true;
    }, error);
    files.push_back(std::move(f));
  }
  close_sources(sources);
  if (!read) files.clear();
  return read;
}

bool backup_of_made_files(const std::vector<MadeFile>& files, const std::string& given_target,
                          std::string& error) {
  const std::string target = trimmed(given_target);
  if (!target_free(target, error)) return false;
  std::vector<std::string> parents;
  if (!make_parents(target, parents, error)) {
    remove_parents(parents);
    error = fill(BACKUP_NOT_MADE, {error});
    return false;
  }
  // The modes a new shop's folder and tables get (the umask taken away).
  const mode_t mask = umask(0);
  umask(mask);
  struct stat folder_st {}, file_st {};
  folder_st.st_mode = S_IFDIR | (SHOP_FOLDER_MODE & ~mask);
  folder_st.st_gid = getegid();
  file_st.st_mode = S_IFREG | (0644 & ~mask);
  file_st.st_gid = getegid();
  return make_backup(target, "", folder_st, parents,
                     [&](const Folder& copy, std::string& copy_error) {
                       for (const MadeFile& f : files)
                         if (!write_into(copy, f.name, file_st,
                                         [&f](const std::function<bool(std::string_view)>& sink,
                                              std::string&) { return f.produce(sink); },
                                         copy_error))
                           return false;
                       return true;
                     },
                     error);
}
