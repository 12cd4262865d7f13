/*
 * Keeps a whole file tree in memory and answers file calls from it, with negative errno values for
 * failures. Paths are resolved by one lookup into a folder, a name and perhaps a node, and opened
 * nodes go into a table whose slots give the descriptor numbers. Each node holds its current state
 * beside the state of its last sync; changes touch the first, and only a sync or the put functions
 * bring the second up to date. A simulated power cut goes through the differences, asks for each
 * whether it is lost, and takes the outcome as the new synced state.
 */
#include "testing/memory_seam.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

enum Kind { FILE_NODE, FOLDER_NODE, LINK_NODE };

// Far from the descriptors the process really has, so that a memory
// descriptor handed to a real call fails instead of hitting a real file.
constexpr int FIRST_FD = 1 << 20;
// Links followed in one lookup before giving ELOOP, as Linux does.
constexpr int MAX_FOLLOWED = 40;

// The names along a path, as views into it (lookups make no copies).
std::vector<std::string_view> components(std::string_view path) {
  // Empty parts are dropped, so "/a//b/" gives "a" and "b". The views are good only as long as the
  // string behind `path` lives.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

// A lookup can end in these names, but they are not keys in a folder's entries, so rename and the
// removals must refuse them.
bool dot_name(const std::string& name) { return name == "." || name == ".."; }

// Folders put in place are as the program makes a shop's folder under the
// usual umask: closed to others.
constexpr mode_t PUT_FOLDER_MODE = 0750;

}  // namespace

// Nodes are shared by folder entries, synced entries and open descriptors, so a file without a
// name lives on while any of these holds it. The link to the parent is weak because parent and
// child would otherwise keep each other alive.
struct MemorySeam::Node {
  int kind = FILE_NODE;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  std::string data;  // a file's content or a link's target
  std::map<std::string, NodePtr, std::less<>> entries;  // of a folder
  // What a power cut leaves at worst: the content and the names as of the
  // node's last sync.
  std::string durable_data;
  // Holds the nodes themselves, not copies. A file unlinked since the folder's last sync can
  // therefore come back after a power cut, with its own content settled separately.
  std::map<std::string, NodePtr, std::less<>> durable_entries;
  bool appended = false;  // written through open_append since its last sync
  std::weak_ptr<Node> parent;  // of a folder; the root is its own
  int locked_by = -1;      // the descriptor holding the exclusive lock
  std::set<int> shared_by;  // the descriptors holding the shared lock
  std::map<int, std::set<int>> marks;  // slot: the descriptors holding its mark
};

MemorySeam::MemorySeam() {
  // The process's umask, read without changing it for good, so that files
  // get the modes the real calls would give them.
  umask_ = ::umask(022);
  ::umask(umask_);
  clear();
}

MemorySeam::~MemorySeam() = default;

// The node is in no folder yet: the caller enters it under a name and, for a folder, sets its
// parent. Only permission bits are kept in `mode`; the file type comes from `kind`.
MemorySeam::NodePtr MemorySeam::make(int kind, mode_t mode) {
  NodePtr n = std::make_shared<Node>();
  n->kind = kind;
  n->mode = mode & 07777;
  n->uid = ::geteuid();
  n->gid = ::getegid();
  n->ino = next_ino_++;
  return n;
}

// Starts over with an empty root. Inode numbers restart as well, so the same calls give the same
// numbers again. Descriptors from before are no longer valid.
void MemorySeam::clear() {
  opens_.clear();
  next_ino_ = 1;
  root_ = make(FOLDER_NODE, 0755);
  // The root is its own parent, so ".." there stays at the root.
  root_->parent = root_;
}

// Returns the folder that is to hold the last part of the path, making the folders before it:
// "a/b/c" makes "a" and "a/b" and returns "a/b". Links are not followed; a file or link in the way
// is replaced by a folder.
MemorySeam::NodePtr MemorySeam::put_path(const std::string& path) {
  std::vector<std::string_view> parts = components(path);
  NodePtr folder = root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // A reference into the map: a missing name is inserted as null here, and the assignment below
    // fills it in.
    NodePtr& next = folder->entries[std::string(parts[i])];
    if (next == nullptr || next->kind != FOLDER_NODE) {
      next = make(FOLDER_NODE, PUT_FOLDER_MODE);
      next->parent = folder;
      folder->durable_entries[std::string(parts[i])] = next;
    }
    folder = next;
  }
  return folder;
}

