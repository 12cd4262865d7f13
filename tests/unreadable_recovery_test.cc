// A journal left by an order's save, met by a start (and by --check) on a
// disk that fails one read while the journal is looked at: every call of
// that look failing in turn, with several errors, and reads that end early.
// Nothing is decided on a read that was not made: the start stops naming
// the file and what to do, the folder stays exactly as it was, and a start
// on a healthy disk then settles the journal as it would have.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/terminal/console.h"
#include "console/tools/tools.h"
#include "storage/disk/checksum.h"
#include "storage/disk/file_seam.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "testing/faulty_seam.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace {

const std::string OLD_ORDER = "1\n1\n1\n1\n0\n";
const std::string NEW_ORDER = "1\n1\n1\n1\n1\n";
const std::string OLD_SPECIMEN = "1\n1\n1\n1\n10\n20\n0\n";
const std::string NEW_SPECIMEN = "1\n1\n1\n1\n10\n20\n1\n";
const std::string FEED = "1\n1\nDaphnia\n";

// How far the save of order 1 (executed, its specimen sold) got before it
// stopped: its journal is whole on disk in each.
struct Stage {
  const char* name;
  bool order_renamed;
  bool specimen_renamed;
};
const Stage STAGES[] = {
    {"no rename done", false, false},
    {"db/order renamed, db/speciment not", true, false},
    {"both renamed, the journal not yet removed", true, true},
};

JournalEntry entry_of(const std::string& name, const std::string& content) {
  Checksum sum;
  sum.add(content.data(), content.size());
  return {name, sum.size, sum.value()};
}

void put_stage(const Stage& stage) {
  std::error_code ignored;
  std::filesystem::remove_all("db", ignored);
  write_db("", FEED, "", stage.specimen_renamed ? NEW_SPECIMEN : OLD_SPECIMEN, "",
           stage.order_renamed ? NEW_ORDER : OLD_ORDER);
  if (!stage.order_renamed) write_file("db/order.new", NEW_ORDER);
  if (!stage.specimen_renamed) write_file("db/speciment.new", NEW_SPECIMEN);
  write_file("db/journal", journal_text({entry_of("order", NEW_ORDER),
                                         entry_of("speciment", NEW_SPECIMEN)}));
}

// A start of db/ through `seam`: "" when the shop opened with no notice,
// else its error (or its notices).
std::string start(FileSeam& seam) {
  FileSeamOverride over(seam);
  Folder folder;
  ShopTables tables;
  std::vector<std::string> notices;
  std::string error;
  if (!open_shop_files("db", folder, tables, notices, error)) return error;
  std::string said;
  for (const std::string& n : notices) said += "notice: " + n + "\n";
  return said;
}

// --check of db/ through `seam`: its status and its output.
int check(FileSeam& seam, std::string& out) {
  FileSeamOverride over(seam);
  out.clear();
  Console console = string_console("", &out);
  return run_check(console, "db");
}

// The calls of `traced` from the first look at the journal, and where that is.
size_t first_look(const FaultySeam& traced) {
  for (size_t i = 0; i < traced.trace.size(); ++i)
    if (traced.trace[i].call == FileCall::STAT_ENTRY && traced.trace[i].name == JOURNAL) return i;
  return traced.trace.size();
}

bool same_calls(const FaultySeam& a, size_t from, const std::vector<FaultySeam::Step>& look) {
  if (from + look.size() > a.trace.size()) return false;
  for (size_t i = 0; i < look.size(); ++i)
    if (a.trace[from + i].call != look[i].call || a.trace[from + i].name != look[i].name)
      return false;
  return true;
}

const std::string WHAT_TO_DO =
    "В папке остался журнал db/journal незавершённого сохранения, а без этого файла нельзя "
    "решить, завершить сохранение или отменить: все файлы оставлены как были. Если диск "
    "неисправен, скопируйте папку db на исправный диск и запустите программу там";

// A seam whose chosen read ends the file early: it gives 0, as at the end,
// where the file still had bytes to give.
struct CutRead : FaultySeam {
  long cut_step = 0;
  bool cut = false;
  long read(int fd, char* into, size_t room) override {
    long n = FaultySeam::read(fd, into, room);
    if (static_cast<long>(trace.size()) != cut_step || n <= 0) return n;
    cut = true;
    return 0;
  }
};

struct Look {
  std::vector<FaultySeam::Step> steps;  // every call of the look at the journal
  size_t in_start = 0;                  // where it begins in a start's calls
  size_t in_check = 0;                  // and in --check's
  std::map<std::string, std::string> settled;  // the folder once a clean start settled it
};

