// Who holds a shop folder: the process that has its exclusive lock (see
// folder.h), or one of those that share it, and the terminal it runs on, so
// that a copy turned away can say which one is in the way.
//
// Learned from /proc alone, without writing anything into the folder: the
// kernel's list of locks (/proc/locks) names the process that took a flock
// on the folder's device and inode, and that process's standard input,
// output or error names its terminal when it is its controlling terminal.
// The list names the process that took the lock, which may have ended while
// a child it forked keeps the lock through the descriptor it inherited (or
// its number may since have gone to another process): a process is named
// only while it holds the folder open, as /proc/<pid>/fd shows. Whatever
// cannot be learned (another system, another user's process, a
// copy that ended meanwhile, a folder in memory behind the file seam) is
// simply left out. Nothing here goes through the file seam: it only looks.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct LockHolder {
  long pid = 0;          // 0: not known
  std::string terminal;  // e.g. "/dev/pts/3"; empty: not known, or none
  // The list of locks has a holder, but none that can be named: each is
  // gone, has no number here, or does not hold the folder open as far as
  // this process can see.
  bool unnamed = false;
};

// The process that holds the exclusive flock on the file `device`:`inode`
// (with `shared`, the first that holds a shared one), from the text of
// /proc/locks; 0 if the text names none. Waiting lock requests ("->"),
// locks of other kinds and the process `ignored` (the caller's own, which
// may hold a shared lock too) are not holders.
long flock_holder_in(std::string_view proc_locks, dev_t device, ino_t inode, bool shared = false,
                     long ignored = 0);

// Every process the text of /proc/locks names as a holder of that flock, as
// above, in its order (0 for a holder whose number this process cannot see,
// as in another process namespace once the holder ended).
std::vector<long> flock_holders_in(std::string_view proc_locks, dev_t device, ino_t inode,
                                   bool shared = false, long ignored = 0);

// Returns true iff the process `pid` has a descriptor open on the file
// `device`:`inode` (false too when its descriptors cannot be looked at).
bool holds_open(long pid, dev_t device, ino_t inode);

// The terminal of the process `pid` (see above), or "".
std::string terminal_of(long pid);

// The holder of the exclusive lock on the folder `path` (with `shared`, one
// holder of the shared lock other than this process) that holds the folder
// open. True iff its process id was learned; `holder.terminal` is then set
// if it can be. Otherwise `holder.unnamed` says whether the lock has a
// holder that cannot be named.
bool find_lock_holder(const std::string& path, LockHolder& holder, bool shared = false);

// A refusal in one of three forms, with as much of the holder as is known:
// `plain` (%1 the path) when nothing is, `by` naming its process (%2), and
// `by_on` naming its terminal too (%3).
std::string holder_message(const char* plain, const char* by, const char* by_on,
                           const std::string& path, const LockHolder* holder);
// "Папка <path> уже используется: программа <pid> на <terminal>", in those
// three forms.
std::string folder_busy_message(const std::string& path, const LockHolder* holder);
