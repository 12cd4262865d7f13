/*
 * Finds out which process holds a flock on a folder by reading the text the kernel gives under
 * /proc, and words the refusal shown for it. find_lock_holder turns the path into a device and
 * inode, picks the matching lines of the lock list, and takes the first process that also has the
 * folder open, with its terminal. The message functions then use as much of that result as was
 * filled in. Nothing is kept between calls, so each answer is a snapshot that may be stale at
 * once.
 */
#include "storage/disk/lock_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "storage/messages.h"
#include "storage/russian.h"

namespace {

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Read to the end, not by size, since files in /proc report a size of 0. A file that cannot be
  // opened gives an empty string.
  text << in.rdbuf();
  return text.str();
}

// One line of /proc/locks, e.g.
//   "3: FLOCK  ADVISORY  WRITE 4711 fe:00:10952783 0 EOF"
// (a request waiting for the lock has "->" after the number). True iff it
// is a granted flock on `device`:`inode`, exclusive or with `shared` shared;
// `pid` is its holder.
bool is_flock_on(const std::string& line, dev_t device, ino_t inode, bool shared, long& pid) {
  std::istringstream words(line);
  std::string number, kind, mode, access, file;
  words >> number >> kind;
  // A waiting request has "->" as its second word, so it drops out here too.
  if (kind != "FLOCK") return false;
  words >> mode >> access >> pid >> file;
  if (!words || access != (shared ? "READ" : "WRITE")) return false;
  unsigned major_number = 0, minor_number = 0;
  uintmax_t file_inode = 0;
  // The device numbers are hexadecimal and the inode decimal: "fe:00:10952783" gives major 254,
  // minor 0, inode 10952783.
  if (std::sscanf(file.c_str(), "%x:%x:%" SCNuMAX, &major_number, &minor_number, &file_inode) != 3)
    return false;
  return major_number == major(device) && minor_number == minor(device) && file_inode == inode;
}

// The controlling terminal's device number: the seventh field of
// /proc/<pid>/stat, counted after the command name's closing parenthesis
// (the name itself may hold spaces and parentheses).
dev_t controlling_terminal(long pid) {
  std::string stat = whole_file("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string state;
  long parent = 0, group = 0, session = 0, tty = 0;
  fields >> state >> parent >> group >> session >> tty;
  return fields ? static_cast<dev_t>(tty) : 0;
}

}  // namespace

long flock_holder_in(std::string_view proc_locks, dev_t device, ino_t inode, bool shared,
                     long ignored) {
  for (long pid : flock_holders_in(proc_locks, device, inode, shared, ignored))
    if (pid > 0) return pid;
  return 0;
}

std::vector<long> flock_holders_in(std::string_view proc_locks, dev_t device, ino_t inode,
                                   bool shared, long ignored) {
  std::vector<long> holders;
  std::istringstream lines{std::string(proc_locks)};
  std::string line;
  while (std::getline(lines, line)) {
    long pid = 0;
    // A pid of 0 is kept even when `ignored` is 0, its default; a plain comparison would lose the
    // holders without a number.
    if (is_flock_on(line, device, inode, shared, pid) && pid >= 0 && (pid == 0 || pid != ignored))
      holders.push_back(pid);
  }
  return holders;
}

bool holds_open(long pid, dev_t device, ino_t inode) {
  if (pid <= 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    // The entry leads to the open file itself, whatever its name now is.
    if (stat((fds + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == device &&
        st.st_ino == inode) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string terminal_of(long pid) {
  dev_t tty = controlling_terminal(pid);
  if (tty == 0) return "";
  for (int fd = 0; fd <= 2; ++fd) {
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[4096];
    // readlink does not end the text with a zero byte, so one byte is held back for it.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    struct stat st;
    // Being a character device is not enough: /dev/null is one too, but its device number differs
    // from the terminal's.
    if (stat(target, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty) return target;
  }
  return "";
}

bool find_lock_holder(const std::string& path, LockHolder& holder, bool shared) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  holder = LockHolder{};
  // This process is left out because busy_message may just have taken a shared lock on the same
  // folder, and would otherwise be told of itself.
  for (long pid : flock_holders_in(whole_file("/proc/locks"), st.st_dev, st.st_ino, shared,
                                   getpid())) {
    if (!holds_open(pid, st.st_dev, st.st_ino)) {
      holder.unnamed = true;
      continue;
    }
    // Replaces the whole record, so `unnamed` set by an earlier holder is cleared once one can be
    // named.
    holder = LockHolder{pid, terminal_of(pid), false};
    return true;
  }
  return false;
}

std::string holder_message(const char* plain, const char* by, const char* by_on,
                           const std::string& path, const LockHolder* holder) {
  if (holder == nullptr || holder->pid <= 0) return fill(plain, {path});
  std::string pid = std::to_string(holder->pid);
  if (holder->terminal.empty()) return fill(by, {path, pid});
  return fill(by_on, {path, pid, holder->terminal});
}

std::string folder_busy_message(const std::string& path, const LockHolder* holder) {
  using namespace storage_msg;
  return holder_message(FOLDER_BUSY, FOLDER_BUSY_BY, FOLDER_BUSY_BY_ON, path, holder);
}
