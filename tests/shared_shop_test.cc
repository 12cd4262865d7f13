// The menus in-process as one of several copies on a folder (run_menu with
// the files the tables were read from), over a seam that fails a chosen
// call: the journal of a pair that the copy's own save left half done is
// finished by its next commit, and that entry is applied to the pair as
// the journal leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/main_loop.h"
#include "storage/file_seam.h"
#include "storage/shop_sync.h"
#include "storage/table_files.h"
#include "testing/faulty_seam.h"
#include "tests/test_support.h"

namespace {

// Opens db/ shared with other copies into the shop's tables and runs the
// menus on `input`, every call through `seam`.
RunResult run_shared(const std::string& input, FaultySeam& seam) {
  RunResult result;
  FileSeamOverride over(seam);
  clear_all_tables();
  Console console = string_console(input, &result.out, &result.err);
  Folder folder;
  ShopSync sync;
  std::vector<std::string> notices;
  std::string error;
  if (!open_shop_files("db", folder, shop, notices, error, false, &sync)) {
    result.err = error;
    return result;
  }
  result.status = run_menu(console, folder, nullptr, &sync);
  return result;
}

void write_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n0\n", FEED_FILE, FISH_FILE, "",
           "1\n1\n" + cp("Иванов") + "\n", "");
}

// A guppy whose save fails at its second rename stands (its journal is
// whole) and is finished at once, with nothing for the operator to enter
// again; the order entered next takes it, and the files end whole: no
// journal left, the guppy once and sold, the aquarium typed.
TEST(SharedShop, APairLeftHalfDoneIsFinishedBeforeTheNextEntryIsApplied) {
  const std::string input = "241\n2\n55\n7\n" "261\n1\n" "0";
  long second_rename = 0;
  {
    TempFolder tmp;
    write_shop();
    FaultySeam clean;
    RunResult r = run_shared(input, clean);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < clean.trace.size() && second_rename == 0; ++i)
      if (clean.trace[i].call == FileCall::RENAME && clean.trace[i].name == "speciment.new")
        second_rename = static_cast<long>(i) + 1;
    ASSERT_GT(second_rename, 0);
  }
  TempFolder tmp;
  write_shop();
  FaultySeam seam;
  seam.fail_steps = {second_rename};
  RunResult r = run_shared(input, seam);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(seam.failures, 1);
  EXPECT_EQ(r.out.find(not_written("db/aquarium")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(not_written("db/speciment")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(still_pending("db/speciment")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(NOT_ADDED), std::string::npos) << "the guppy stands: " << r.out;
  EXPECT_EQ(r.err, "Не удалось заменить файл db/speciment: ошибка ввода-вывода\n");
  EXPECT_EQ(file("db/journal"), "<missing>");
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n2\n55\n7\n1\n");
  EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n1\n");
  EXPECT_EQ(file("db/aquarium"), "2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n2\n");
}

}  // namespace
