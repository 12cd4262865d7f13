// The handful of system calls storage makes on the shop's folder, behind one
// small interface, so that tests can fail any step of a load or a save and a
// folder held in memory can stand in for the disk (the fakes live in
// testing/, never in the program).
//
// Every call works relative to an open folder descriptor, the way the shop's
// files are reached once its folder is locked. Each returns a value >= 0 on
// success (a descriptor, a count, or 0) and -errno on failure; nothing here
// makes a message. Calls go through file_seam(), the real one unless a test
// put another in place with FileSeamOverride.
//
// The seam holds what a test must be able to fail or keep in memory: the
// shop's folder and its files. What else the program asks of the system
// goes to it directly, each for its reason:
// - Memory: the parallel load faults a table's fresh pages in with
//   madvise(MADV_POPULATE_WRITE), a hint about memory rather than a file;
//   if it does nothing, the pages come in as they are written.
// - Chance and waiting: the triple print's numbers come from getrandom;
//   the wait for the commit lock is jittered from the process id and the
//   clock; the waits between tries are poll() without descriptors.
// - Paths the operator names, looked at and never written: realpath
//   (folder.cc) resolves the path a shop is asked for, to refuse a system
//   folder and name it in messages; is_same_folder (file_io) compares
//   ::stat of the folder for temporary files with the open shop's fstat.
// - Who holds the lock: lock_holder reads /proc (locks, <pid>/stat,
//   <pid>/fd through opendir and readlink) only to name the process in a
//   message; a folder in memory has no holder to find.
// - Files outside the shop: the form an edit hands to the operator's
//   editor lies in the folder for temporary files (create_private_file,
//   fill_private_file and remove_path in file_io: mkstemp, fchmod, write,
//   close, unlink), and the console's signal handler unlinks it, where
//   only calls safe in a handler may be made.
// - The terminal and the standard descriptors (console/): isatty,
//   tcsetattr, ioctl(TIOCGWINSZ) and sigaction in terminal.cc; read, write
//   and poll of standard input and output and the pager's pipe in
//   descriptor_io; pipe, dup2, fork, exec of /bin/sh, waitpid and kill for
//   the editor and the pager in line_editor and child_program. Tests drive
//   them through real pipes and pseudo-terminals.
// - The environment and the machine: getenv (FISHSHOP_DB, FISHSHOP_THREADS,
//   FISHSHOP_CLOCK, TMPDIR, PATH, PAGER and the like) and the number of cores. The
//   processors this process may use (thread_pool.cc): sched_getaffinity,
//   and open, read and close of /proc/self/cgroup and the cpu.max files
//   of its cgroup and those above it under /sys/fs/cgroup, files of the
//   system rather than of the shop, which tests give as files of their own
//   (CpuFactPlaces); one that cannot be read leaves the count to the rest.
// - What a history line names (history_file): the time and the local
//   offset (time, localtime_r; a test fixes it through FISHSHOP_CLOCK or in
//   process), the user (getpwuid) and the terminal (ttyname, terminal.cc).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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
  // Opens the existing file `name` for writing at its end (every write
  // lands there, wherever an earlier one left off), never through a link
  // and never creating it; without blocking, so that a FIFO in its place
  // cannot hang the open. The caller checks what it got.
  virtual int open_append(int dir, const char* name) = 0;
  // Cuts the file open for writing down to `size` bytes.
  virtual int truncate(int fd, uint64_t size) = 0;
  // Gives the open file the permission bits of `like` and, when the process
  // may, its owner and group.
  virtual int copy_owner(int fd, const struct stat& like) = 0;
  // Gives the open file the group `group` (unless it is (gid_t)-1) and then
  // the permission bits `mode`, whatever the umask; its owner stays. -EPERM
  // when the process may not give that group, and then the mode is not set.
  virtual int set_access(int fd, mode_t mode, gid_t group) = 0;
  // Asks the system to start writing `size` bytes from `offset` of a file
  // being written to the disk, without waiting for them: the sync that
  // follows then waits only for what came after. A hint, which may do
  // nothing; it makes nothing durable.
  virtual int start_writeback(int fd, uint64_t offset, uint64_t size) = 0;
  virtual int sync(int fd) = 0;
  // Asks the system to let go of the pages of the file `name` it keeps in
  // memory. A hint, which may do nothing: the file itself is untouched, and
  // what reads it later reads the disk.
  virtual int forget_cached(int dir, const char* name) = 0;
  virtual int sync_folder(int dir) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(int from_dir, const char* from, int to_dir, const char* to) = 0;
  virtual int unlink(int dir, const char* name) = 0;
  // Removes the empty folder `name`.
  virtual int remove_folder(int dir, const char* name) = 0;
  // Makes the folder `path` with the permission bits `mode` less the umask.
  virtual int make_folder(int at, const char* path, mode_t mode = 0755) = 0;
  // Takes the exclusive lock of the open folder without waiting.
  virtual int lock(int dir) = 0;
  // Takes the shared lock of the open folder without waiting: any number of
  // descriptors hold it together, never beside the exclusive one.
  virtual int lock_shared(int dir) = 0;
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

