// Saves and loads with the file seam failing one step at a time: each step's
// outcome (the message, the files old or new, the journal, whether the save
// counts as stored) pinned without a real full disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/disk/file_seam.h"
#include "testing/faulty_seam.h"
#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "storage/text/table_text.h"
#include "storage/pool/thread_pool.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string OLD_ORDER = "1\n1\n1\n1\n0\n";
const std::string OLD_SPECIMEN = "1\n1\n1\n1\n10\n20\n0\n";
const std::string OLD_FEED = "1\n1\nDaphnia\n";

std::string steps_of(const FaultySeam& seam) {
  std::string text;
  for (const FaultySeam::Step& s : seam.trace)
    text += std::string(file_call_name(s.call)) + (s.name.empty() ? "" : " " + s.name) + "\n";
  return text;
}

// A shop of three tables on disk and, in memory, the same with one order
// executed by its specimen: what an order entry saves as a pair.
class SeamSave : public ::testing::Test {
 protected:
  void SetUp() override {
    write_db("", OLD_FEED, "", OLD_SPECIMEN, "", OLD_ORDER);
    std::string error;
    ASSERT_TRUE(load_all_tables("db", tables_, error)) << error;
    tables_.orders.items[0].is_exicuted = 1;
    tables_.specimens.items[0].is_sold = 1;
    Feed f;
    std::snprintf(f.name, sizeof f.name, "Tubifex");
    tables_.feeds.add(f);
    ASSERT_TRUE(open_folder("db", folder_, error)) << error;
  }
  void TearDown() override { folder_.close(); }

  // The number (from 1) of the last call of `kind` on `name` in a traced
  // run, as FaultySeam::fail_steps counts them; 0 if there is none.
  static long step_of(const FaultySeam& traced, FileCall kind, const std::string& name) {
    long at = 0;
    for (size_t i = 0; i < traced.trace.size(); ++i)
      if (traced.trace[i].call == kind && traced.trace[i].name == name) at = static_cast<long>(i) + 1;
    return at;
  }

  SaveResult save(FaultySeam& seam, const std::vector<TableId>& ids) {
    FileSeamOverride over(seam);
    return save_tables(folder_, tables_, ids);
  }

  // What a start finds after the save: recovery done, the six files read.
  std::map<std::string, std::string> after_next_start() {
    std::vector<std::string> notices;
    std::string error;
    EXPECT_TRUE(recover_shop_folder("db", notices, error)) << error;
    EXPECT_TRUE(notices.empty());
    return folder_files();
  }

  TempFolder tmp_;
  ShopTables tables_;
  Folder folder_;
};

// The steps of a clean save, as the seam sees them.
TEST_F(SeamSave, CleanSavesMakeTheirStepsInTheSafeOrder) {
  FaultySeam single;
  ASSERT_TRUE(save(single, {TableId::FEEDS}).stored);
  // The save lock first and last: no reader sees the files meanwhile.
  EXPECT_EQ(steps_of(single),
            "set_mark\nothers_marked\n"
            "stat_entry journal\nstat_entry feed\nstat_entry feed.new\ncreate feed.new\n"
            "copy_owner\nwrite\nsync\nclose\nrename feed.new\nsync_folder\n"
            "set_mark\n");

  FaultySeam pair;
  ASSERT_TRUE(save(pair, {TableId::ORDERS, TableId::SPECIMENS}).stored);
  EXPECT_EQ(steps_of(pair),
            "set_mark\nothers_marked\n"
            "stat_entry journal\n"
            "stat_entry order\nstat_entry order.new\ncreate order.new\ncopy_owner\nwrite\nsync\n"
            "close\n"
            "stat_entry speciment\nstat_entry speciment.new\ncreate speciment.new\ncopy_owner\n"
            "write\nsync\nclose\n"
            "stat_entry journal.new\ncreate journal.new\nwrite\nsync\nclose\nrename journal.new\n"
            "sync_folder\n"
            "rename order.new\nrename speciment.new\nsync_folder\nunlink journal\nsync_folder\n"
            "set_mark\n");
}

