// The rooms of storage stand on one another without a circle: read from the
// sources, every `#include "storage/..."` of every storage file is an arrow
// from its file pair to another, and following the arrows never comes back.
// The table registry stands at the bottom, on the records alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file pair by its path without the extension ("storage/folder"), and the
// pairs it includes.
using Arrows = std::map<std::string, std::set<std::string>>;

Arrows storage_arrows() {
  const fs::path root = FISHSHOP_SOURCE_DIR;
  const std::regex include(R"(^\s*#\s*include\s*"(storage/[^"]+)\.h")");
  Arrows arrows;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / "storage")) {
    const fs::path& p = e.path();
    if (!e.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cc")) continue;
    const std::string pair = fs::relative(p, root).replace_extension().generic_string();
    std::set<std::string>& to = arrows[pair];
    std::ifstream in(p);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, include) && m[1] != pair) to.insert(m[1]);
  }
  return arrows;
}

// A circle through `pair`, as the pairs along it, or nothing.
bool find_circle(const Arrows& arrows, const std::string& pair, std::vector<std::string>& path,
                 std::set<std::string>& done) {
  if (done.count(pair) != 0) return false;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == pair) {
      path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i));
      path.push_back(pair);
      return true;
    }
  path.push_back(pair);
  auto found = arrows.find(pair);
  if (found != arrows.end())
    for (const std::string& next : found->second)
      if (find_circle(arrows, next, path, done)) return true;
  path.pop_back();
  done.insert(pair);
  return false;
}

TEST(StorageLayers, NoCircleAmongTheIncludes) {
  const Arrows arrows = storage_arrows();
  ASSERT_GT(arrows.size(), 10u) << "storage's sources not found under " << FISHSHOP_SOURCE_DIR;
  std::set<std::string> done;
  for (const auto& [pair, to] : arrows) {
    std::vector<std::string> path;
    if (!find_circle(arrows, pair, path, done)) continue;
    std::ostringstream circle;
    for (const std::string& p : path) circle << p << (&p == &path.back() ? "" : " -> ");
    ADD_FAILURE() << "a circle of includes: " << circle.str();
    return;
  }
}

TEST(StorageLayers, TheRegistryStandsOnTheRecordsAlone) {
  const Arrows arrows = storage_arrows();
  std::vector<std::string> registries;
  for (const auto& [pair, to] : arrows) {
    if (fs::path(pair).filename() != "table_registry") continue;
    registries.push_back(pair);
    for (const std::string& below : to)
      EXPECT_EQ(fs::path(below).filename(), "records") << pair << " includes " << below;
  }
  EXPECT_EQ(registries.size(), 1u);
}

}  // namespace
