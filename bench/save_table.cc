// fishshop_save_table [--time]: loads db/speciment of the current folder and
// saves it once with save_table (temporary file, sync, rename, folder sync),
// as an entry does. compare.sh times it as a whole process beside cp and
// sync; with --time it also prints the nanoseconds of the save alone.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/records.h"
#include "storage/table_files.h"

int main(int argc, char** argv) {
  std::string error;
  const char* path = table_path(TableId::SPECIMENS);
  if (!load_table(specimens, path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  if (!save_table(specimens, path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto took = std::chrono::steady_clock::now() - start;
  if (argc > 1 && std::strcmp(argv[1], "--time") == 0)
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  return 0;
}
