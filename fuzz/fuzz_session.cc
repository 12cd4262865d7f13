// Any input stream as a whole console session over a small shop.
//
// Each run starts from the same six table files in db/ of a temporary folder
// (made once per process, on a memory file system where there is one, so that
// the saves' syncs cost nothing), loads them, and runs the menu loop over the
// input. The session must end, and afterwards:
// - every save succeeded (nothing on standard error) and left no temporary
//   file or journal behind;
// - each file holds exactly the table in memory (a dialogue changes a table
//   only when it succeeds, and then the loop saves it);
// - the files load, giving the same records;
// - the shop's rules still hold.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/encoding.h"
#include "console/main_loop.h"
#include "fuzz/shop_checks.h"
#include "storage/file_system.h"
#include "storage/records.h"
#include "storage/table_files.h"
#include "storage/table_text.h"

namespace fs = std::filesystem;

namespace {

std::string folder;   // the temporary folder holding db/
int home_fd = -1;     // where the fuzzer itself works, returned to after each run
std::vector<std::pair<std::string, std::string>> seed_files;  // path, content

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_session: %s\n", what.c_str());
  std::abort();
}

std::string lines(std::initializer_list<const char*> utf8_lines) {
  std::string text;
  for (const char* line : utf8_lines) text += cp866(line) + "\n";
  return text;
}

// A small consistent shop: a typed aquarium of each type and an empty one, a
// sold specimen with its executed order, and an order waiting for a species
// that has no specimen yet. The feeds have one id left to issue.
void make_seed_files() {
  seed_files = {
      {"db/aquarium", lines({"3", "1", "Риф", "1", "2", "Озеро", "2", "3", "Пустой", "0"})},
      {"db/feed", lines({"3", "1", "Мотыль", "2", "Хлопья", "2147483646", "Артемия"})},
      {"db/fish", lines({"3", "1", "Пиранья", "1", "1", "2", "Гуппи", "2", "2", "3", "Неон", "2", "2"})},
      {"db/speciment", lines({"3", "1", "1", "1", "300", "20", "1", "2", "1", "1", "50", "10", "0",
                              "3", "2", "2", "5", "3", "0"})},
      {"db/client", lines({"2", "1", "Иванов Иван", "2", "Петрова Анна"})},
      {"db/order", lines({"2", "1", "1", "1", "1", "2", "3", "2", "0"})},
  };
}

void write_whole(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0, "cannot create " + path);
  require(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()),
          "cannot write " + path);
  ::close(fd);
}

std::string read_whole(const std::string& path) {
  std::string data, error;
  require(read_file(path, data, error), error);
  return data;
}

void remove_folder() {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void enter_folder() {
  home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  require(home_fd >= 0, "cannot open the current folder");
  std::error_code ec;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
    base = fs::temp_directory_path();
  std::string templ = (base / "fishshop-fuzz-XXXXXX").string();
  require(::mkdtemp(templ.data()) != nullptr, "cannot make a temporary folder in " + base.string());
  folder = templ;
  std::atexit(remove_folder);
  fs::create_directory(fs::path(folder) / "db", ec);
  require(!ec, "cannot make db/ in " + folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_folder();
  make_seed_files();
  // The seed files are exactly what a save of their tables writes, so that
  // a table the session never saved still matches its file.
  require(::chdir(folder.c_str()) == 0, "cannot enter " + folder);
  for (const auto& [path, text] : seed_files) write_whole(path, text);
  std::string error;
  require(load_all_tables(error), "seed files refused: " + error);
  for (TableId id : all_table_ids())
    require(shop_checks::format_global(id) == read_whole(table_path(id)),
            std::string("seed file not in saved form: ") + table_path(id));
  require(shop_checks::shop_rule_violation(shop).empty(), "seed files break the shop's rules");
  require(::fchdir(home_fd) == 0, "cannot go back");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  require(::chdir(folder.c_str()) == 0, "cannot enter " + folder);
  for (const auto& [path, text] : seed_files) write_whole(path, text);
  clear_all_tables();
  std::string error;
  require(load_all_tables(error), "seed files refused: " + error);

  std::string out, err;
  Console console = string_console(std::string(reinterpret_cast<const char*>(data), size), &out, &err);
  int status = run_menu(console);
  require(status == (console.answer_missing ? 1 : 0),
          "exit status " + std::to_string(status) + " does not tell how the input ended");
  require(err.empty(), "a save failed or warned: " + err);

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("db", ec)) {
    std::string name = entry.path().filename().string();
    bool table_file = false;
    for (TableId id : all_table_ids()) table_file = table_file || ("db/" + name) == table_path(id);
    require(table_file, "left behind in db/: " + name);
  }
  require(!ec, "cannot list db/");

  for (TableId id : all_table_ids())
    require(shop_checks::format_global(id) == read_whole(table_path(id)),
            std::string("file differs from the table in memory: ") + table_path(id));
  std::string rule = shop_checks::shop_rule_violation(shop);
  require(rule.empty(), "after the session: " + rule);

  ShopTables ended{aquariums, feeds, fishes, specimens, clients, orders};
  clear_all_tables();
  require(load_all_tables(error), "files refused after the session: " + error);
  std::string difference = shop_checks::difference_from_globals(ended);
  require(difference.empty(), "loaded again: " + difference);

  require(::fchdir(home_fd) == 0, "cannot go back");
  return 0;
}