// Enters the file in both the current and the synced state, so it survives a power cut without a
// sync. An existing entry gets a new node, while descriptors open on the old one keep it. The path
// must hold at least one name, and the mode is not reduced by the umask.
void MemorySeam::put_file(const std::string& path, const std::string& data, mode_t mode) {
  NodePtr folder = put_path(path);
  NodePtr n = make(FILE_NODE, mode);
  n->data = n->durable_data = data;
  folder->entries[std::string(components(path).back())] = n;
  folder->durable_entries[std::string(components(path).back())] = n;
}

void MemorySeam::put_folder(const std::string& path) {
  NodePtr folder = put_path(path);
  NodePtr& n = folder->entries[std::string(components(path).back())];
  // A folder already there is kept with its contents; anything else under the name is replaced.
  if (n == nullptr || n->kind != FOLDER_NODE) {
    n = make(FOLDER_NODE, PUT_FOLDER_MODE);
    n->parent = folder;
  }
  folder->durable_entries[std::string(components(path).back())] = n;
}

// The target is stored as text and resolved only on lookup, so it need not exist.
void MemorySeam::put_link(const std::string& path, const std::string& target) {
  NodePtr folder = put_path(path);
  NodePtr n = make(LINK_NODE, 0777);
  n->data = n->durable_data = target;
  folder->entries[std::string(components(path).back())] = n;
  folder->durable_entries[std::string(components(path).back())] = n;
}

// Names are relative to `path`: a folder "d" holding a file "x" gives "d" as "<folder>" and "d/x"
// with its content. Links are shown, not followed, so a circle of links cannot make the walk
// endless. A path that is not a folder gives an empty map.
std::map<std::string, std::string> MemorySeam::listing(const std::string& path) const {
  std::map<std::string, std::string> entries;
  Found f;
  if (lookup(AT_FDCWD, path.c_str(), true, f) < 0 || f.node == nullptr ||
      f.node->kind != FOLDER_NODE)
    return entries;
  struct Walk {
    std::map<std::string, std::string>& into;
    void operator()(const Node& folder, const std::string& prefix) {
      for (const auto& [name, n] : folder.entries) {
        std::string shown = prefix + name;
        switch (n->kind) {
          case FILE_NODE: into[shown] = n->data; break;
          case LINK_NODE: into[shown] = "-> " + n->data; break;
          default:
            into[shown] = "<folder>";
            (*this)(*n, shown + "/");
        }
      }
    }
  };
  Walk{entries}(*f.node, "");
  return entries;
}

size_t MemorySeam::open_descriptors() const {
  size_t n = 0;
  for (const Open& o : opens_) n += o.node != nullptr ? 1 : 0;
  return n;
}

// Gives null for numbers below the range, past the table or already closed. The pointer goes into
// a vector, so it must not be used after add_open, which may move the elements.
MemorySeam::Open* MemorySeam::open_of(int fd) {
  if (fd < FIRST_FD || static_cast<size_t>(fd - FIRST_FD) >= opens_.size()) return nullptr;
  Open& o = opens_[static_cast<size_t>(fd - FIRST_FD)];
  return o.node != nullptr ? &o : nullptr;
}

int MemorySeam::add_open(NodePtr node, bool writes) {
  // The lowest free slot is taken, as POSIX does. After closing the second of three descriptors,
  // the next open gets that same number again.
  size_t slot = 0;
  while (slot < opens_.size() && opens_[slot].node != nullptr) ++slot;
  if (slot == opens_.size()) opens_.emplace_back();
  opens_[slot] = Open{std::move(node), 0, writes, false};
  return FIRST_FD + static_cast<int>(slot);
}