Look look_of(const Stage& stage) {
  Look look;
  put_stage(stage);
  {
    Folder folder;
    std::string error;
    EXPECT_TRUE(open_folder("db", folder, error)) << error;
    FaultySeam traced;
    FileSeamOverride over(traced);
    JournalOutlook outlook;
    EXPECT_TRUE(examine_journal(folder, saved_file_names(), outlook, error)) << error;
    EXPECT_EQ(outlook.state, JournalOutlook::State::FINISHES);
    look.steps = traced.trace;
  }
  FaultySeam checked;
  std::string out;
  EXPECT_EQ(check(checked, out), 1) << out;  // the journal to finish is a problem it names
  look.in_check = first_look(checked);
  EXPECT_TRUE(same_calls(checked, look.in_check, look.steps));
  FaultySeam started;
  EXPECT_EQ(start(started), "");
  look.in_start = first_look(started);
  EXPECT_TRUE(same_calls(started, look.in_start, look.steps));
  look.settled = folder_files();
  EXPECT_EQ(look.settled["order"], NEW_ORDER);
  EXPECT_EQ(look.settled["speciment"], NEW_SPECIMEN);
  EXPECT_EQ(look.settled.count("journal"), 0u);
  return look;
}

// Then a start on a healthy disk finishes the unit as it would have.
void expect_settled_later(const Look& look) {
  FaultySeam clean;
  EXPECT_EQ(start(clean), "") << "a notice, or the start refused";
  EXPECT_EQ(folder_files(), look.settled);
}

TEST(UnreadableRecovery, AFailedCallWhileTheJournalIsLookedAtStopsTheStartAndChangesNothing) {
  TempFolder tmp;
  for (const Stage& stage : STAGES) {
    SCOPED_TRACE(stage.name);
    const Look look = look_of(stage);
    ASSERT_GT(look.steps.size(), 10u);
    for (size_t k = 0; k < look.steps.size(); ++k) {
      const FaultySeam::Step& step = look.steps[k];
      // "No such file" from the open of a file just seen there is no answer
      // either: no save runs meanwhile, so one of the two looks is wrong.
      std::vector<int> errors = {EIO, EACCES, ENOMEM};
      if (step.call == FileCall::OPEN_READ) errors.push_back(ENOENT);
      for (int err : errors) {
        SCOPED_TRACE(std::to_string(k) + ": " + file_call_name(step.call) + " " + step.name +
                     ", " + reason_text(err));
        put_stage(stage);
        const auto before = folder_stamps();
        FaultySeam seam;
        seam.fail_steps = {static_cast<long>(look.in_start + k + 1)};
        seam.fail_errno = err;
        const std::string said = start(seam);
        ASSERT_EQ(seam.failures, 1);
        if (step.call == FileCall::CLOSE) {
          // The file was read whole before its close failed: that changes nothing.
          EXPECT_EQ(said, "");
          EXPECT_EQ(folder_files(), look.settled);
          continue;
        }
        // "Не удалось прочитать файл db/order: нет прав доступа. В папке ..."
        EXPECT_EQ(said.rfind("Не удалось ", 0), 0u) << said;
        EXPECT_NE(said.find(": " + reason_text(err) + ". " + WHAT_TO_DO), std::string::npos)
            << said;
        EXPECT_EQ(folder_stamps(), before) << "a file changed on a read not made";

        // --check says the same and changes nothing either.
        FaultySeam checked;
        checked.fail_steps = {static_cast<long>(look.in_check + k + 1)};
        checked.fail_errno = err;
        std::string out;
        EXPECT_EQ(check(checked, out), 1);
        EXPECT_NE(out.find(said + "\n"), std::string::npos) << out;
        EXPECT_EQ(folder_stamps(), before);

        expect_settled_later(look);
      }
    }
  }
}

// A read that ends before the file's size says is no answer either: it is
// not the file, and nothing is decided on it.
TEST(UnreadableRecovery, AReadEndingBeforeTheFilesSizeStopsTheStartAndChangesNothing) {
  TempFolder tmp;
  for (const Stage& stage : STAGES) {
    SCOPED_TRACE(stage.name);
    const Look look = look_of(stage);
    int cuts = 0;
    for (size_t k = 0; k < look.steps.size(); ++k) {
      if (look.steps[k].call != FileCall::READ) continue;
      SCOPED_TRACE(std::to_string(k));
      put_stage(stage);
      const auto before = folder_stamps();
      CutRead seam;
      seam.cut_step = static_cast<long>(look.in_start + k + 1);
      const std::string said = start(seam);
      if (!seam.cut) continue;  // the read at the end: there was nothing to cut
      ++cuts;
      EXPECT_EQ(said.rfind("Не удалось прочитать файл db/", 0), 0u) << said;
      EXPECT_NE(said.find(": прочитано не столько байт, сколько в нём есть. " + WHAT_TO_DO),
                std::string::npos)
          << said;
      EXPECT_EQ(folder_stamps(), before);
      expect_settled_later(look);
    }
    // The journal and both files the journal names were each cut once.
    EXPECT_EQ(cuts, 3);
  }
}

}  // namespace
