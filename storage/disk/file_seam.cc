/*
 * Carries out the storage calls with Linux system calls and decides which implementation callers
 * get. The real implementation keeps no state of its own, so what lasts between calls lives in the
 * descriptors the caller holds. file_seam() looks at one global pointer on each call and falls
 * back to the real object while it is null; the guard class swaps that pointer and puts the
 * earlier value back. The pointer is plain and unsynchronised, so switch it only while no other
 * thread uses the seam.
 */
#include "storage/disk/file_seam.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int result_of(int rc) { return rc < 0 ? -errno : rc; }

// Retries a call cut short by a signal.
template <typename Call>
long retried(Call call) {
  // Only EINTR leads to another turn. A short count is a success: a write of 100 bytes that took
  // 60 gives 60, and the caller has to send the rest.
  for (;;) {
    long rc = call();
    if (rc >= 0) return rc;
    if (errno != EINTR) return -errno;
  }
}

struct RealSeam : FileSeam {
  int open_folder(int at, const char* path) override {
    return result_of(::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  int stat_entry(int dir, const char* name, struct stat& st) override {
    return result_of(::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW));
  }
  long read_link(int dir, const char* name, char* into, size_t room) override {
    ssize_t n = ::readlinkat(dir, name, into, room);
    return n < 0 ? -errno : static_cast<long>(n);
  }
  int open_read(int dir, const char* name) override {
    // Without O_NOFOLLOW a link at the name is followed, unlike in create and open_append.
    // O_NOCTTY keeps a terminal found there from becoming the controlling one.
    int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // Reads of a regular file never block anyway; back to plain reads for
    // whatever the caller accepts.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  int stat_open(int fd, struct stat& st) override { return result_of(::fstat(fd, &st)); }
  long read(int fd, char* into, size_t room) override {
    return retried([&] { return static_cast<long>(::read(fd, into, room)); });
  }
  long read_at(int fd, char* into, size_t room, uint64_t offset) override {
    return retried(
        [&] { return static_cast<long>(::pread(fd, into, room, static_cast<off_t>(offset))); });
  }
  int create(int dir, const char* name, mode_t mode) override {
    // O_CREAT with O_EXCL gives -EEXIST if anything stands at the name, even a link that leads
    // nowhere.
    return result_of(
        ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }
  long write(int fd, const char* data, size_t size) override {
    return retried([&] { return static_cast<long>(::write(fd, data, size)); });
  }
  int open_append(int dir, const char* name) override {
    return result_of(::openat(
        dir, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  int truncate(int fd, uint64_t size) override {
    return static_cast<int>(
        retried([&] { return static_cast<long>(::ftruncate(fd, static_cast<off_t>(size))); }));
  }
  int copy_owner(int fd, const struct stat& like) override {
    // The owner first: a change of owner may clear set-id bits that the
    // mode then puts back.
    if (::geteuid() == 0 && ::fchown(fd, like.st_uid, like.st_gid) != 0) return -errno;
    // The mask drops the file type bits: 0100640 becomes 0640. A process that is not root comes
    // straight here, leaving the owner as it was.
    return result_of(::fchmod(fd, like.st_mode & 07777));
  }
  int set_access(int fd, mode_t mode, gid_t group) override {
    // A uid of -1 leaves the owner alone. The group goes before the mode because changing it may
    // clear set-id bits.
    if (group != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), group) != 0)
      return -errno;
    return result_of(::fchmod(fd, mode & 07777));
  }
  int start_writeback(int fd, uint64_t offset, uint64_t size) override {
    return result_of(::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                                       SYNC_FILE_RANGE_WRITE));
  }
  int sync(int fd) override { return result_of(::fsync(fd)); }
  int forget_cached(int dir, const char* name) override {
    int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // A length of 0 reaches to the end of the file.
    int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // gives the errno itself
    ::close(fd);
    // rc is 0 or a positive error number, so negating it gives the usual form, and the close
    // before it cannot disturb it.
    return -rc;
  }
  // Makes changes to the folder's entries last, such as a rename, which syncing the file itself
  // does not promise.
  int sync_folder(int dir) override { return result_of(::fsync(dir)); }
  int close(int fd) override { return result_of(::close(fd)); }
  int rename(int from_dir, const char* from, int to_dir, const char* to) override {
    return result_of(::renameat(from_dir, from, to_dir, to));
  }
  int unlink(int dir, const char* name) override { return result_of(::unlinkat(dir, name, 0)); }
  int remove_folder(int dir, const char* name) override {
    return result_of(::unlinkat(dir, name, AT_REMOVEDIR));
  }
  int make_folder(int at, const char* path, mode_t mode) override {
    return result_of(::mkdirat(at, path, mode));
  }
  int lock(int dir) override { return result_of(::flock(dir, LOCK_EX | LOCK_NB)); }
  int lock_shared(int dir) override { return result_of(::flock(dir, LOCK_SH | LOCK_NB)); }
  int set_mark(int dir, int slot, bool on) override {
    struct flock mark = byte(slot, on ? F_RDLCK : F_UNLCK);
    return static_cast<int>(retried([&] { return static_cast<long>(::fcntl(dir, F_OFD_SETLK, &mark)); }));
  }
  int others_marked(int dir, int slot) override {
    // Would a write lock on the byte be hindered? Only another descriptor's
    // read lock can hinder it: no one takes write locks on a folder.
    struct flock probe = byte(slot, F_WRLCK);
    if (::fcntl(dir, F_OFD_GETLK, &probe) != 0) return -errno;
    // The kernel sets l_type to F_UNLCK if the lock could be had, and otherwise overwrites the
    // probe with the lock in its way.
    return probe.l_type == F_UNLCK ? 0 : 1;
  }

 private:
  static struct flock byte(int slot, short type) {
    // Zeroing matters: the F_OFD commands require l_pid to be 0.
    struct flock f {};
    f.l_type = type;
    f.l_whence = SEEK_SET;
    f.l_start = slot;
    f.l_len = 1;
    return f;
  }
  // Checks with the effective ids, as a real create would. Though private here, it is reached
  // through the public FileSeam interface.
  int can_write(int dir) override { return result_of(::faccessat(dir, ".", W_OK, AT_EACCESS)); }
};

FileSeam* current = nullptr;

}  // namespace

FileSeam& real_file_seam() {
  static RealSeam seam;
  return seam;
}

FileSeam& file_seam() { return current != nullptr ? *current : real_file_seam(); }

// The seam is borrowed and must outlive the guard. Nested guards have to end in reverse order,
// since each restores what it found.
FileSeamOverride::FileSeamOverride(FileSeam& seam) : previous_(current) { current = &seam; }
FileSeamOverride::~FileSeamOverride() { current = previous_; }

