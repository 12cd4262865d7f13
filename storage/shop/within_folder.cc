#include "storage/shop/within_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "storage/disk/file_seam.h"
#include "storage/disk/folder.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder `path` (links followed) is the folder of `shop_st` or
// lies below it, going up by its real parents to the root. A step up looks
// at "..", which needs only the right to pass through a folder: one that
// cannot be read is passed by name, and the next one that can be opened
// becomes the place the names start from, so that they stay short.
bool at_or_below(std::string path, const struct stat& shop_st) {
  FileSeam& seam = file_seam();
  int from = AT_FDCWD;
  struct stat here, up;
  bool inside = false;
  if (seam.stat_entry(from, (path + "/.").c_str(), here) == 0) {
    for (int hops = 0; !inside && hops < 4096; ++hops) {
      inside = same_file(here, shop_st);
      path += "/..";
      if (inside || seam.stat_entry(from, path.c_str(), up) != 0 || same_file(up, here)) break;
      here = up;
      if (int fd = seam.open_folder(from, path.c_str()); fd >= 0) {
        if (from != AT_FDCWD) seam.close(from);
        from = fd;
        path.assign(1, '.');  // as `path = "."`, which g++ 12 takes for an overlapping copy here
      }
    }
  }
  if (from != AT_FDCWD) seam.close(from);
  return inside;
}

}  // namespace

bool within_folder(const std::string& target, const std::string& shop) {
  FileSeam& seam = file_seam();
  struct stat shop_st;
  int shop_fd = seam.open_folder(AT_FDCWD, shop.c_str());
  if (shop_fd < 0) return false;
  const bool shop_known = seam.stat_open(shop_fd, shop_st) == 0;
  seam.close(shop_fd);
  if (!shop_known) return false;
  // The folder the target will be made in, found part by part as the
  // system and make_parents will go: a part that is there is followed as
  // the system follows it (links, ".." where it really leads); one that is
  // not is a folder yet to be made below the last one that is, so that a
  // ".." after it comes back to that one, as it will once it is made. The
  // target lies in the shop iff that last folder does. Parts are looked at
  // by name, which needs only the right to pass through the folders.
  std::string there = !target.empty() && target[0] == '/' ? "/" : ".";
  size_t to_make = 0;
  size_t from = 0;
  while (from <= target.size()) {
    size_t slash = target.find('/', from);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && to_make > 0) {
      --to_make;
      continue;
    }
    if (to_make > 0) {
      ++to_make;
      continue;
    }
    const std::string next = join(there, part);
    struct stat st;
    if (seam.stat_entry(AT_FDCWD, (next + "/.").c_str(), st) == 0) {
      there = next;
      continue;
    }
    // Not there, or not a folder that can be passed (then the backup
    // fails where it would go through it).
    if (part == "..") break;
    ++to_make;
  }
  return at_or_below(there, shop_st);
}
