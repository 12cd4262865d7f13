#include "storage/shop/shop_sync.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "storage/disk/file_io.h"
#include "storage/disk/file_seam.h"
#include "storage/text/kept_ids.h"
#include "storage/text/table_files.h"

namespace {

constexpr size_t KEPT = ShopSync::FILES - 1;  // the file of kept ids, after the six tables

using Changed = std::array<bool, ShopSync::FILES>;

std::string file_name(size_t i) {
  return i == KEPT ? std::string(KEPT_IDS) : table_base(all_table_ids()[i]);
}

size_t index_of(TableId id) {
  const std::vector<TableId>& ids = all_table_ids();
  size_t i = 0;
  while (i < ids.size() && ids[i] != id) ++i;
  return i;
}

// The file at `name` now, opened and held. A file that cannot be opened is
// present but not held, so that it never counts as unchanged.
FileVersion held_version(const Folder& folder, const std::string& name) {
  FileSeam& seam = file_seam();
  FileVersion v;
  int fd = seam.open_read(folder.fd, name.c_str());
  if (fd == -ENOENT) return v;
  v.present = true;
  if (fd < 0) return v;
  if (seam.stat_open(fd, v.st) < 0) {
    seam.close(fd);
    return v;
  }
  v.fd = fd;
  return v;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the name leads to the very file held, as it was when read: one
// stat (one more for each symbolic link on the way).
bool unchanged(const Folder& folder, const std::string& name, const FileVersion& v, bool& same,
               std::string& error) {
  Place place;
  if (!resolve(folder, name, place, error)) return false;
  if (!place.exists) {
    same = !v.present;
    return true;
  }
  const struct stat& now = place.st;
  same = v.fd >= 0 && now.st_dev == v.st.st_dev && now.st_ino == v.st.st_ino &&
         now.st_size == v.st.st_size && same_time(now.st_mtim, v.st.st_mtim) &&
         same_time(now.st_ctim, v.st.st_ctim);
  return true;
}

bool find_changes(const Folder& folder, const ShopSync& sync, Changed& changed,
                  std::string& error) {
  for (size_t i = 0; i < ShopSync::FILES; ++i) {
    bool same = false;
    if (!unchanged(folder, file_name(i), sync.files[i], same, error)) return false;
    changed[i] = !same;
  }
  return true;
}

bool any(const Changed& changed) {
  for (bool c : changed)
    if (c) return true;
  return false;
}

// Reads again the tables whose files changed, all or nothing.
// REQUIRES: no save can change the files meanwhile.
bool reload_changed(const Folder& folder, ShopSync& sync, ShopTables& tables, Refreshed& done,
                    std::string& error) {
  Changed changed;
  if (!find_changes(folder, sync, changed, error)) return false;
  // Kept ids raise the last ids the tables were read with; an entry drops a
  // kept id only together with its table, so this is rare.
  if (changed[KEPT]) changed.fill(true);
  ShopTables fresh;
  if (changed[KEPT]) {
    if (!load_kept_ids(folder, fresh, error)) return false;
  } else {
    for (TableId id : all_table_ids())
      with_table(fresh, id, [&](auto& t) { t.kept_id = table_in<record_of<decltype(t)>>(tables).kept_id; });
  }
  FileVersion read[ShopSync::FILES];
  std::vector<TableId> ids;
  for (size_t i = 0; i < KEPT; ++i) {
    if (!changed[i]) continue;
    // Held before the read: under the lock both see the same file.
    read[i] = held_version(folder, file_name(i));
    ids.push_back(all_table_ids()[i]);
  }
  // Read as a start reads them, a large one in pieces on the pool.
  for (const FileLoad& load : load_tables_together(folder, ids, fresh, false))
    if (!load.loaded) {
      error = load.error;
      return false;
    }
  if (changed[KEPT]) read[KEPT] = held_version(folder, KEPT_IDS);
  // Every file read: now they take the place of what the tables held.
  for (size_t i = 0; i < KEPT; ++i) {
    if (!changed[i]) continue;
    const TableId id = all_table_ids()[i];
    with_table(tables, id, [&](auto& t) { t = std::move(table_in<record_of<decltype(t)>>(fresh)); });
    sync.files[i] = std::move(read[i]);
    done.tables.push_back(id);
  }
  if (changed[KEPT]) sync.files[KEPT] = std::move(read[KEPT]);
  return true;
}

// Under the commit lock, with `settle`: a journal, and temporary files of a
// copy that died before its commit point, are dealt with as a start deals
// with them; then the tables are read again.
bool settle_and_reload(const Folder& folder, ShopSync& sync, ShopTables& tables, bool settle,
                       Refreshed& done, std::string& error) {
  if (settle && !recover_interrupted_saves(folder, journalled_file_names(), written_file_names(),
                                           folder_writable(folder), done.notices, error))
    return false;
  return reload_changed(folder, sync, tables, done, error);
}

}  // namespace

FileVersion& FileVersion::operator=(FileVersion&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) file_seam().close(fd);
    present = other.present;
    fd = std::exchange(other.fd, -1);
    st = other.st;
  }
  return *this;
}

FileVersion::~FileVersion() {
  if (fd >= 0) file_seam().close(fd);
}

void note_all_files(const Folder& folder, ShopSync& sync) {
  for (size_t i = 0; i < ShopSync::FILES; ++i) sync.files[i] = held_version(folder, file_name(i));
}

void note_saved_files(const Folder& folder, ShopSync& sync, const std::vector<TableId>& saved,
                      bool with_kept_ids, const SaveResult& result) {
  if (!result.stored) return;
  std::vector<size_t> files;
  for (TableId id : saved) files.push_back(index_of(id));
  if (with_kept_ids) files.push_back(KEPT);
  for (size_t i : files) {
    const std::string name = file_name(i);
    const bool old = std::ranges::find(result.still_old, join(folder.path, name)) != result.still_old.end();
    if (!old) sync.files[i] = held_version(folder, name);
  }
}

bool refresh_tables(const Folder& folder, ShopSync& sync, ShopTables& tables, bool commit_held,
                    Refreshed& done, std::string& error) {
  Changed changed;
  if (!find_changes(folder, sync, changed, error)) return false;
  const bool journal = something_at(folder, JOURNAL);
  // Under the commit lock no copy is writing a temporary file: any there is
  // left by one that died, and the commit clears it (a stat a file).
  const bool leftovers =
      commit_held && !leftover_temporaries(folder, written_file_names(), {}).empty();
  if (!journal && !leftovers && !any(changed)) return true;
  if (commit_held) return settle_and_reload(folder, sync, tables, journal || leftovers, done, error);
  if (!journal) {
    SaveLock reading(folder, true, error);
    if (!reading.held()) return false;
    // A journal that came meanwhile is left by a save that is over: no
    // save runs while the lock is held.
    if (!something_at(folder, JOURNAL)) return reload_changed(folder, sync, tables, done, error);
  }
  // The shared save lock is let go first: a save under the commit lock
  // waits for it.
  CommitLock commit(folder, error);
  if (!commit.held()) return false;
  return settle_and_reload(folder, sync, tables, something_at(folder, JOURNAL), done, error);
}
