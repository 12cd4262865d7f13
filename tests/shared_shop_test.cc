// The menus in-process as one of several copies on a folder (run_menu with
// the files the tables were read from), over a seam that fails a chosen
// call: the journal of a pair that the copy's own save left half done is
// finished by its next commit, and that entry is applied to the pair as
// the journal leaves it; a journal another copy left whose file cannot be
// read refuses the entry, changes nothing and leaves the menus running.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/menus/main_loop.h"
#include "console/menus/shared_shop.h"
#include "storage/disk/checksum.h"
#include "storage/disk/file_seam.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/shop/shop_sync.h"
#include "testing/faulty_seam.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace {

// Opens db/ shared with other copies into the shop's tables and runs the
// menus on `input`, every call through `seam`; `meanwhile` runs between the
// start and the menus, as another copy's work would.
RunResult run_shared(const std::string& input, FaultySeam& seam,
                     const std::function<void()>& meanwhile = {}) {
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
  if (meanwhile) meanwhile();
  ShopSession session(folder, &sync);
  result.status = run_menu(console, session);
  return result;
}

void write_shop() {
  write_db("2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n0\n", FEED_FILE, FISH_FILE, "",
           "1\n1\n" + cp("Иванов") + "\n", "");
}

// A guppy whose save fails at its second rename stands (its journal is
// whole) and is finished at once, with nothing for the operator to enter
// again and no word of the failed rename; the order entered next takes it,
// and the files end whole: no journal left, the guppy once and sold, the
// aquarium typed.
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
  // The rename retried at once succeeded: nothing went wrong in the end.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file("db/journal"), "<missing>");
  EXPECT_EQ(file("db/speciment"), "1\n1\n1\n2\n55\n7\n1\n");
  EXPECT_EQ(file("db/order"), "1\n1\n1\n1\n1\n");
  EXPECT_EQ(file("db/aquarium"), "2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n2\n");
}

// A disk that cannot open one file of the folder once `armed`.
struct UnreadableFile : FaultySeam {
  bool armed = false;
  std::string name;
  int error = EIO;
  int open_read(int dir, const char* file) override {
    if (armed && name == file) return -error;
    return FaultySeam::open_read(dir, file);
  }
};

JournalEntry entry_of(const std::string& name, const std::string& content) {
  Checksum sum;
  sum.add(content.data(), content.size());
  return {name, sum.size, sum.value()};
}

// Another copy's guppy, past its commit point, left with db/aquarium renamed
// and db/speciment not: this copy's client entry meets the journal at its
// commit, and the renamed db/aquarium cannot be read. The entry is refused
// with the start's words, the menus go on, nothing in the folder changes,
// and a start on a healthy disk finishes the guppy.
TEST(SharedShop, ACommitThatCannotReadAJournalsFileRefusesItsEntryAndTheMenusGoOn) {
  const std::string typed_aquarium =
      "2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Окно") + "\n2\n";
  const std::string guppy = "1\n1\n1\n2\n55\n7\n0\n";
  for (int error : {EIO, EACCES}) {
    SCOPED_TRACE(reason_text(error));
    TempFolder tmp;
    write_shop();
    const std::string old_client = file("db/client");
    std::map<std::string, EntryStamp> left;
    UnreadableFile seam;
    seam.name = "aquarium";
    seam.error = error;
    RunResult r = run_shared("25Петров\n0", seam, [&] {
      write_file("db/aquarium", typed_aquarium);
      write_file("db/speciment.new", guppy);
      write_file("db/journal",
                 journal_text({entry_of("aquarium", typed_aquarium), entry_of("speciment", guppy)}));
      left = folder_stamps();
      seam.armed = true;
    });
    EXPECT_EQ(r.status, 0) << "the menus ended at the operator's 0";
    EXPECT_NE(r.out.find(not_written("db/client")), std::string::npos) << r.out;
    // After the refusal the main menu comes back, and the 0 ends the run.
    EXPECT_NE(r.out.find(menu_prompt(), r.out.find(not_written("db/client"))), std::string::npos)
        << r.out;
    const std::string said = "Не удалось открыть файл db/aquarium: " + reason_text(error) +
                             ". В папке остался журнал db/journal незавершённого сохранения";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("скопируйте папку db на исправный диск"), std::string::npos) << r.err;
    EXPECT_EQ(folder_stamps(), left) << "a file changed on a read not made";

    FaultySeam healthy;
    RunResult later = run_shared("0", healthy);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(file("db/journal"), "<missing>");
    EXPECT_EQ(file("db/speciment.new"), "<missing>");
    EXPECT_EQ(file("db/speciment"), guppy);
    EXPECT_EQ(file("db/aquarium"), typed_aquarium);
    EXPECT_EQ(file("db/client"), old_client);
  }
}

size_t times_in(const std::string& text, const std::string& part) {
  size_t times = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++times;
  return times;
}

// The menus' session keeps the failure of its last refresh: a failure is
// said once however often the tables are looked at, another failure is said
// at once, and after a refresh that succeeds the same failure is said again.
// A session made without the files read (a copy alone on its folder) reads
// nothing, however the files changed.
TEST(SharedShop, AFailedRefreshIsSaidOnceUntilAnotherFailureOrAReadThatSucceeds) {
  TempFolder tmp;
  write_shop();
  UnreadableFile seam;
  seam.name = "client";
  FileSeamOverride over(seam);
  clear_all_tables();
  Folder folder;
  ShopSync sync;
  std::vector<std::string> notices;
  std::string error;
  ASSERT_TRUE(open_shop_files("db", folder, shop, notices, error, false, &sync)) << error;
  std::string out, err;
  Console console = string_console("", &out, &err);
  ShopSession session(folder, &sync);
  const std::string eio = "db/client: " + reason_text(EIO);
  const std::string eacces = "db/client: " + reason_text(EACCES);

  write_file("db/client", "2\n1\n" + cp("Иванов") + "\n2\n" + cp("Петров") + "\n");
  seam.armed = true;
  for (int look = 0; look < 3; ++look) read_changed_files(console, session);
  EXPECT_EQ(times_in(err, eio), 1U) << err;
  seam.error = EACCES;
  read_changed_files(console, session);
  read_changed_files(console, session);
  EXPECT_EQ(times_in(err, eacces), 1U) << err;
  EXPECT_EQ(clients.items.size(), 1U) << "a failed refresh left the tables as they were";

  seam.armed = false;
  const std::string before_read = err;
  EXPECT_EQ(read_changed_files(console, session).clients.items.size(), 2U);
  EXPECT_EQ(err, before_read) << "a refresh that succeeds says nothing";

  write_file("db/client", "1\n1\n" + cp("Иванов") + "\n");
  seam.armed = true;
  read_changed_files(console, session);
  EXPECT_EQ(times_in(err, eacces), 2U) << "said again after a refresh that succeeded: " << err;
  EXPECT_EQ(out, "");

  seam.armed = false;
  ShopSession alone(folder);
  EXPECT_EQ(read_changed_files(console, alone).clients.items.size(), 2U)
      << "a copy alone on its folder read the file again";
  EXPECT_EQ(times_in(err, eacces), 2U) << err;
}

}  // namespace
