// The handful of system calls storage makes on the shop's folder, behind one
// small interface, so that tests can fail any step of a load or a save (and a
// later in-memory folder can stand in for the disk).
//
// Every call works relative to an open folder descriptor, the way the shop's
// files are reached once its folder is locked. Each returns a value >= 0 on
// success (a descriptor, a count, or 0) and -errno on failure; nothing here
// makes a message. Calls go through file_seam(), the real one unless a test
// put another in place with FileSeamOverride.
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

struct FileSeam {
  virtual ~FileSeam() = default;

  // Opens the folder `path` (relative to `at`, or absolute), following links.
  virtual int open_folder(int at, const char* path) = 0;
  // The entry `name` itself, a link not followed.
  virtual int stat_entry(int dir, const char* name, struct stat& st) = 0;
  // The target of the link `name`; gives its length (it is not terminated).
  virtual long read_link(int dir, const char* name, char* into, size_t room) = 0;
  // Opens for reading without blocking, so that a FIFO or a device in place
  // of a file cannot hang the open; the caller checks what it got.
  virtual int open_read(int dir, const char* name) = 0;
  virtual int stat_open(int fd, struct stat& st) = 0;
  virtual long read(int fd, char* into, size_t room) = 0;
  // Reads from `offset` without moving the file's position, so that
  // several threads can read one file at once (each seam allows that).
  virtual long read_at(int fd, char* into, size_t room, uint64_t offset) = 0;
  // Creates a new file exclusively and never through a link.
  virtual int create(int dir, const char* name, mode_t mode) = 0;
  virtual long write(int fd, const char* data, size_t size) = 0;
  // Gives the open file the permission bits of `like` and, when the process
  // may, its owner and group.
  virtual int copy_owner(int fd, const struct stat& like) = 0;
  virtual int sync(int fd) = 0;
  virtual int sync_folder(int dir) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(int from_dir, const char* from, int to_dir, const char* to) = 0;
  virtual int unlink(int dir, const char* name) = 0;
  virtual int make_folder(int at, const char* path) = 0;
  // Takes the exclusive lock of the open folder without waiting.
  virtual int lock(int dir) = 0;
  // Sets or clears this descriptor's mark number `slot` on the open folder
  // (an open-file-description read lock on byte `slot`, apart from the lock
  // above). Marks of one descriptor never hinder each other or anyone's.
  virtual int set_mark(int dir, int slot, bool on) = 0;
  // 1 iff another open descriptor of the folder holds the mark `slot`, 0 if
  // none does.
  virtual int others_marked(int dir, int slot) = 0;
  // 0 iff files can be created in the open folder (else -EROFS, -EACCES...).
  virtual int can_write(int dir) = 0;
};

// The seam storage uses now.
FileSeam& file_seam();
// The calls of the operating system.
FileSeam& real_file_seam();

// Puts `seam` in place of the current one for the life of the guard.
class FileSeamOverride {
 public:
  explicit FileSeamOverride(FileSeam& seam);
  ~FileSeamOverride();
  FileSeamOverride(const FileSeamOverride&) = delete;
  FileSeamOverride& operator=(const FileSeamOverride&) = delete;

 private:
  FileSeam* previous_;
};

// The kinds of call, for faults and for the trace of a run.
enum class FileCall {
  OPEN_FOLDER, STAT_ENTRY, READ_LINK, OPEN_READ, STAT_OPEN, READ, CREATE, WRITE,
  COPY_OWNER, SYNC, SYNC_FOLDER, CLOSE, RENAME, UNLINK, MAKE_FOLDER, LOCK, SET_MARK,
  OTHERS_MARKED, CAN_WRITE, READ_AT,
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

  int open_folder(int at, const char* path) override;
  int stat_entry(int dir, const char* name, struct stat& st) override;
  long read_link(int dir, const char* name, char* into, size_t room) override;
  int open_read(int dir, const char* name) override;
  int stat_open(int fd, struct stat& st) override;
  long read(int fd, char* into, size_t room) override;
  long read_at(int fd, char* into, size_t room, uint64_t offset) override;
  int create(int dir, const char* name, mode_t mode) override;
  long write(int fd, const char* data, size_t size) override;
  int copy_owner(int fd, const struct stat& like) override;
  int sync(int fd) override;
  int sync_folder(int dir) override;
  int close(int fd) override;
  int rename(int from_dir, const char* from, int to_dir, const char* to) override;
  int unlink(int dir, const char* name) override;
  int make_folder(int at, const char* path) override;
  int lock(int dir) override;
  int set_mark(int dir, int slot, bool on) override;
  int others_marked(int dir, int slot) override;
  int can_write(int dir) override;

 private:
  std::mutex lock_;  // a large file is read on several threads
  FileSeam& below();
  // Records the call; true iff it is to fail.
  bool fails(FileCall call, const char* name);
};