TEST_F(SeamSave, EachFailedStepOfOneFileLeavesItOldOrReportsItStored) {
  FaultySeam clean;
  ASSERT_TRUE(save(clean, {TableId::FEEDS}).stored);
  const size_t steps = clean.trace.size();
  const std::string new_feed = format_table(tables_.feeds);
  for (size_t step = 1; step <= steps; ++step) {
    const FaultySeam::Step what = clean.trace[step - 1];
    SCOPED_TRACE(std::to_string(step) + ": " + file_call_name(what.call) + " " + what.name);
    write_file("db/feed", OLD_FEED);
    fs::remove("db/feed.new");  // shown below; gone, so that each run takes the same steps
    FaultySeam seam;
    seam.fail_steps = {static_cast<long>(step)};
    SaveResult r = save(seam, {TableId::FEEDS});
    ASSERT_EQ(seam.failures, 1);
    // Only the rename commits; the folder sync after it is a warning, and
    // letting go of the save lock at the end cannot undo anything.
    const bool after_rename = what.call == FileCall::SYNC_FOLDER || step == steps;
    EXPECT_EQ(r.stored, after_rename);
    if (after_rename) {
      EXPECT_TRUE(r.still_old.empty());
      EXPECT_EQ(r.warning, step == steps ? ""
                                         : "Не удалось сбросить на диск папку db: ошибка ввода-вывода");
      EXPECT_EQ(file("db/feed"), new_feed);
    } else {
      EXPECT_EQ(r.still_old, std::vector<std::string>{"db/feed"});
      EXPECT_NE(r.error.find("ошибка ввода-вывода"), std::string::npos) << r.error;
      EXPECT_EQ(file("db/feed"), OLD_FEED);
    }
    EXPECT_EQ(file("db/feed.new"), "<missing>");
    EXPECT_EQ(file("db/journal"), "<missing>");
  }
}

