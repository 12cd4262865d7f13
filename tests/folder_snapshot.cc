/*
 * Three readers list one folder, without descending into subfolders, into containers sorted by
 * entry name, so two snapshots compare with == whatever order the directory iterator gave; the
 * stamp printer gives a byte count instead of the bytes.
 */
#include "tests/folder_snapshot.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/test_support.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    // Tested before is_directory(), which follows links: a link to a folder would otherwise be
    // recorded as "<folder>".
    if (e.is_symlink())
      files[name] = "<link> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      files[name] = "<folder>";
    else
      files[name] = file(e.path().string());
  }
  return files;
}

std::ostream& operator<<(std::ostream& out, const EntryStamp& stamp) {
  return out << "{" << stamp.bytes.size() << " bytes, inode " << stamp.inode << ", mtime "
             << stamp.mtime_ns << " ns, mode " << std::oct << stamp.mode << std::dec << "}";
}

std::map<std::string, EntryStamp> folder_stamps(const std::string& folder) {
  std::map<std::string, EntryStamp> stamps;
  std::error_code ec;
  // With ec, a folder that cannot be opened yields an end iterator instead of an exception, so the
  // map stays empty.
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    struct stat st {};
    const std::string path = e.path().string();
    if (lstat(path.c_str(), &st) != 0) continue;
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    stamps[e.path().filename().string()] =
        EntryStamp{file(path), st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                   st.st_mode};
  }
  return stamps;
}

std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}
