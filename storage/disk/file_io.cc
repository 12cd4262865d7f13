#include "storage/disk/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "storage/disk/file_seam.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/table_registry.h"
#include "storage/pool/thread_pool.h"

// One file, longer than a file here usually is: reading a file and writing
// its new content beside it are the two halves of one file's life, and
// share where the file really is (a link followed, resolve) and what may
// stand in its place (a folder, a FIFO). Each reader here is the one way
// its callers (the start, the tools, the sync, the save) open a file.

namespace {

using namespace storage_msg;

constexpr int MAX_LINKS = 16;
constexpr size_t PIECE = 64 * 1024;

const char* kind_in_place(mode_t mode) {
  if (S_ISDIR(mode)) return FOLDER_IN_PLACE;
  if (S_ISFIFO(mode)) return FIFO_IN_PLACE;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return DEVICE_IN_PLACE;
  if (S_ISSOCK(mode)) return SOCKET_IN_PLACE;
  return NOT_A_PLAIN_FILE;
}

// Whether the link at the place may be followed: as the kernel rules for
// links in shared folders, only a link of the running user or of the owner
// of the folder it lies in. Anyone else who may write the folder could
// otherwise send a save of ours over any file we may write.
bool link_trusted(const Place& place) {
  if (place.st.st_uid == ::geteuid()) return true;
  struct stat folder_st;
  return file_seam().stat_open(place.dir, folder_st) == 0 && folder_st.st_uid == place.st.st_uid;
}

// One step of resolve: the link at the place, followed to where it points;
// `link` and `target` then name it and what it says, for a message.
bool follow_link(Place& place, std::string& link, std::string& target, std::string& error) {
  FileSeam& seam = file_seam();
  char buffer[4096];
  long n = seam.read_link(place.dir, place.name.c_str(), buffer, sizeof buffer);
  if (n < 0) return failed(error, CANNOT_FOLLOW_LINK, place.shown(), static_cast<int>(-n));
  link = place.shown();
  target.assign(buffer, static_cast<size_t>(n));
  if (!link_trusted(place)) {
    error = fill(STRANGER_FILE_LINK, {link, target, std::to_string(place.st.st_uid)});
    return false;
  }
  const std::string base = name_of(target);
  if (base.empty() || base == "." || base == "..")
    return failed_as(error, CANNOT_FOLLOW_LINK, place.shown(), FOLDER_IN_PLACE);
  if (base.size() != target.size()) {
    const std::string dir_part = parent_of(target);
    int dir = seam.open_folder(place.dir, dir_part.c_str());
    if (dir == -ENOENT) {
      error = fill(DANGLING_FILE_LINK, {link, target});
      return false;
    }
    if (dir < 0) return failed(error, CANNOT_FOLLOW_LINK, place.shown(), -dir);
    if (place.owns_dir) seam.close(place.dir);
    place.dir = dir;
    place.owns_dir = true;
    place.shown_dir = target[0] == '/' ? dir_part : join(place.shown_dir, dir_part);
  }
  place.name = base;
  return true;
}

// The content into the open temporary file, synced: the failed step, or
// nullptr.
const char* fill_temporary(int fd, const struct stat* like, const FileWrite& content,
                           Checksum* sum, int& err) {
  FileSeam& seam = file_seam();
  if (like != nullptr) {
    int rc = seam.copy_owner(fd, *like);
    if (rc < 0) {
      err = -rc;
      return CANNOT_KEEP_OWNER;
    }
  }
  NewFileWriter out{fd, sum};
  bool written = content.produce
                     ? content.produce([&out](std::string_view piece) { return out.put(piece); })
                     : out.put(content.data);
  if (!written) {
    err = out.err != 0 ? out.err : EIO;
    return CANNOT_WRITE_FILE;
  }
  if (int rc = seam.sync(fd); rc < 0) {
    err = -rc;
    return CANNOT_SYNC_FILE;
  }
  return nullptr;
}

// The cached pages of a large file that a save replaces, let go of on a
// thread of their own while the new content is written. Once the new file
// is in place the old one is removed, and its pages would be freed then,
// some milliseconds for every 10 MB, while the operator waits for the save;
// beside the writing they cost no one anything. If the save fails, the old
// file stands as it was and is read from the disk the next time. A small
// file, or a process held to one thread, keeps them.
class CacheLetGo {
 public:
  explicit CacheLetGo(const Place& place) {
    // A piece here is half of LET_GO_FROM.
    if (!place.exists || !S_ISREG(place.st.st_mode) ||
        !worth_a_pool(static_cast<size_t>(place.st.st_size) / (LET_GO_FROM / 2)))
      return;
    helper_.emplace(2);
    if (helper_->size() < 2) return;  // no thread to be had: the pages go with the file
    helper_->start(1, [dir = place.dir, name = place.name](size_t) {
      file_seam().forget_cached(dir, name.c_str());  // a hint: its failure changes nothing
    });
  }
  ~CacheLetGo() {
    if (helper_ && helper_->size() > 1) helper_->wait();
  }
  CacheLetGo(const CacheLetGo&) = delete;
  CacheLetGo& operator=(const CacheLetGo&) = delete;

