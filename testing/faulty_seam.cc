/*
 * Each override puts its call through one shared decision, which adds it to the trace, numbers it
 * by its place there and checks it against the configured faults. A call picked to fail returns
 * the chosen error as a negative number, and the rest go on to the seam below. Reads and writes
 * also hand over their size, which may come back halved before the call is passed on. The trace
 * and the counters change under one lock, but the call below runs outside it, so slow reads on
 * several threads do not wait for each other.
 */
#include "testing/faulty_seam.h"

// There is no default case, so a compiler that checks enum switches can point out a kind added
// without a name. The "?" is left for values outside the enum.
const char* file_call_name(FileCall call) {
  switch (call) {
    case FileCall::OPEN_FOLDER: return "open_folder";
    case FileCall::STAT_ENTRY: return "stat_entry";
    case FileCall::READ_LINK: return "read_link";
    case FileCall::OPEN_READ: return "open_read";
    case FileCall::STAT_OPEN: return "stat_open";
    case FileCall::READ: return "read";
    case FileCall::CREATE: return "create";
    case FileCall::WRITE: return "write";
    case FileCall::COPY_OWNER: return "copy_owner";
    case FileCall::SYNC: return "sync";
    case FileCall::SYNC_FOLDER: return "sync_folder";
    case FileCall::CLOSE: return "close";
    case FileCall::RENAME: return "rename";
    case FileCall::UNLINK: return "unlink";
    case FileCall::MAKE_FOLDER: return "make_folder";
    case FileCall::LOCK: return "lock";
    case FileCall::SET_MARK: return "set_mark";
    case FileCall::OTHERS_MARKED: return "others_marked";
    case FileCall::CAN_WRITE: return "can_write";
    case FileCall::REMOVE_FOLDER: return "remove_folder";
    case FileCall::LOCK_SHARED: return "lock_shared";
    case FileCall::READ_AT: return "read_at";
    case FileCall::START_WRITEBACK: return "start_writeback";
    case FileCall::FORGET_CACHED: return "forget_cached";
    case FileCall::SET_ACCESS: return "set_access";
    case FileCall::OPEN_APPEND: return "open_append";
    case FileCall::TRUNCATE: return "truncate";
  }
  return "?";
}

// Looked up anew on each call, so `under` may be set after construction. It is borrowed: nothing
// here deletes it.
FileSeam& FaultySeam::below() { return under != nullptr ? *under : real_file_seam(); }

// Without a size, decide() can fail the call but not shorten it.
bool FaultySeam::fails(FileCall call, const char* name) { return decide(call, name, nullptr); }

// `size` refers to the caller's own parameter, so a cut made in decide() is what the caller then
// passes to the seam below.
bool FaultySeam::fails(FileCall call, size_t& size) { return decide(call, "", &size); }

bool FaultySeam::decide(FileCall call, const char* name, size_t* size) {
  std::lock_guard<std::mutex> hold(lock_);
  // Recorded before the verdict, so failed calls take a step number too. The number is the length
  // of the trace, so clearing the trace starts the count again from 1.
  trace.push_back({call, name});
  const long step = static_cast<long>(trace.size());
  // Any one of the three settings is enough. With `fail_steps` {3} and `fail_from` 5, steps 3, 5,
  // 6 and so on fail, while step 4 goes through.
  bool fault = fail_steps.count(step) != 0 || (fail_from > 0 && step >= fail_from) ||
               (fail_every_of_kind && call == fail_kind);
  if (fault) {
    // A fault wins over a short step, so a call counts in one of the two totals at most. Sizes 0
    // and 1 are left whole and not counted: half of 1 would be 0, which a reader would take for
    // the end of the file. A size of 7 becomes 3.
    ++failures;
  } else if (size != nullptr && *size > 1 && (all_short || short_steps.count(step) != 0)) {
    *size /= 2;
    ++shortened;
  }
  return fault;
}

