// fishshop_save_table [--time] [--pair] [--table=NAME]: loads db/speciment
// (or the table file NAME) of the current folder and saves it once with
// save_table (temporary file, sync, rename, folder sync). With --pair it
// loads db/aquarium too and saves both files as one unit, as a specimen
// entry does (with the journal). compare.sh and import.sh time it as a whole
// process beside cp and sync; with --time it also prints the nanoseconds of
// the save alone.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage/records.h"
#include "storage/text/table_files.h"

int main(int argc, char** argv) {
  bool timed = false, pair = false;
  TableId id = TableId::SPECIMENS;
  for (int i = 1; i < argc; ++i) {
    timed = timed || std::strcmp(argv[i], "--time") == 0;
    pair = pair || std::strcmp(argv[i], "--pair") == 0;
    if (std::strncmp(argv[i], "--table=", 8) == 0 && !table_named(argv[i] + 8, id)) {
      std::fprintf(stderr, "no table %s\n", argv[i] + 8);
      return 2;
    }
  }
  std::string error;
  const std::string path = table_path("db", id);
  bool loaded = with_table(shop, id, [&](auto& table) { return load_table(table, path, error); });
  if (!loaded || (pair && !load_table(aquariums, table_path("db", TableId::AQUARIUMS), error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  bool saved = false;
  if (pair) {
    Folder folder;
    if (!open_folder("db", folder, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    SaveResult result = save_tables(folder, shop, {TableId::AQUARIUMS, TableId::SPECIMENS});
    saved = result.stored;
    error = result.error;
  } else {
    saved = with_table(shop, id, [&](const auto& table) { return save_table(table, path, error); });
  }
  if (!saved) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto took = std::chrono::steady_clock::now() - start;
  if (timed)
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  return 0;
}