// Success does not mean that the name exists: a null `found.node` says the folder is there and the
// name is free, which create and rename rely on. There is no current folder here, so AT_FDCWD
// starts at the root.
int MemorySeam::lookup(int at, const char* path, bool follow_last, Found& found) const {
  NodePtr start = root_;
  if (path[0] != '/' && at != AT_FDCWD) {
    auto* self = const_cast<MemorySeam*>(this);
    Open* o = self->open_of(at);
    if (o == nullptr) return -EBADF;
    if (o->node->kind != FOLDER_NODE) return -ENOTDIR;
    start = o->node;
  }
  int links = 0;
  return lookup_from(start, path, follow_last, links, found);
}

// Walks the path part by part and resolves links by calling itself from the folder that holds the
// link. `links` is shared by all levels, so links that point at each other end in ELOOP.
int MemorySeam::lookup_from(const NodePtr& start, const std::string& path, bool follow_last,
                            int& links, Found& found) const {
  if (path.empty()) return -ENOENT;
  NodePtr folder = path[0] == '/' ? root_ : start;
  const bool trailing_slash = path.back() == '/';
  std::vector<std::string_view> parts = components(path);
  if (parts.empty()) {  // "/" and the like
    // The name "." makes rename and remove_folder refuse the root, as it has no entry to move or
    // erase.
    found = Found{root_, ".", root_};
    return 0;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (folder->kind != FOLDER_NODE) return -ENOTDIR;
    NodePtr next;
    if (part == ".") {
      next = folder;
    } else if (part == "..") {
      // Null if the parent is gone, as can happen for a removed folder that is still open; the
      // name then counts as missing.
      next = folder->parent.lock();
    } else {
      auto it = folder->entries.find(part);
      if (it != folder->entries.end()) next = it->second;
    }
    if (last) {
      found = Found{folder, std::string(part), next};
      // A trailing slash asks for the folder behind a link, so the link is followed even for
      // callers that want links themselves.
      if (next != nullptr && next->kind == LINK_NODE && (follow_last || trailing_slash)) {
        if (++links > MAX_FOLLOWED) return -ELOOP;
        // Overwrites `found` with the folder and name of the target. For a link "l" to "d/x" the
        // caller gets folder "d" and name "x"; if the target is missing, the node is null.
        int rc = lookup_from(folder, next->data, true, links, found);
        if (rc < 0) return rc;
      }
      if (trailing_slash && found.node != nullptr && found.node->kind != FOLDER_NODE)
        return -ENOTDIR;
      return 0;
    }
    if (next == nullptr) return -ENOENT;
    if (next->kind == LINK_NODE) {
      if (++links > MAX_FOLLOWED) return -ELOOP;
      // A link in mid-path must lead to something that exists, unlike one at the end, where a free
      // name is a valid answer.
      Found target;
      int rc = lookup_from(folder, next->data, true, links, target);
      if (rc < 0) return rc;
      if (target.node == nullptr) return -ENOENT;
      next = target.node;
    }
    if (next->kind != FOLDER_NODE) return -ENOTDIR;
    folder = next;
  }
  return -ENOENT;  // not reached: the last part returns
}

namespace {

void fill_stat(const MemorySeam::Node& n, struct stat& st);

}  // namespace