TEST_F(SeamSave, EachFailedStepOfAPairLeavesBothOldOrBothNewOnceFinished) {
  FaultySeam clean;
  ASSERT_TRUE(save(clean, {TableId::ORDERS, TableId::SPECIMENS}).stored);
  const size_t steps = clean.trace.size();
  const std::string new_order = format_table(tables_.orders);
  const std::string new_specimen = format_table(tables_.specimens);
  std::map<std::string, std::string> all_old = folder_files();
  all_old["order"] = OLD_ORDER;
  all_old["speciment"] = OLD_SPECIMEN;
  std::map<std::string, std::string> all_new = all_old;
  all_new["order"] = new_order;
  all_new["speciment"] = new_specimen;

  // The outcome of a failure at each step past the temporary files, by the
  // step's place in the clean trace; every step before it leaves both old.
  struct Late {
    const char* step;
    bool stored;
    std::vector<std::string> still_old;
    const char* message;  // error, or warning when nothing is still old
    bool journal_left;
  };
  const Late late[] = {
      {"rename journal.new", false, {"db/order", "db/speciment"},
       "Не удалось заменить файл db/journal: ошибка ввода-вывода", false},
      // The journal may not have reached the disk: taken back, nothing stored.
      {"sync_folder 2", false, {"db/order", "db/speciment"},
       "Не удалось сбросить на диск папку db: ошибка ввода-вывода", false},
      // The first rename replaced nothing: the journal is taken back.
      {"rename order.new", false, {"db/order", "db/speciment"},
       "Не удалось заменить файл db/order: ошибка ввода-вывода", false},
      // Half replaced: the journal finishes it at once, and then nothing went
      // wrong in the end: the failed rename is not told of.
      {"rename speciment.new", true, {}, "", false},
      {"sync_folder 3", true, {}, "Не удалось сбросить на диск папку db: ошибка ввода-вывода",
       false},
      {"unlink journal", true, {}, "", true},
      {"sync_folder 4", true, {}, "", false},
      {"set_mark: the save lock let go", true, {}, "", false},
  };
  size_t first_late = 0;
  for (size_t i = 0; i < steps; ++i)
    if (clean.trace[i].call == FileCall::RENAME && clean.trace[i].name == "journal.new")
      first_late = i;
  ASSERT_EQ(steps - first_late, std::size(late));

  for (size_t step = 1; step <= steps; ++step) {
    const FaultySeam::Step what = clean.trace[step - 1];
    SCOPED_TRACE(std::to_string(step) + ": " + file_call_name(what.call) + " " + what.name);
    write_file("db/order", OLD_ORDER);
    write_file("db/speciment", OLD_SPECIMEN);
    FaultySeam seam;
    seam.fail_steps = {static_cast<long>(step)};
    SaveResult r = save(seam, {TableId::ORDERS, TableId::SPECIMENS});
    ASSERT_EQ(seam.failures, 1);
    if (step - 1 < first_late) {
      EXPECT_FALSE(r.stored);
      EXPECT_EQ(r.still_old, (std::vector<std::string>{"db/order", "db/speciment"}));
      EXPECT_NE(r.error.find("ошибка ввода-вывода"), std::string::npos) << r.error;
      EXPECT_EQ(folder_files(), all_old) << "a temporary file or journal left behind";
      continue;
    }
    const Late& want = late[step - 1 - first_late];
    SCOPED_TRACE(want.step);
    EXPECT_EQ(r.stored, want.stored);
    EXPECT_EQ(r.still_old, want.still_old);
    EXPECT_EQ(r.still_old.empty() ? r.warning : r.error, want.message);
    EXPECT_EQ(file("db/journal") != "<missing>", want.journal_left);
    if (!want.stored) {
      EXPECT_EQ(folder_files(), all_old);
    }
    // Whatever the step, the next start sees the pair whole, old or new as
    // the result said.
    EXPECT_EQ(after_next_start(), want.stored ? all_new : all_old);
  }
}

// An edit of several tables saves them, and the file of kept ids, as one
// unit: a disk that goes away at any step of it (every call from there on
// failing, as after a crash) leaves, once a start has recovered, every file
// old or every file new, as the result said.
TEST_F(SeamSave, ADiskGoneAtAnyStepOfAThreeTableSaveLeavesAllOldOrAllNew) {
  tables_.orders.kept_id = 4;
  tables_.orders.last_id = 4;
  const std::vector<TableId> three = {TableId::FEEDS, TableId::ORDERS, TableId::SPECIMENS};
  FaultySeam clean;
  ASSERT_TRUE(save(clean, three).stored);  // without the file of kept ids: as before
  std::map<std::string, std::string> all_old = folder_files();
  all_old["feed"] = OLD_FEED;
  all_old["order"] = OLD_ORDER;
  all_old["speciment"] = OLD_SPECIMEN;
  std::map<std::string, std::string> all_new = all_old;
  all_new["feed"] = format_table(tables_.feeds);
  all_new["order"] = format_table(tables_.orders);
  all_new["speciment"] = format_table(tables_.specimens);
  all_new["kept_ids"] = "order 4\n";
  auto put_old = [&] {
    for (const char* name : {"feed", "order", "speciment"}) write_file(std::string("db/") + name, all_old[name]);
    fs::remove("db/kept_ids");
  };
  put_old();
  FaultySeam traced;
  {
    FileSeamOverride over(traced);
    ASSERT_TRUE(save_tables(folder_, tables_, three, true).stored);
  }
  EXPECT_EQ(folder_files(), all_new);
  int stored = 0;
  for (size_t step = 1; step <= traced.trace.size(); ++step) {
    SCOPED_TRACE(std::to_string(step) + ": " + file_call_name(traced.trace[step - 1].call) + " " +
                 traced.trace[step - 1].name);
    put_old();
    FaultySeam seam;
    seam.fail_from = static_cast<long>(step);
    SaveResult r;
    {
      FileSeamOverride over(seam);
      r = save_tables(folder_, tables_, three, true);
    }
    stored += r.stored;
    EXPECT_EQ(after_next_start(), r.stored ? all_new : all_old);
  }
  // Both outcomes were met: the commit point lies inside the save.
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, static_cast<int>(traced.trace.size()));
}

