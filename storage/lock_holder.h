// Who holds a shop folder: the process that has its exclusive lock (see
// folder.h), or one of those that share it, and the terminal it runs on, so
// that a copy turned away can say which one is in the way.
//
// Learned from /proc alone, without writing anything into the folder: the
// kernel's list of locks (/proc/locks) names the process that took a flock
// on the folder's device and inode, and that process's standard input,
// output or error names its terminal when it is its controlling terminal.
// Whatever cannot be learned (another system, another user's process, a
// copy that ended meanwhile, a folder in memory behind the file seam) is
// simply left out. Nothing here goes through the file seam: it only looks.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

struct LockHolder {
  long pid = 0;          // 0: not known
  std::string terminal;  // e.g. "/dev/pts/3"; empty: not known, or none
};

// The process that holds the exclusive flock on the file `device`:`inode`
// (with `shared`, the first that holds a shared one), from the text of
// /proc/locks; 0 if the text names none. Waiting lock requests ("->"),
// locks of other kinds and the process `ignored` (the caller's own, which
// may hold a shared lock too) are not holders.
long flock_holder_in(std::string_view proc_locks, dev_t device, ino_t inode, bool shared = false,
                     long ignored = 0);

// The terminal of the process `pid` (see above), or "".
std::string terminal_of(long pid);

// The holder of the exclusive lock on the folder `path` (with `shared`, one
// holder of the shared lock other than this process). True iff its process
// id was learned; `holder.terminal` is then set if it can be.
bool find_lock_holder(const std::string& path, LockHolder& holder, bool shared = false);

// A refusal in one of three forms, with as much of the holder as is known:
// `plain` (%1 the path) when nothing is, `by` naming its process (%2), and
// `by_on` naming its terminal too (%3).
std::string holder_message(const char* plain, const char* by, const char* by_on,
                           const std::string& path, const LockHolder* holder);
// "Папка <path> уже используется: программа <pid> на <terminal>", in those
// three forms.
std::string folder_busy_message(const std::string& path, const LockHolder* holder);