 private:
  static constexpr off_t LET_GO_FROM = off_t{4} << 20;
  std::optional<ThreadPool> helper_;
};

}  // namespace

const char* file_kind_in_place(mode_t mode) { return kind_in_place(mode); }

bool NewFileWriter::put(std::string_view piece) {
  FileSeam& seam = file_seam();
  if (sum != nullptr) sum->add(piece.data(), piece.size());
  const char* data = piece.data();
  for (size_t left = piece.size(); left > 0;) {
    long n = seam.write(fd, data, left);
    if (n < 0) {
      err = static_cast<int>(-n);
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  written += piece.size();
  if (written - handed_on >= WRITEBACK_STEP) {
    seam.start_writeback(fd, handed_on, written - handed_on);  // a hint: its failure changes nothing
    handed_on = written;
  }
  return true;
}

Place& Place::operator=(Place&& other) noexcept {
  std::swap(dir, other.dir);
  std::swap(owns_dir, other.owns_dir);
  shown_dir = std::move(other.shown_dir);
  name = std::move(other.name);
  exists = other.exists;
  link_kept = other.link_kept;
  st = other.st;
  return *this;
}

Place::~Place() {
  if (owns_dir) file_seam().close(dir);
}

bool resolve(const Folder& folder, const std::string& name, Place& place, std::string& error) {
  place.dir = folder.fd;
  place.shown_dir = folder.path;
  place.name = name;
  TableId table;
  const bool may_be_link = table_named(name, table);
  std::string link, target;
  for (int hops = 0; hops <= MAX_LINKS; ++hops) {
    int rc = file_seam().stat_entry(place.dir, place.name.c_str(), place.st);
    if (rc == -ENOENT) {
      if (link.empty()) return true;
      error = fill(DANGLING_FILE_LINK, {link, target});
      return false;
    }
    if (rc < 0) return failed(error, CANNOT_CHECK, place.shown(), -rc);
    if (!S_ISLNK(place.st.st_mode)) {
      place.exists = true;
      return true;
    }
    // A file made anew takes the name itself: the rename replaces the link.
    if (!may_be_link) {
      place.link_kept = true;
      return true;
    }
    if (!follow_link(place, link, target, error)) return false;
  }
  return failed_as(error, CANNOT_FOLLOW_LINK, join(folder.path, name), TOO_MANY_LINKS);
}

bool no_link_at(const Folder& folder, const std::string& name, std::string& error) {
  FileSeam& seam = file_seam();
  struct stat st;
  int rc = seam.stat_entry(folder.fd, name.c_str(), st);
  if (rc == -ENOENT || (rc == 0 && !S_ISLNK(st.st_mode))) return true;
  const std::string shown = join(folder.path, name);
  if (rc < 0) return failed(error, CANNOT_CHECK, shown, -rc);
  char buffer[4096];
  long n = seam.read_link(folder.fd, name.c_str(), buffer, sizeof buffer);
  if (n < 0) return failed(error, CANNOT_FOLLOW_LINK, shown, static_cast<int>(-n));
  error = fill(OWN_FILE_LINK, {shown, std::string(buffer, static_cast<size_t>(n))});
  return false;
}

int open_regular(int dir, const std::string& name, const std::string& shown, size_t& size,
                 bool& missing, std::string& error) {
  FileSeam& seam = file_seam();
  missing = false;
  int fd = seam.open_read(dir, name.c_str());
  if (fd < 0) {
    missing = fd == -ENOENT;
    failed(error, CANNOT_OPEN_FILE, shown, -fd);
    return -1;
  }
  struct stat st;
  int rc = seam.stat_open(fd, st);
  if (rc < 0 || !S_ISREG(st.st_mode)) {
    seam.close(fd);
    if (rc < 0) failed(error, CANNOT_READ_FILE, shown, -rc);
    else failed_as(error, CANNOT_READ_FILE, shown, kind_in_place(st.st_mode));
    return -1;
  }
  size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return fd;
}

bool read_file_at_offsets(int dir, const std::string& name, const std::string& shown,
                          const OffsetUser& use, bool& missing, std::string& error) {
  FileSeam& seam = file_seam();
  size_t size = 0;
  int fd = open_regular(dir, name, shown, size, missing, error);
  if (fd < 0) return false;
  int read_errno = 0;
  PieceReader read = [fd, &read_errno, &seam](char* into, size_t room) -> long {
    long n = seam.read(fd, into, room);
    if (n >= 0) return n;
    read_errno = static_cast<int>(-n);
    return -1;
  };
  OffsetReader read_at = [fd, &seam](char* into, size_t room, uint64_t offset) {
    return seam.read_at(fd, into, room, offset);
  };
  bool used = use(size, read, read_at, read_errno);
  seam.close(fd);
  if (read_errno != 0) return failed(error, CANNOT_READ_FILE, shown, read_errno);
  return used;
}

bool read_file_in_pieces(int dir, const std::string& name, const std::string& shown,
                         const PieceUser& use, bool& missing, std::string& error) {
  return read_file_at_offsets(
      dir, name, shown,
      [&use](size_t size, const PieceReader& read, const OffsetReader&, int&) {
        return use(size, read);
      },
      missing, error);
}

bool read_file_in_pieces(const Folder& folder, const std::string& name, const PieceUser& use,
                         bool& missing, std::string& error) {
  return read_file_in_pieces(folder.fd, name, join(folder.path, name), use, missing, error);
}

bool read_file_at_offsets(const Folder& folder, const std::string& name, const OffsetUser& use,
                          bool& missing, std::string& error) {
  return read_file_at_offsets(folder.fd, name, join(folder.path, name), use, missing, error);
}

namespace {

// What a file the operator names is when it is opened and when it is read:
// a change of any of these means someone wrote it meanwhile. The change
// time is there because the kernel moves it on every write and truncation,
// also when the writer sets the modification time back. Both times come
// from a clock that moves in ticks of some milliseconds, so a file cut and
// written again to the very same size within one tick after it was opened
// is not seen by them; the count of bytes read against the size catches
// such a rewrite whenever it moves the end.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file the path names now, links followed: 0, or -errno.
int stat_path(const std::string& path, struct stat& st) {
  FileSeam& seam = file_seam();
  int fd = seam.open_read(AT_FDCWD, path.c_str());
  if (fd < 0) return fd;
  int rc = seam.stat_open(fd, st);
  seam.close(fd);
  return rc;
}

}  // namespace

bool read_file_in_pieces(const std::string& path, const PieceUser& use, std::string& error,
                         bool& changed) {
  FileSeam& seam = file_seam();
  changed = false;
  int fd = seam.open_read(AT_FDCWD, path.c_str());
  if (fd < 0) return failed(error, CANNOT_OPEN_FILE, path, -fd);
  struct stat at_open;
  int rc = seam.stat_open(fd, at_open);
  const bool pipe = rc == 0 && S_ISFIFO(at_open.st_mode);
  if (rc < 0 || (!pipe && !S_ISREG(at_open.st_mode))) {
    seam.close(fd);
    if (rc < 0) return failed(error, CANNOT_READ_FILE, path, -rc);
    return failed_as(error, CANNOT_READ_FILE, path, kind_in_place(at_open.st_mode));
  }
  const uint64_t size = pipe || at_open.st_size < 0 ? 0 : static_cast<uint64_t>(at_open.st_size);
  int read_errno = 0;
  uint64_t got = 0;
  bool at_end = false;  // a read gave 0
  const PieceReader read = [&](char* into, size_t room) -> long {
    long n = seam.read(fd, into, room);
    if (n < 0) {
      read_errno = static_cast<int>(-n);
      return -1;
    }
    if (n == 0 && room > 0) at_end = true;
    got += static_cast<uint64_t>(n);
    return n;
  };
  const bool used = use(static_cast<size_t>(size), read);
  if (read_errno != 0) {
    seam.close(fd);
    return failed(error, CANNOT_READ_FILE, path, read_errno);
  }
  if (!pipe) {
    // Compared even when `use` gave up: a file cut while it was read is
    // the better reason for rows that made no sense.
    struct stat now_read, now_named;
    rc = seam.stat_open(fd, now_read);
    seam.close(fd);
    if (rc < 0) return failed(error, CANNOT_READ_FILE, path, -rc);
    rc = stat_path(path, now_named);
    // Gone from its name since it was opened: not the file that was read.
    if (rc < 0 && rc != -ENOENT) return failed(error, CANNOT_READ_FILE, path, -rc);
    if (rc < 0 || !same_file(at_open, now_read) || !same_file(at_open, now_named) ||
        (at_end ? got != size : got > size)) {
      changed = true;
      return failed_as(error, CANNOT_READ_FILE, path, CHANGED_WHILE_READ);
    }
    return used;
  }
  seam.close(fd);
  return used;
}

bool read_file_in_pieces(const std::string& path, const PieceUser& use, std::string& error) {
  bool changed = false;
  return read_file_in_pieces(path, use, error, changed);
}

PieceUser whole_into(std::string& data, size_t limit) {
  return [&data, limit](size_t size, const PieceReader& read) {
    // Straight into a buffer of the file's size (one byte more, so that the
    // end shows without another round); it grows only if the file grew
    // meanwhile, and never past the limit.
    const size_t most = limit == SIZE_MAX ? limit : limit + 1;
    data.resize(std::min(most, std::max<size_t>(size + 1, 4096)));
    size_t got = 0;
    for (;;) {
      if (got == data.size()) {
        if (got >= most) break;
        data.resize(std::min(most, data.size() * 2));
      }
      long n = read(data.data() + got, data.size() - got);
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    return true;
  };
}

PieceUser piece_by_piece(const std::function<bool(std::string_view)>& sink) {
  return [&sink](size_t, const PieceReader& read) {
    std::vector<char> piece(PIECE);
    for (;;) {
      long n = read(piece.data(), piece.size());
      if (n < 0) return false;
      if (n == 0) return true;
      if (!sink(std::string_view(piece.data(), static_cast<size_t>(n)))) return false;
    }
  };
}

bool read_file(const std::string& path, std::string& data, std::string& error) {
  data.clear();
  bool read_all = read_file_in_pieces(path, whole_into(data), error);
  if (!read_all) data.clear();
  return read_all;
}

bool remove_if_there(int dir, const std::string& name, const std::string& shown,
                     std::string& error, bool* removed) {
  struct stat st;
  int rc = file_seam().stat_entry(dir, name.c_str(), st);
  if (rc == -ENOENT) return true;
  if (rc < 0) return failed(error, CANNOT_CHECK, shown, -rc);
  rc = file_seam().unlink(dir, name.c_str());
  if (rc < 0 && rc != -ENOENT) return failed(error, CANNOT_REMOVE_FILE, shown, -rc);
  if (removed != nullptr && rc == 0) *removed = true;
  return true;
}

void remove_quietly(int dir, const std::string& name) {
  std::string ignored;
  remove_if_there(dir, name, "", ignored);
}

bool write_temporary(const Place& place, const struct stat* like, const FileWrite& content,
                     Checksum* sum, std::string& error) {
  FileSeam& seam = file_seam();
  const std::string temp = place.temp();
  // Whatever stands at the name (a leftover, or a link planted there) goes:
  // the new content is never written through it.
  if (!remove_if_there(place.dir, temp, place.shown_temp(), error)) return false;
  int fd = seam.create(place.dir, temp.c_str(), 0644);
  if (fd < 0) return failed(error, CANNOT_CREATE_FILE, place.shown_temp(), -fd);
  int err = 0;
  const char* step = nullptr;
  {
    CacheLetGo old(place);
    step = fill_temporary(fd, like, content, sum, err);
  }
  // close() can report a delayed write error; it counts like any other.
  if (int rc = seam.close(fd); rc < 0 && step == nullptr) {
    step = CANNOT_CLOSE_FILE;
    err = -rc;
  }
  if (step == nullptr) return true;
  seam.unlink(place.dir, temp.c_str());
  return failed(error, step, place.shown_temp(), err);
}

bool cut_and_sync(int dir, const std::string& name, const std::string& shown,
                  std::optional<uint64_t> cut_to, std::string& error) {
  FileSeam& seam = file_seam();
  const int fd = seam.open_append(dir, name.c_str());
  if (fd < 0) return failed(error, CANNOT_OPEN_FILE, shown, -fd);
  const char* step = nullptr;
  int rc = 0;
  if (cut_to && (rc = seam.truncate(fd, *cut_to)) < 0) step = CANNOT_WRITE_FILE;
  else if ((rc = seam.sync(fd)) < 0) step = CANNOT_SYNC_FILE;
  const int closed = seam.close(fd);
  if (step == nullptr && closed < 0) {
    step = CANNOT_CLOSE_FILE;
    rc = closed;
  }
  return step == nullptr || failed(error, step, shown, -rc);
}

bool rename_over(const Place& place, std::string& error) {
  int rc = file_seam().rename(place.dir, place.temp().c_str(), place.dir, place.name.c_str());
  if (rc < 0) return failed(error, CANNOT_REPLACE_FILE, place.shown(), -rc);
  return true;
}

int create_private_file(const std::string& pattern, std::string& path) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return -errno;
  path = name.data();
  // mkstemp makes it 0600 already; said again so that no umask or libc
  // could ever make the shop's data readable by others.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    int err = errno;
    close(fd);
    unlink(path.c_str());
    return -err;
  }
  return fd;
}

int fill_private_file(int fd, const std::function<bool(const std::function<bool(std::string_view)>&)>& produce) {
  int err = 0;
  bool written = produce([fd, &err](std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  });
  if (::close(fd) != 0 && written) return errno;
  return written ? 0 : (err != 0 ? err : EIO);
}

void remove_path(const std::string& path) { ::unlink(path.c_str()); }

bool is_same_folder(const std::string& path, const Folder& folder) {
  struct stat there {}, open_one {};
  return ::stat(path.c_str(), &there) == 0 && ::fstat(folder.fd, &open_one) == 0 &&
         there.st_dev == open_one.st_dev && there.st_ino == open_one.st_ino;
}