// A first rename that fails when its journal cannot be taken back either:
// the journal is whole on disk and a start would act on it, so the save
// stands, and it is finished at once.
TEST_F(SeamSave, FailedFirstRenameWhoseJournalStaysIsStored) {
  FaultySeam clean;
  ASSERT_TRUE(save(clean, {TableId::ORDERS, TableId::SPECIMENS}).stored);
  const long rename_at = step_of(clean, FileCall::RENAME, "order.new");
  write_file("db/order", OLD_ORDER);
  write_file("db/speciment", OLD_SPECIMEN);
  FaultySeam seam;
  seam.fail_steps = {rename_at, rename_at + 1};  // the rename, then the unlink of the journal
  SaveResult r = save(seam, {TableId::ORDERS, TableId::SPECIMENS});
  EXPECT_TRUE(r.stored);
  EXPECT_TRUE(r.still_old.empty());
  EXPECT_EQ(r.warning, "") << "finished after all: nothing to tell";
  EXPECT_EQ(file("db/order"), format_table(tables_.orders));
  std::map<std::string, std::string> files = after_next_start();
  EXPECT_EQ(files["order"], format_table(tables_.orders));
  EXPECT_EQ(files["speciment"], format_table(tables_.specimens));
  EXPECT_EQ(files.count("journal"), 0u);
}

// A first rename that fails, with the journal taken back but the folder
// sync after that failing: the journal is gone from view, so no start will
// finish the save. It must not count as stored, or the entry would stay in
// memory while the files keep the old content for good.
TEST_F(SeamSave, FailedFirstRenameWhoseJournalGoesIsNotStoredEvenIfTheSyncFails) {
  FaultySeam clean;
  ASSERT_TRUE(save(clean, {TableId::ORDERS, TableId::SPECIMENS}).stored);
  const long rename_at = step_of(clean, FileCall::RENAME, "order.new");
  // The rename failed alone, to find the folder sync after the journal's unlink.
  write_file("db/order", OLD_ORDER);
  write_file("db/speciment", OLD_SPECIMEN);
  FaultySeam rename_only;
  rename_only.fail_steps = {rename_at};
  ASSERT_FALSE(save(rename_only, {TableId::ORDERS, TableId::SPECIMENS}).stored);
  ASSERT_EQ(rename_only.trace.at(static_cast<size_t>(rename_at)).call, FileCall::UNLINK);
  long sync_at = 0;
  for (size_t i = static_cast<size_t>(rename_at); i < rename_only.trace.size() && sync_at == 0; ++i)
    if (rename_only.trace[i].call == FileCall::SYNC_FOLDER) sync_at = static_cast<long>(i) + 1;
  ASSERT_GT(sync_at, 0);

  write_file("db/order", OLD_ORDER);
  write_file("db/speciment", OLD_SPECIMEN);
  FaultySeam seam;
  seam.fail_steps = {rename_at, sync_at};
  SaveResult r = save(seam, {TableId::ORDERS, TableId::SPECIMENS});
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(r.still_old, (std::vector<std::string>{"db/order", "db/speciment"}));
  std::map<std::string, std::string> files = after_next_start();
  EXPECT_EQ(files["order"], OLD_ORDER);
  EXPECT_EQ(files["speciment"], OLD_SPECIMEN);
  for (const auto& [name, content] : files)
    EXPECT_TRUE(name != "journal" && name.find(".new") == std::string::npos) << name << " left";
}

