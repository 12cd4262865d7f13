// A whole file system held in memory behind the file seam, so that a test or
// a fuzzer can run a shop's starts, sessions and saves thousands of times a
// second with no real folder, and read back exactly what they left.
//
// It answers every call as the real one does on a local file system: a
// rename replaces its target, a missing name is missing, an exclusive create
// fails on any existing name (a dangling link too), a folder opens for
// reading but its reads fail, an unlinked file stays readable through the
// descriptors still open on it, and an exclusive lock held through one open
// folder refuses another and every shared one (shared ones go together), as
// do the marks of the save lock (a mark held
// through one open folder is seen through any other). Paths may be relative to an open folder or to the
// working folder (the root, "/"), may go through "." and "..", and follow
// symbolic links as the real calls do. Failures at chosen steps come from a
// FaultySeam put over this one.
//
// Beside what a reader sees now, the folder keeps what a power cut would
// leave at worst: a file's content as of its last sync, a folder's names as
// of its last sync. power_cut() then undoes any of the changes made since,
// as the caller chooses, so that a save's order of writes, syncs and
// renames is tried as a disk that lost power would try it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "storage/disk/file_seam.h"

struct MemorySeam : FileSeam {
  MemorySeam();
  ~MemorySeam() override;
  MemorySeam(const MemorySeam&) = delete;
  MemorySeam& operator=(const MemorySeam&) = delete;

  // Starts over with an empty root and no open descriptor.
  void clear();
  // Puts a file, a folder or a symbolic link at `path` (from the root),
  // making the folders on the way; a file or link replaces what stood there.
  void put_file(const std::string& path, const std::string& data, mode_t mode = 0644);
  void put_folder(const std::string& path);
  void put_link(const std::string& path, const std::string& target);
  // Every entry below the folder `path`, by its path from there: a file as
  // its content, a folder as "<folder>", a link as "-> <target>". Empty if
  // there is no such folder.
  std::map<std::string, std::string> listing(const std::string& path) const;
  // Descriptors open now, so that a test can see none is leaked.
  size_t open_descriptors() const;

  // The power goes and comes back: every descriptor and lock is gone, and
  // each change not yet durable may be undone. For each file whose content
  // changed since its last sync, and each folder whose names changed since
  // its last sync (a file created, renamed, removed or a folder made in it),
  // `undo` is asked in turn, in a fixed order from the root down, and the
  // content or names go back to those last synced iff it answers true (a
  // file created and never synced is then empty). Whatever stands after the
  // cut is durable. A file written at its end through open_append since its
  // last sync, whose synced content is the start of what it holds, is asked
  // a second time when the first answer undoes it: true then keeps the
  // synced content and half of what came after it (at least a byte), as a
  // disk that wrote part of an append leaves a torn last line. Returns how
  // many changes were asked about.
  template <typename Undo>
  int power_cut(Undo undo) {
    return cut_power(&undo, [](void* u) { return static_cast<bool>((*static_cast<Undo*>(u))()); });
  }
  // How many files and folders a power cut could change now.
  int changes_not_durable() const;

  // When set, every call that would change something fails with EROFS, as on
  // a file system mounted read-only.
  bool read_only = false;

  int open_folder(int at, const char* path) override;
  int stat_entry(int dir, const char* name, struct stat& st) override;
  long read_link(int dir, const char* name, char* into, size_t room) override;
  int open_read(int dir, const char* name) override;
  int stat_open(int fd, struct stat& st) override;
  long read(int fd, char* into, size_t room) override;
  // Changes nothing, so that several threads may read at once (while no
  // other call is made).
  long read_at(int fd, char* into, size_t room, uint64_t offset) override;
  int create(int dir, const char* name, mode_t mode) override;
  long write(int fd, const char* data, size_t size) override;
  int open_append(int dir, const char* name) override;
  int truncate(int fd, uint64_t size) override;
  int copy_owner(int fd, const struct stat& like) override;
  int set_access(int fd, mode_t mode, gid_t group) override;
  int start_writeback(int fd, uint64_t offset, uint64_t size) override;
  int sync(int fd) override;
  // Nothing is cached apart from the folder itself; touches nothing, so
  // that it may be called beside the calls of another thread.
  int forget_cached(int, const char*) override { return 0; }
  int sync_folder(int dir) override;
  int close(int fd) override;
  int rename(int from_dir, const char* from, int to_dir, const char* to) override;
  int unlink(int dir, const char* name) override;
  int remove_folder(int dir, const char* name) override;
  int make_folder(int at, const char* path, mode_t mode = 0755) override;
  int lock(int dir) override;
  int lock_shared(int dir) override;
  int set_mark(int dir, int slot, bool on) override;
  int others_marked(int dir, int slot) override;
  int can_write(int dir) override;

  struct Node;
  using NodePtr = std::shared_ptr<Node>;

 private:
  struct Open {
    NodePtr node;  // null when the slot is free
    size_t offset = 0;
    bool writes = false;
    bool appends = false;  // every write at the end
  };
  // Where a path leads: the folder holding its last name, that name, and
  // what stands there (null if nothing).
  struct Found {
    NodePtr folder;
    std::string name;
    NodePtr node;
  };

  int cut_power(void* undo, bool (*ask)(void*));
  int lookup(int at, const char* path, bool follow_last, Found& found) const;
  int lookup_from(const NodePtr& start, const std::string& path, bool follow_last, int& links,
                  Found& found) const;
  Open* open_of(int fd);
  int add_open(NodePtr node, bool writes);
  NodePtr make(int kind, mode_t mode);
  NodePtr put_path(const std::string& path);

  NodePtr root_;
  std::vector<Open> opens_;
  ino_t next_ino_ = 1;
  mode_t umask_ = 022;
};
