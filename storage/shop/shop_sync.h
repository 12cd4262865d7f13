// Several copies of the program running the menus on one folder: what a copy
// knows of the files its tables were read from, and how it brings its tables
// up to the files that other copies saved since.
//
// Every save puts a new file in place of the old by a rename (file_io.h), so
// a file another copy saved is another file, with another inode. A copy
// keeps each file it read open for as long as its tables hold what it read:
// an inode cannot be freed while a descriptor holds it, so its number is
// never given to a new file meanwhile, and a name that still leads to the
// held inode (same device, same inode number) was replaced by no save. Size,
// modification and change times, to the nanosecond, are compared as well,
// for a file written over in place by hand (a .old copied back, say). So
// looking costs one stat a file, and a table is read again only when its
// file changed, as a start reads it (a large file in pieces on the pool).
//
// A copy reads files only while no save can change them: under the shared
// save lock, which saves wait for, or under the commit lock, under which
// every copy makes all its changes (folder.h). A journal found in the folder
// is settled first, under the commit lock and as a start settles it: a copy
// that died past its commit point, or a save whose later rename failed, left
// it, or a copy is saving right now and the commit lock waits for it. So no
// copy ever reads half of a pair.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/records.h"
#include "storage/disk/save_journal.h"
#include "storage/table_registry.h"

// One file as a copy read it: held open, with what it was then.
struct FileVersion {
  bool present = false;  // a file stood at the name (else there was none)
  int fd = -1;           // that file, held open; -1 if none could be held
  struct stat st = {};   // of that file, when held

  FileVersion() = default;
  FileVersion(FileVersion&& other) noexcept { *this = std::move(other); }
  FileVersion& operator=(FileVersion&& other) noexcept;
  FileVersion(const FileVersion&) = delete;
  FileVersion& operator=(const FileVersion&) = delete;
  ~FileVersion();
};

// The versions of the shop's files that a copy's tables hold: the six
// tables in load order, then the file of kept ids.
struct ShopSync {
  static constexpr size_t FILES = 7;
  FileVersion files[FILES];
};

// Notes every file of the folder as this copy's tables now hold it.
// REQUIRES: the tables were just read from the files, and no save can have
// changed them since (see above).
void note_all_files(const Folder& folder, ShopSync& sync);

// After this copy's own save of the tables `saved` (and with `with_kept_ids`
// the file of kept ids) under the commit lock: notes the files it put in
// place. A file the save left old keeps its old version, so that it is read
// again once the journal has brought it.
void note_saved_files(const Folder& folder, ShopSync& sync, const std::vector<TableId>& saved,
                      bool with_kept_ids, const SaveResult& result);

// What a refresh did.
struct Refreshed {
  std::vector<TableId> tables;       // the tables read again, in load order
  std::vector<std::string> notices;  // a journal dropped on the way (as at a start)
};

// Brings `tables` up to the files of the folder: each table whose file is
// not the version `sync` holds is read again (all of them when the file of
// kept ids changed, since it raises every table's last id), and `sync` then
// holds the files read. Unchanged files cost a stat each, and no lock. With
// `commit_held` the caller holds the commit lock, and temporary files left
// by a copy that died are cleared too; otherwise the lock is taken only to
// settle a journal. Returns false with `error` set when a file cannot be
// looked at or read, or a lock cannot be had: `tables` and `sync` are then as
// they were.
bool refresh_tables(const Folder& folder, ShopSync& sync, ShopTables& tables, bool commit_held,
                    Refreshed& done, std::string& error);