// The next save finishes a journal its predecessor left, but only one whose
// temporary files are what it says.
TEST_F(SeamSave, NextSaveFinishesALeftJournalOnlyIfItsFilesMatch) {
  FaultySeam clean;
  ASSERT_TRUE(save(clean, {TableId::ORDERS, TableId::SPECIMENS}).stored);
  const long second_rename = step_of(clean, FileCall::RENAME, "speciment.new");
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "temporary file damaged" : "journal whole");
    write_file("db/order", OLD_ORDER);
    write_file("db/speciment", OLD_SPECIMEN);
    // The second rename fails, and so does everything after it: the retry
    // too, so that the journal stays for the next save.
    FaultySeam seam;
    seam.fail_from = second_rename;
    ASSERT_TRUE(save(seam, {TableId::ORDERS, TableId::SPECIMENS}).stored);
    ASSERT_NE(file("db/journal"), "<missing>");
    const std::string pending = file("db/speciment.new");
    if (damaged) write_file("db/speciment.new", pending.substr(0, pending.size() - 2) + "2\n");
    FaultySeam next;
    SaveResult r = save(next, {TableId::FEEDS});
    EXPECT_TRUE(r.stored) << r.error;
    EXPECT_EQ(file("db/speciment"), damaged ? OLD_SPECIMEN : format_table(tables_.specimens));
    EXPECT_EQ(file("db/speciment.new"), "<missing>");
    EXPECT_EQ(file("db/journal"), "<missing>");
  }
}

