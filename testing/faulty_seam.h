// A file seam that fails chosen calls of another and traces every call, for
// tests and fuzz targets: a save or a load run once clean, then with each of
// its steps failing in turn.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/disk/file_seam.h"

// The kinds of call, for faults and for the trace of a run.
enum class FileCall {
  OPEN_FOLDER, STAT_ENTRY, READ_LINK, OPEN_READ, STAT_OPEN, READ, CREATE, WRITE,
  COPY_OWNER, SYNC, SYNC_FOLDER, CLOSE, RENAME, UNLINK, MAKE_FOLDER, LOCK, SET_MARK,
  OTHERS_MARKED, CAN_WRITE, REMOVE_FOLDER, LOCK_SHARED, READ_AT, START_WRITEBACK, FORGET_CACHED,
  SET_ACCESS, OPEN_APPEND, TRUNCATE,
};
const char* file_call_name(FileCall call);

// The calls of another seam (the real one unless `under` is set), with faults
// on demand: the calls numbered in `fail_steps` (from 1, counting every
// call), every call from the step `fail_from` on (a disk that went away), or
// every call of the kind `fail_kind`, give -`fail_errno` instead. A failed
// close still closes the descriptor, as a real one does. Every call is traced (kind and name, or "" for a
// descriptor), so that a test can run an operation once clean and then fail
// each of its steps in turn.
struct FaultySeam : FileSeam {
  struct Step {
    FileCall call;
    std::string name;
  };

  FileSeam* under = nullptr;
  std::set<long> fail_steps;
  long fail_from = 0;  // 0: off
  bool fail_every_of_kind = false;
  FileCall fail_kind = FileCall::OPEN_FOLDER;
  int fail_errno = EIO;
  std::vector<Step> trace;
  long failures = 0;  // faults injected so far
  // A read, a read at an offset or a write at one of these steps (or at
  // every step, with all_short) that does not fail does only part of what
  // it was asked: half, and at least a byte, as a real call may when a
  // signal comes or the disk fills.
  std::set<long> short_steps;
  bool all_short = false;
  long shortened = 0;  // calls cut short so far

  int open_folder(int at, const char* path) override;
  int stat_entry(int dir, const char* name, struct stat& st) override;
  long read_link(int dir, const char* name, char* into, size_t room) override;
  int open_read(int dir, const char* name) override;
  int stat_open(int fd, struct stat& st) override;
  long read(int fd, char* into, size_t room) override;
  long read_at(int fd, char* into, size_t room, uint64_t offset) override;
  int create(int dir, const char* name, mode_t mode) override;
  long write(int fd, const char* data, size_t size) override;
  int open_append(int dir, const char* name) override;
  int truncate(int fd, uint64_t size) override;
  int copy_owner(int fd, const struct stat& like) override;
  int set_access(int fd, mode_t mode, gid_t group) override;
  int start_writeback(int fd, uint64_t offset, uint64_t size) override;
  int sync(int fd) override;
  int forget_cached(int dir, const char* name) override;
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

 private:
  std::mutex lock_;  // a large file is read on several threads
  FileSeam& below();
  // Records the call; true iff it is to fail. The second form is that of
  // a read or a write, whose `size` it cuts when the step is a short one.
  bool fails(FileCall call, const char* name);
  bool fails(FileCall call, size_t& size);
  bool decide(FileCall call, const char* name, size_t* size);
};