// The fault is returned before the seam below is reached, so a failed step leaves the files as
// they were. The other overrides work the same way, except close.
int FaultySeam::open_folder(int at, const char* path) {
  if (fails(FileCall::OPEN_FOLDER, path)) return -fail_errno;
  return below().open_folder(at, path);
}
int FaultySeam::stat_entry(int dir, const char* name, struct stat& st) {
  if (fails(FileCall::STAT_ENTRY, name)) return -fail_errno;
  return below().stat_entry(dir, name, st);
}
long FaultySeam::read_link(int dir, const char* name, char* into, size_t room) {
  if (fails(FileCall::READ_LINK, name)) return -fail_errno;
  return below().read_link(dir, name, into, room);
}
int FaultySeam::open_read(int dir, const char* name) {
  if (fails(FileCall::OPEN_READ, name)) return -fail_errno;
  return below().open_read(dir, name);
}
int FaultySeam::stat_open(int fd, struct stat& st) {
  if (fails(FileCall::STAT_OPEN, "")) return -fail_errno;
  return below().stat_open(fd, st);
}
long FaultySeam::read(int fd, char* into, size_t room) {
  if (fails(FileCall::READ, room)) return -fail_errno;
  return below().read(fd, into, room);
}
long FaultySeam::read_at(int fd, char* into, size_t room, uint64_t offset) {
  if (fails(FileCall::READ_AT, room)) return -fail_errno;
  return below().read_at(fd, into, room, offset);
}
int FaultySeam::create(int dir, const char* name, mode_t mode) {
  if (fails(FileCall::CREATE, name)) return -fail_errno;
  return below().create(dir, name, mode);
}
// `size` is this method's own copy. The caller learns of a cut only from the count returned, and
// has to write the rest itself.
long FaultySeam::write(int fd, const char* data, size_t size) {
  if (fails(FileCall::WRITE, size)) return -fail_errno;
  return below().write(fd, data, size);
}
int FaultySeam::open_append(int dir, const char* name) {
  if (fails(FileCall::OPEN_APPEND, name)) return -fail_errno;
  return below().open_append(dir, name);
}
int FaultySeam::truncate(int fd, uint64_t size) {
  if (fails(FileCall::TRUNCATE, "")) return -fail_errno;
  return below().truncate(fd, size);
}
int FaultySeam::copy_owner(int fd, const struct stat& like) {
  if (fails(FileCall::COPY_OWNER, "")) return -fail_errno;
  return below().copy_owner(fd, like);
}
int FaultySeam::set_access(int fd, mode_t mode, gid_t group) {
  if (fails(FileCall::SET_ACCESS, "")) return -fail_errno;
  return below().set_access(fd, mode, group);
}
int FaultySeam::start_writeback(int fd, uint64_t offset, uint64_t size) {
  if (fails(FileCall::START_WRITEBACK, "")) return -fail_errno;
  return below().start_writeback(fd, offset, size);
}
int FaultySeam::sync(int fd) {
  if (fails(FileCall::SYNC, "")) return -fail_errno;
  return below().sync(fd);
}
int FaultySeam::forget_cached(int dir, const char* name) {
  if (fails(FileCall::FORGET_CACHED, name)) return -fail_errno;
  return below().forget_cached(dir, name);
}
int FaultySeam::sync_folder(int dir) {
  if (fails(FileCall::SYNC_FOLDER, "")) return -fail_errno;
  return below().sync_folder(dir);
}
int FaultySeam::close(int fd) {
  // The close below comes before the step is traced and judged, the reverse of the other calls. An
  // injected fault then replaces whatever result it gave.
  int rc = below().close(fd);
  if (fails(FileCall::CLOSE, "")) return -fail_errno;
  return rc;
}
// Only the old name goes into the trace; the new one is not recorded.
int FaultySeam::rename(int from_dir, const char* from, int to_dir, const char* to) {
  if (fails(FileCall::RENAME, from)) return -fail_errno;
  return below().rename(from_dir, from, to_dir, to);
}
int FaultySeam::remove_folder(int dir, const char* name) {
  if (fails(FileCall::REMOVE_FOLDER, name)) return -fail_errno;
  return below().remove_folder(dir, name);
}

int FaultySeam::unlink(int dir, const char* name) {
  if (fails(FileCall::UNLINK, name)) return -fail_errno;
  return below().unlink(dir, name);
}
int FaultySeam::make_folder(int at, const char* path, mode_t mode) {
  if (fails(FileCall::MAKE_FOLDER, path)) return -fail_errno;
  return below().make_folder(at, path, mode);
}
int FaultySeam::lock(int dir) {
  if (fails(FileCall::LOCK, "")) return -fail_errno;
  return below().lock(dir);
}
int FaultySeam::lock_shared(int dir) {
  if (fails(FileCall::LOCK_SHARED, "")) return -fail_errno;
  return below().lock_shared(dir);
}
int FaultySeam::set_mark(int dir, int slot, bool on) {
  if (fails(FileCall::SET_MARK, "")) return -fail_errno;
  return below().set_mark(dir, slot, on);
}
int FaultySeam::others_marked(int dir, int slot) {
  if (fails(FileCall::OTHERS_MARKED, "")) return -fail_errno;
  return below().others_marked(dir, slot);
}
int FaultySeam::can_write(int dir) {
  if (fails(FileCall::CAN_WRITE, "")) return -fail_errno;
  return below().can_write(dir);
}
