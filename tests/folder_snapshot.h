// What a folder holds, read back whole, so that a test can compare a shop
// folder before and after a run, or with what it should hold, entry by entry.
#pragma once

#include <sys/types.h>

#include <map>
#include <ostream>
#include <set>
#include <string>

// Every entry of `folder` by name: a file's bytes, "<folder>" for a folder,
// "<link> target" for a symbolic link (not followed).
// REQUIRES: no FIFO or device in `folder` (its bytes would be read).
std::map<std::string, std::string> folder_files(const std::string& folder = "db");

// One entry of a folder with what shows that it was rewritten or replaced
// even with the same bytes: its inode, modification time and mode, from
// lstat (a link is not followed).
struct EntryStamp {
  std::string bytes;  // as file() reads it
  ino_t inode = 0;
  long long mtime_ns = 0;
  mode_t mode = 0;
  bool operator==(const EntryStamp&) const = default;
};
std::ostream& operator<<(std::ostream& out, const EntryStamp& stamp);

// Every entry of `folder` by name, stamped. Empty if `folder` cannot be read.
// REQUIRES: no FIFO or device in `folder` (its bytes would be read).
std::map<std::string, EntryStamp> folder_stamps(const std::string& folder = "db");

// The names of the entries of `folder`.
std::set<std::string> folder_names(const std::string& folder = "db");