// The first file loaded, db/aquarium, is the one refused.
TEST(SeamLoad, FailedReadOrStatRefusesTheFileAndKeepsTheTables) {
  TempFolder tmp;
  write_db("", OLD_FEED, "", "", "", "");
  struct Case {
    FileCall call;
    int err;
    const char* error;
  };
  const Case cases[] = {
      {FileCall::OPEN_READ, EACCES, "Не удалось открыть файл db/aquarium: нет прав доступа"},
      {FileCall::STAT_OPEN, EIO, "Не удалось прочитать файл db/aquarium: ошибка ввода-вывода"},
      {FileCall::READ, EIO, "Не удалось прочитать файл db/aquarium: ошибка ввода-вывода"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(file_call_name(c.call));
    ShopTables tables;
    tables.clients.add(Client{7, "marker"});
    FaultySeam seam;
    seam.fail_every_of_kind = true;
    seam.fail_kind = c.call;
    seam.fail_errno = c.err;
    std::string error;
    {
      FileSeamOverride over(seam);
      EXPECT_FALSE(load_all_tables("db", tables, error));
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(tables.clients.count(), 1);
  }
}

TEST(SeamSaveAlone, FullDiskOnEveryWriteNamesTheTemporaryFileAndTheReason) {
  TempFolder tmp;
  write_db("", OLD_FEED, "", "", "", "");
  ShopTables tables;
  std::string error;
  ASSERT_TRUE(load_all_tables("db", tables, error)) << error;
  Folder folder;
  ASSERT_TRUE(open_folder("db", folder, error)) << error;
  FaultySeam seam;
  seam.fail_every_of_kind = true;
  seam.fail_kind = FileCall::WRITE;
  seam.fail_errno = ENOSPC;
  SaveResult r;
  {
    FileSeamOverride over(seam);
    r = save_tables(folder, tables, {TableId::FEEDS});
  }
  folder.close();
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(r.error, "Не удалось записать файл db/feed.new: на диске нет места");
  EXPECT_EQ(file("db/feed"), OLD_FEED);
  EXPECT_EQ(file("db/feed.new"), "<missing>");
}

// Some 9 MB of specimen file.
void add_many_specimens(ShopTables& tables) {
  for (int32_t i = 1; i <= 300000; ++i)
    tables.specimens.add(Specimen{i, 1 + i % 977, 1 + i % 31, 100 + i % 900, 10 + i % 90, i % 3 ? 0 : i});
}

// A seam that notes each stretch a write asked the system to start putting
// on the disk, beside the faulty seam's trace.
struct WritebackLog : FaultySeam {
  struct Stretch {
    size_t step;  // its place in the trace
    uint64_t offset, size;
  };
  std::vector<Stretch> stretches;
  int start_writeback(int fd, uint64_t offset, uint64_t size) override {
    stretches.push_back({trace.size(), offset, size});
    return FaultySeam::start_writeback(fd, offset, size);
  }
};

// A large file is handed to the disk stretch by stretch as it is written,
// so that its sync waits for the last stretch only; the hints cover the
// file from its start in order, all before the sync. A system that refuses
// them saves the same bytes.
TEST(SeamSaveAlone, ALargeFileIsHandedToTheDiskAsItIsWrittenAndARefusedHintChangesNothing) {
  TempFolder tmp;
  write_db("", "", "", "", "", "");
  ShopTables tables;
  std::string error;
  ASSERT_TRUE(load_all_tables("db", tables, error)) << error;
  add_many_specimens(tables);
  const std::string text = format_table(tables.specimens);
  ASSERT_GT(text.size(), 3 * NewFileWriter::WRITEBACK_STEP);
  Folder folder;
  ASSERT_TRUE(open_folder("db", folder, error)) << error;

  WritebackLog seam;
  {
    FileSeamOverride over(seam);
    ASSERT_TRUE(save_tables(folder, tables, {TableId::SPECIMENS}).stored);
  }
  ASSERT_GE(seam.stretches.size(), 3u);
  uint64_t covered = 0;
  for (const WritebackLog::Stretch& s : seam.stretches) {
    EXPECT_EQ(s.offset, covered);
    EXPECT_GE(s.size, NewFileWriter::WRITEBACK_STEP);
    covered += s.size;
  }
  EXPECT_LE(covered, text.size());
  EXPECT_LT(text.size() - covered, NewFileWriter::WRITEBACK_STEP + (1u << 20));
  size_t sync_step = 0;
  for (size_t i = 0; i < seam.trace.size(); ++i)
    if (seam.trace[i].call == FileCall::SYNC) sync_step = i;
  EXPECT_LT(seam.stretches.back().step, sync_step);
  EXPECT_EQ(file("db/speciment"), text);

  tables.specimens.items[7].weigth = 555;
  FaultySeam refusing;
  refusing.fail_every_of_kind = true;
  refusing.fail_kind = FileCall::START_WRITEBACK;
  SaveResult r;
  {
    FileSeamOverride over(refusing);
    r = save_tables(folder, tables, {TableId::SPECIMENS});
  }
  folder.close();
  EXPECT_GE(refusing.failures, 3);
  EXPECT_TRUE(r.stored) << r.error;
  EXPECT_EQ(r.warning, "");
  EXPECT_EQ(file("db/speciment"), format_table(tables.specimens));
}

// The pages of a file in memory, by mincore over a mapping that touches none.
size_t pages_in_memory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return SIZE_MAX;
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return SIZE_MAX;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  size_t count = SIZE_MAX;
  if (::mincore(map, size, in.data()) == 0) {
    count = 0;
    for (unsigned char c : in) count += c & 1;
  }
  ::munmap(map, size);
  return count;
}

// A save that replaces a large file lets go of the old file's pages in
// memory while it writes the new one (they would be freed anyway once the
// new file is in place, while the operator waits), on a thread joined
// before the rename; one held to a single thread, or a small file, does
// not. A system that refuses saves the same bytes.
TEST(SeamSaveAlone, TheCachedPagesOfALargeReplacedFileAreLetGoOfBeforeItsRename) {
  TempFolder tmp;
  write_db("", OLD_FEED, "", "", "", "");
  {
    std::vector<char> bytes(8 << 20, '7');
    write_file("db/big", std::string(bytes.begin(), bytes.end()));
    int fd = ::open("db/big", O_RDONLY);
    ASSERT_EQ(::fsync(fd), 0);  // written out long ago, as a table file is: its pages are clean
    ::close(fd);
  }
  struct statfs fs_kind;
  ASSERT_EQ(::statfs("db", &fs_kind), 0);
  if (fs_kind.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a file on tmpfs has no copy on disk: its pages stay";
  ASSERT_EQ(file("db/big").size(), 8u << 20);  // read: in memory now
  ASSERT_GT(pages_in_memory("db/big"), 0u);
  Folder folder;
  std::string error;
  ASSERT_TRUE(open_folder("db", folder, error)) << error;
  EXPECT_EQ(real_file_seam().forget_cached(folder.fd, "big"), 0);
  EXPECT_EQ(pages_in_memory("db/big"), 0u);
  EXPECT_EQ(file("db/big").size(), 8u << 20);

  ShopTables tables;
  ASSERT_TRUE(load_all_tables("db", tables, error)) << error;
  add_many_specimens(tables);
  ASSERT_TRUE(save_tables(folder, tables, {TableId::SPECIMENS}).stored);
  const std::vector<TableId> both = {TableId::FEEDS, TableId::SPECIMENS};
  struct Case {
    unsigned threads;
    bool refused;
  };
  for (const Case c : {Case{4, false}, Case{4, true}, Case{1, false}}) {
    SCOPED_TRACE(std::to_string(c.threads) + (c.refused ? " threads, refused" : " threads"));
    tables.specimens.items[9].length += 1;
    tables.feeds.items[0].name[0] ^= 1;
    PoolSettingsOverride threads({c.threads, DEFAULT_SPLIT_BYTES});
    FaultySeam seam;
    seam.fail_every_of_kind = c.refused;
    seam.fail_kind = FileCall::FORGET_CACHED;
    SaveResult r;
    {
      FileSeamOverride over(seam);
      r = save_tables(folder, tables, both);
    }
    EXPECT_TRUE(r.stored) << r.error;
    EXPECT_EQ(r.warning, "");
    const std::string steps = steps_of(seam);
    const size_t forgot = steps.find("forget_cached speciment\n");
    if (c.threads == 1) {
      EXPECT_EQ(steps.find("forget_cached"), std::string::npos);
    } else {
      ASSERT_NE(forgot, std::string::npos) << steps;
      EXPECT_LT(forgot, steps.find("sync\nclose\nstat_entry journal.new"));
      EXPECT_EQ(steps.find("forget_cached feed"), std::string::npos);  // a small file keeps them
    }
    EXPECT_EQ(file("db/speciment"), format_table(tables.specimens));
    EXPECT_EQ(file("db/feed"), format_table(tables.feeds));
  }
  folder.close();
}

// A start removes what an unfinished save left and makes the removal last;
// a start with nothing to remove writes nothing and syncs nothing, so that
// it never waits for the file system to write out what others left.
TEST(SeamStart, LeftoversAreRemovedForGoodAndAPlainStartSyncsNothing) {
  TempFolder tmp;
  write_db("", OLD_FEED, "", OLD_SPECIMEN, "", OLD_ORDER);
  write_file("db/speciment.new", "1\n");
  for (bool leftover : {true, false}) {
    SCOPED_TRACE(leftover ? "a leftover" : "nothing left over");
    FaultySeam traced;
    ShopTables tables;
    std::vector<std::string> notices;
    std::string error;
    {
      FileSeamOverride over(traced);
      Folder folder;
      ASSERT_TRUE(open_shop_files("db", folder, tables, notices, error)) << error;
    }
    const std::string steps = steps_of(traced);
    const size_t removed = steps.find("unlink speciment.new\n");
    if (leftover) {
      ASSERT_NE(removed, std::string::npos) << steps;
      EXPECT_NE(steps.find("sync_folder", removed), std::string::npos) << steps;
    } else {
      EXPECT_EQ(steps.find("unlink"), std::string::npos) << steps;
      EXPECT_EQ(steps.find("sync"), std::string::npos) << steps;
    }
    EXPECT_EQ(file("db/speciment.new"), "<missing>");
    EXPECT_EQ(format_table(tables.feeds), OLD_FEED);
  }
}

}  // namespace
