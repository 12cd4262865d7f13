#include "tests/folder_snapshot.h"

#include <filesystem>

#include "tests/test_support.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (e.is_symlink())
      files[name] = "<link> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      files[name] = "<folder>";
    else
      files[name] = file(e.path().string());
  }
  return files;
}

std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}