int MemorySeam::open_folder(int at, const char* path) {
  Found f;
  if (int rc = lookup(at, path, true, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  if (f.node->kind != FOLDER_NODE) return -ENOTDIR;
  return add_open(f.node, false);
}

// Does not follow a link in the last part, so a link is described itself, as lstat would.
int MemorySeam::stat_entry(int dir, const char* name, struct stat& st) {
  Found f;
  if (int rc = lookup(dir, name, false, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  fill_stat(*f.node, st);
  return 0;
}

long MemorySeam::read_link(int dir, const char* name, char* into, size_t room) {
  Found f;
  if (int rc = lookup(dir, name, false, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  if (f.node->kind != LINK_NODE) return -EINVAL;
  // A target longer than `room` is cut without an error, and no ending zero is written, as with
  // readlink.
  size_t n = f.node->data.size() < room ? f.node->data.size() : room;
  std::memcpy(into, f.node->data.data(), n);
  return static_cast<long>(n);
}

// A folder can be opened here too; it is reading from it that gives EISDIR.
int MemorySeam::open_read(int dir, const char* name) {
  Found f;
  if (int rc = lookup(dir, name, true, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  return add_open(f.node, false);
}

int MemorySeam::stat_open(int fd, struct stat& st) {
  Open* o = open_of(fd);
  if (o == nullptr) return -EBADF;
  fill_stat(*o->node, st);
  return 0;
}

long MemorySeam::read(int fd, char* into, size_t room) {
  Open* o = open_of(fd);
  if (o == nullptr || o->writes) return -EBADF;
  if (o->node->kind == FOLDER_NODE) return -EISDIR;
  const std::string& data = o->node->data;
  // After a truncate the offset may lie past the end, and the unsigned subtraction below would
  // then wrap around. With 10 bytes, offset 8 and room 4, the read gives 2 bytes, and the next one
  // 0.
  if (o->offset >= data.size()) return 0;
  size_t n = data.size() - o->offset < room ? data.size() - o->offset : room;
  std::memcpy(into, data.data() + o->offset, n);
  o->offset += n;
  return static_cast<long>(n);
}

// Neither uses nor moves the descriptor's offset, so it can be mixed with plain reads.
long MemorySeam::read_at(int fd, char* into, size_t room, uint64_t offset) {
  const Open* o = open_of(fd);
  if (o == nullptr || o->writes) return -EBADF;
  if (o->node->kind == FOLDER_NODE) return -EISDIR;
  const std::string& data = o->node->data;
  if (offset >= data.size()) return 0;
  size_t n = data.size() - offset < room ? static_cast<size_t>(data.size() - offset) : room;
  std::memcpy(into, data.data() + offset, n);
  return static_cast<long>(n);
}

// Makes only new files: a link under the name gives EEXIST, even one that leads nowhere. The new
// name lasts through a power cut for certain only once its folder is synced. Mode 0666 under umask
// 022 becomes 0644.
int MemorySeam::create(int dir, const char* name, mode_t mode) {
  Found f;
  if (int rc = lookup(dir, name, false, f); rc < 0) return rc;
  if (f.node != nullptr) return -EEXIST;
  if (read_only) return -EROFS;
  NodePtr n = make(FILE_NODE, mode & ~umask_);
  f.folder->entries[f.name] = n;
  return add_open(n, true);
}

long MemorySeam::write(int fd, const char* data, size_t size) {
  Open* o = open_of(fd);
  if (o == nullptr || !o->writes) return -EBADF;
  std::string& content = o->node->data;
  // The end is looked up at each write, so an append lands after whatever others have added since.
  // The flag tells cut_power that the new tail may be kept in part.
  if (o->appends) {
    o->offset = content.size();
    o->node->appended = true;
  }
  // Grown first, because replace throws if the offset lies past the end. Content of 3 bytes,
  // offset 5 and size 2 give 7 bytes, with zeros at positions 3 and 4.
  if (content.size() < o->offset + size) content.resize(o->offset + size);
  content.replace(o->offset, size, data, size);
  o->offset += size;
  return static_cast<long>(size);
}

int MemorySeam::open_append(int dir, const char* name) {
  Found f;
  if (int rc = lookup(dir, name, false, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  // A link is refused rather than followed, as an open with O_NOFOLLOW does.
  if (f.node->kind == LINK_NODE) return -ELOOP;
  if (f.node->kind == FOLDER_NODE) return -EISDIR;
  if (read_only) return -EROFS;
  int fd = add_open(f.node, true);
  // Fetched after add_open has returned, since that may have moved the table.
  open_of(fd)->appends = true;
  return fd;
}

int MemorySeam::truncate(int fd, uint64_t size) {
  Open* o = open_of(fd);
  if (o == nullptr) return -EBADF;
  if (!o->writes || o->node->kind != FILE_NODE) return -EINVAL;  // as ftruncate of a reader
  // Growing fills with zero bytes. The descriptor's offset and the synced content stay as they
  // are.
  o->node->data.resize(static_cast<size_t>(size));
  return 0;
}

int MemorySeam::copy_owner(int fd, const struct stat& like) {
  Open* o = open_of(fd);
  if (o == nullptr) return -EBADF;
  if (read_only) return -EROFS;
  // Only root may give files away, so for others the owner and group stay, the mode is still
  // copied, and the call succeeds.
  if (::geteuid() == 0) {
    o->node->uid = like.st_uid;
    o->node->gid = like.st_gid;
  }
  o->node->mode = like.st_mode & 07777;
  return 0;
}

int MemorySeam::set_access(int fd, mode_t mode, gid_t group) {
  Open* o = open_of(fd);
  if (o == nullptr) return -EBADF;
  if (read_only) return -EROFS;
  if (group != static_cast<gid_t>(-1) && group != o->node->gid) {
    // As the system decides: root gives any group, others one of their own.
    bool own = ::geteuid() == 0 || group == ::getegid();
    // The first getgroups call only asks for the count; a failure counts as no groups.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
    if (!own && ::getgroups(static_cast<int>(groups.size()), groups.data()) >= 0)
      own = std::find(groups.begin(), groups.end(), group) != groups.end();
    // Returned before anything is changed, so a refused group leaves the mode as it was.
    if (!own) return -EPERM;
    o->node->gid = group;
  }
  o->node->mode = mode & 07777;
  return 0;
}

// Makes nothing durable: only the syncs update what a power cut leaves.
int MemorySeam::start_writeback(int fd, uint64_t, uint64_t) {
  return open_of(fd) != nullptr ? 0 : -EBADF;
}

// Covers the node alone: a file's content but not its name, or a folder's names but not the
// content of its files. A new file needs both itself and its folder synced.
int MemorySeam::sync(int fd) {
  Open* o = open_of(fd);
  if (o == nullptr) return -EBADF;
  if (o->node->kind == FOLDER_NODE) o->node->durable_entries = o->node->entries;
  else o->node->durable_data = o->node->data;
  o->node->appended = false;
  return 0;
}

int MemorySeam::sync_folder(int dir) {
  Open* o = open_of(dir);
  if (o == nullptr) return -EBADF;
  if (o->node->kind == FOLDER_NODE) o->node->durable_entries = o->node->entries;
  return 0;
}

namespace {

bool same_entries(const std::map<std::string, MemorySeam::NodePtr, std::less<>>& a,
                  const std::map<std::string, MemorySeam::NodePtr, std::less<>>& b) {
  return a == b;  // the same names for the same nodes
}

}  // namespace

// Calls `ask` for each change not yet synced; true means the change is lost. Returns the number of
// questions put, with the extra one for a torn append included. Descriptors, locks and marks are
// gone afterwards.
int MemorySeam::cut_power(void* undo, bool (*ask)(void*)) {
  opens_.clear();
  int asked = 0;
  std::set<const Node*> seen;  // a node a cut left under two names is settled once
  struct Walk {
    void* undo;
    bool (*ask)(void*);
    int& asked;
    std::set<const Node*>& seen;
    void operator()(const NodePtr& n) {
      if (!seen.insert(n.get()).second) return;
      n->locked_by = -1;
      n->shared_by.clear();
      n->marks.clear();
      if (n->kind == FOLDER_NODE) {
        // A folder is settled before its children, so the walk goes on only through names that
        // survived. A file whose new name was lost is not asked about.
        if (!same_entries(n->entries, n->durable_entries)) {
          ++asked;
          if (ask(undo)) n->entries = n->durable_entries;
        }
        // What remains counts as synced from here on, so a second cut straight after asks nothing.
        n->durable_entries = n->entries;
        for (auto& [name, child] : n->entries) {
          // When a move is undone, the folder is back in its old place while its parent still
          // points to the new one.
          if (child->kind == FOLDER_NODE) child->parent = n;
          (*this)(child);
        }
      } else {
        if (n->data != n->durable_data) {
          ++asked;
          if (ask(undo)) {
            // An append may reach the disk in part: a torn last line.
            const size_t synced = n->durable_data.size();
            // A partial result is possible only if the synced content is still the untouched start
            // of the file. After a truncate or overwrite the choice is between all of the new
            // content and all of the old.
            const bool grew = n->appended && n->data.size() > synced &&
                              n->data.compare(0, synced, n->durable_data) == 0;
            bool in_part = false;
            if (grew) {
              ++asked;
              in_part = ask(undo);
            }
            // Keeps half of the tail, rounded down, but at least a byte: 10 synced bytes grown to
            // 16 leave 13, and 10 grown to 11 leave 11.
            if (in_part) n->data.resize(synced + std::max<size_t>(1, (n->data.size() - synced) / 2));
            else n->data = n->durable_data;
          }
        }
        n->appended = false;
        n->durable_data = n->data;
      }
    }
  };
  Walk{undo, ask, asked, seen}(root_);
  root_->parent = root_;
  return asked;
}

// Counts nodes, not single changes: ten new names in one folder count once. Nodes are reached
// through current names, so an unlinked file shows only as a change of its folder. Zero means a
// power cut now would ask nothing.
int MemorySeam::changes_not_durable() const {
  int changes = 0;
  std::set<const Node*> seen;
  struct Walk {
    int& changes;
    std::set<const Node*>& seen;
    void operator()(const Node& n) {
      if (!seen.insert(&n).second) return;
      if (n.kind == FOLDER_NODE) {
        changes += same_entries(n.entries, n.durable_entries) ? 0 : 1;
        for (const auto& entry : n.entries) (*this)(*entry.second);
      } else {
        changes += n.data == n.durable_data ? 0 : 1;
      }
    }
  };
  Walk{changes, seen}(*root_);
  return changes;
}

int MemorySeam::close(int fd) {
  Open* o = open_of(fd);
  if (o == nullptr) return -EBADF;
  // Locks and marks are kept by descriptor number, and the number is reused. Left in place, they
  // would pass to the next file opened in this slot.
  if (o->node->locked_by == fd) o->node->locked_by = -1;
  o->node->shared_by.erase(fd);
  for (auto& [slot, holders] : o->node->marks) holders.erase(fd);
  *o = Open{};
  return 0;
}

// Links are moved or replaced themselves, not followed. All checks come before the first change,
// so a refused rename leaves the tree alone. Until the folders are synced, a power cut may undo
// the change in each of them separately.
int MemorySeam::rename(int from_dir, const char* from, int to_dir, const char* to) {
  Found source, target;
  if (int rc = lookup(from_dir, from, false, source); rc < 0) return rc;
  if (source.node == nullptr) return -ENOENT;
  if (int rc = lookup(to_dir, to, false, target); rc < 0) return rc;
  if (dot_name(source.name) || dot_name(target.name)) return -EBUSY;
  if (read_only) return -EROFS;
  if (target.node == source.node) return 0;  // the same file: nothing to do
  if (source.node->kind == FOLDER_NODE) {
    if (target.node != nullptr && target.node->kind != FOLDER_NODE) return -ENOTDIR;
    // Only an empty folder may be replaced by another. The loop below climbs from the target's
    // folder: moving "a" to "a/b/c" starts at "a/b", meets "a" and gives EINVAL.
    if (target.node != nullptr && !target.node->entries.empty()) return -ENOTEMPTY;
    // A folder cannot go into itself or below itself.
    for (NodePtr up = target.folder; up != nullptr && up != root_; up = up->parent.lock())
      if (up == source.node) return -EINVAL;
  } else if (target.node != nullptr && target.node->kind == FOLDER_NODE) {
    return -EISDIR;
  }
  NodePtr moved = source.node;
  source.folder->entries.erase(source.name);
  target.folder->entries[target.name] = moved;
  // Keeps ".." and the climb above right for the new place. The folders inside need no change, as
  // they point to this same node.
  if (moved->kind == FOLDER_NODE) moved->parent = target.folder;
  return 0;
}

int MemorySeam::unlink(int dir, const char* name) {
  Found f;
  if (int rc = lookup(dir, name, false, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  if (dot_name(f.name) || f.node->kind == FOLDER_NODE) return -EISDIR;
  if (read_only) return -EROFS;
  // Only the name goes. Open descriptors can still use the node, and the folder's synced entries
  // keep it until the next sync.
  f.folder->entries.erase(f.name);
  return 0;
}

int MemorySeam::remove_folder(int dir, const char* name) {
  Found f;
  if (int rc = lookup(dir, name, false, f); rc < 0) return rc;
  if (f.node == nullptr) return -ENOENT;
  if (f.node->kind != FOLDER_NODE) return -ENOTDIR;
  if (dot_name(f.name)) return -EINVAL;
  // Looks at current entries only; names removed since the last sync do not count.
  if (!f.node->entries.empty()) return -ENOTEMPTY;
  if (read_only) return -EROFS;
  f.folder->entries.erase(f.name);
  return 0;
}

// Makes the last part only; a missing folder before it gives ENOENT from the lookup.
int MemorySeam::make_folder(int at, const char* path, mode_t mode) {
  Found f;
  if (int rc = lookup(at, path, false, f); rc < 0) return rc;
  if (f.node != nullptr) return -EEXIST;
  if (read_only) return -EROFS;
  NodePtr n = make(FOLDER_NODE, mode & ~umask_);
  n->parent = f.folder;
  f.folder->entries[f.name] = n;
  return 0;
}

// Never waits: a conflict gives EWOULDBLOCK at once. The lock belongs to the descriptor, so two
// descriptors on one folder conflict even within one process. Taking it again through the same
// descriptor succeeds.
int MemorySeam::lock(int dir) {
  Open* o = open_of(dir);
  if (o == nullptr) return -EBADF;
  if (o->node->locked_by >= 0 && o->node->locked_by != dir) return -EWOULDBLOCK;
  for (int holder : o->node->shared_by)
    if (holder != dir) return -EWOULDBLOCK;
  // A descriptor's lock changes kind, as flock converts it.
  o->node->shared_by.erase(dir);
  o->node->locked_by = dir;
  return 0;
}

int MemorySeam::lock_shared(int dir) {
  Open* o = open_of(dir);
  if (o == nullptr) return -EBADF;
  if (o->node->locked_by >= 0 && o->node->locked_by != dir) return -EWOULDBLOCK;
  // Turns the descriptor's own exclusive lock into a shared one, so others can then share it.
  if (o->node->locked_by == dir) o->node->locked_by = -1;
  o->node->shared_by.insert(dir);
  return 0;
}

// Marks do not exclude each other: several descriptors may hold the same slot, and each removes
// only its own.
int MemorySeam::set_mark(int dir, int slot, bool on) {
  Open* o = open_of(dir);
  if (o == nullptr) return -EBADF;
  if (slot < 0) return -EINVAL;
  if (on) o->node->marks[slot].insert(dir);
  else o->node->marks[slot].erase(dir);
  return 0;
}

// Gives 1 if a descriptor other than `dir` holds the slot, else 0. With A and B both marking slot
// 2, A gets 1, and 0 once B is closed.
int MemorySeam::others_marked(int dir, int slot) {
  Open* o = open_of(dir);
  if (o == nullptr) return -EBADF;
  if (slot < 0) return -EINVAL;
  auto it = o->node->marks.find(slot);
  if (it == o->node->marks.end()) return 0;
  for (int holder : it->second)
    if (holder != dir) return 1;
  return 0;
}

int MemorySeam::can_write(int dir) {
  Open* o = open_of(dir);
  if (o == nullptr) return -EBADF;
  if (o->node->kind != FOLDER_NODE) return -ENOTDIR;
  // Only the `read_only` switch counts; the folder's mode bits are not looked at.
  return read_only ? -EROFS : 0;
}

namespace {

void fill_stat(const MemorySeam::Node& n, struct stat& st) {
  // Fields not set below, such as the times and the device, stay zero.
  std::memset(&st, 0, sizeof st);
  mode_t type = n.kind == FOLDER_NODE ? S_IFDIR : n.kind == LINK_NODE ? S_IFLNK : S_IFREG;
  st.st_mode = type | n.mode;
  st.st_ino = n.ino;
  st.st_uid = n.uid;
  st.st_gid = n.gid;
  st.st_nlink = 1;
  if (n.kind == FOLDER_NODE) {
    // Counts as Unix file systems commonly do: the folder's own name and its ".", plus the ".." of
    // each subfolder. Three subfolders give 5.
    st.st_nlink = 2;
    for (const auto& entry : n.entries) st.st_nlink += entry.second->kind == FOLDER_NODE ? 1 : 0;
  }
  st.st_size = n.kind == FOLDER_NODE ? 4096 : static_cast<off_t>(n.data.size());
  st.st_blksize = 4096;
  // In units of 512 bytes, rounded up: 1 byte takes 1 block, 513 bytes take 2.
  st.st_blocks = (st.st_size + 511) / 512;
}

}  // namespace
