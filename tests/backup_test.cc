// --backup through the real binary: whole or absent, whatever happens to
// it (a full disk, a kill at any moment), never into the shop's folder,
// never over files it did not make, and with its missing parents made.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/records.h"
#include "storage/table_text.h"
#include "tests/binary_session.h"
#include "tests/small_mount.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> SHOP_FILES = {"aquarium", "feed",   "fish",    "speciment",
                                             "client",   "order",  "kept_ids"};

// The files of a folder by name, as file() reads them.
std::map<std::string, std::string> files_of(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    found[e.path().filename().string()] = file(e.path().string());
  return found;
}

// A shop of `specimens` specimens in aquarium 1, and a file of kept ids.
void write_big_shop(int specimens) {
  Table<Specimen> t;
  for (int i = 0; i < specimens; ++i) t.add(Specimen{0, 1, 1, 10 + i % 7, 5, 0});
  write_db("1\n1\nA\n2\n", "1\n1\nF\n", "1\n1\nN\n1\n2\n", format_table(t), "1\n1\nC\n", "");
  write_file("db/kept_ids", "client 4\n");
}

// A backup either did not happen (no target) or is the shop's files byte
// for byte; a work folder it left behind is one no start takes for a shop.
void expect_whole_or_absent(const std::map<std::string, std::string>& shop) {
  if (fs::exists("copy")) {
    EXPECT_EQ(files_of("copy"), shop);
  }
  if (fs::exists(".copy.fishshop-backup")) {
    RunResult r = run_binary_with({"--db", ".copy.fishshop-backup"}, "0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("незаконченная копия магазина"), std::string::npos) << r.err;
  }
}

TEST(BackupWhole, IsWholeOrAbsentAfterAKillAtAnyMoment) {
  TempFolder folder;
  write_big_shop(UNDER_ASAN ? 20000 : 200000);
  const std::map<std::string, std::string> shop = files_of("db");
  std::mt19937 rng(11);
  int made = 0, absent = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all("copy");
    SessionOptions options;
    options.args = {"--backup", "copy"};
    BinarySession backup(options);
    ASSERT_TRUE(backup.started());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    backup.kill_now();
    expect_whole_or_absent(shop);
    (fs::exists("copy") ? made : absent) += 1;
    // The next backup to the same place clears what a killed one left,
    // unless the kill came between the mark's removal and the rename: that
    // copy is whole but unmarked, and the backup names it rather than take
    // a folder it cannot tell for its own.
    if (round % 4 == 0) {
      fs::remove_all("copy");
      RunResult r = run_binary_with({"--backup", "copy"});
      if (r.status != 0 && r.err.find("мешает копии") != std::string::npos) {
        EXPECT_EQ(files_of(".copy.fishshop-backup"), shop);
        fs::remove_all(".copy.fishshop-backup");
        r = run_binary_with({"--backup", "copy"});
      }
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(files_of("copy"), shop);
      EXPECT_FALSE(fs::exists(".copy.fishshop-backup"));
    }
  }
  std::printf("[ kills    ] %d backups made before the kill, %d not\n", made, absent);
}

TEST(BackupWhole, AFullDiskLeavesNoCopyAndNoWorkFolder) {
  TempFolder folder;
  SmallMount disk("disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  write_big_shop(30000);  // about 450 KB of specimens: more than the disk holds
  RunResult r = run_binary_with({"--backup", "disk/copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Копия не сделана: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("на диске нет места"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("disk/copy"));
  EXPECT_FALSE(fs::exists("disk/.copy.fishshop-backup"));
}

// What stands at the target, or where its work folder goes, is never taken
// over: a folder with files a backup did not make stays as it is.
TEST(BackupWhole, FoldersWithFilesOfOthersAreRefusedAndKept) {
  struct Case {
    const char* what;
    std::string folder, name, text;  // a file put there first
    std::string err;
  };
  const Case cases[] = {
      {"a target holding a journal", "copy", "journal", "x",
       "Папка copy не пуста: копия не сделана\n"},
      {"a target holding a temporary file", "copy", "order.new", "x",
       "Папка copy не пуста: копия не сделана\n"},
      {"a work folder that is not a backup's", ".copy.fishshop-backup", "notes", "mine",
       "Копия не сделана: папка ./.copy.fishshop-backup мешает копии: в ней есть файлы не от "
       "прерванной копии этой программы, удалите или переименуйте её\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_db(CONSISTENT_DB);
    fs::create_directory(c.folder);
    write_file(c.folder + "/" + c.name, c.text);
    RunResult r = run_binary_with({"--backup", "copy"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files_of(c.folder), (std::map<std::string, std::string>{{c.name, c.text}}));
  }
}

// A work folder whose maker still holds its lock is another backup at
// work: left alone. Once its maker is gone, it is cleared.
TEST(BackupWhole, AWorkFolderIsClearedOnlyWhenItsMakerIsGone) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::create_directory(".copy.fishshop-backup");
  write_file(".copy.fishshop-backup/backup_unfinished", "fishshop: backup in the making\n");
  write_file(".copy.fishshop-backup/aquarium", "half");
  int held = open(".copy.fishshop-backup", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("делает копию в то же место другая запущенная программа"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(file(".copy.fishshop-backup/aquarium"), "half");
  close(held);
  r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(".copy.fishshop-backup"));
  EXPECT_EQ(file("copy/aquarium"), CONSISTENT_DB.aquarium);
}

TEST(BackupWhole, NeverIntoTheShopsFolderAndMakesMissingParents) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  for (const char* target : {"db", "db/", "db/copy", "./db/a/b"}) {
    SCOPED_TRACE(target);
    RunResult r = run_binary_with({"--backup", target});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("нельзя делать в папку магазина db"), std::string::npos) << r.err;
  }
  EXPECT_EQ(files_of("db").size(), 6u) << "something was written into the shop's folder";
  fs::create_directory("link");
  fs::create_directory_symlink("../db", "link/to_db");
  EXPECT_EQ(run_binary_with({"--backup", "link/to_db/copy"}).status, 2);

  RunResult r = run_binary_with({"--backup", "far/away/copy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file("far/away/copy/client"), CONSISTENT_DB.client);
}

// A start refuses a backup in the making, by its mark or its name.
TEST(BackupWhole, NoStartTakesAWorkFolderForAShop) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::copy("db", "half");
  write_file("half/backup_unfinished", "fishshop: backup in the making\n");
  fs::copy("db", ".x.fishshop-backup");
  for (const char* path : {"half", ".x.fishshop-backup", ".x.fishshop-backup/"}) {
    SCOPED_TRACE(path);
    RunResult r = run_binary_with({"--db", path}, "0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("незаконченная копия магазина"), std::string::npos) << r.err;
  }
}

}  // namespace
