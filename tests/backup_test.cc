// --backup through the real binary: whole or absent, whatever happens to
// it (a full disk, a kill at any moment), never into the shop's folder,
// never over files it did not make, and with its missing parents made.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/shop/backup.h"
#include "storage/disk/file_seam.h"
#include "storage/records.h"
#include "storage/text/table_text.h"
#include "tests/binary_session.h"
#include "tests/small_mount.h"
#include "tests/test_support.h"
#include "testing/faulty_seam.h"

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

// Every path under the current folder, folders and files alike.
std::set<std::string> tree() {
  std::set<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator("."))
    found.insert(e.path().lexically_normal().string());
  return found;
}

int mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

gid_t group_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

bool have_setpriv() { return std::system("setpriv --version >/dev/null 2>&1") == 0; }

// The program run as the user and group `id` (no other groups), with the
// arguments `args` (shell words), from the current folder.
RunResult run_as(int id, const std::string& args) {
  const std::string n = std::to_string(id);
  const std::string command = "LC_ALL=C.UTF-8 setpriv --reuid=" + n + " --regid=" + n +
                              " --clear-groups " + binary_for_any_user() + " " + args +
                              " </dev/null >as_user.out 2>as_user.err";
  const int rc = std::system(command.c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = file("as_user.err");
  fs::remove("as_user.out");
  fs::remove("as_user.err");
  return r;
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
    // The next backup to the same place clears what a killed one left.
    if (round % 4 == 0) {
      fs::remove_all("copy");
      RunResult r = run_binary_with({"--backup", "copy"});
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
  RunResult r = run_binary_with({"--backup", "disk/new/copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Копия не сделана: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("на диске нет места"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("disk/new")) << "the folder made for the copy stays";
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
      {"a marked work folder whose copy holds a file not a backup's",
       ".copy.fishshop-backup/.copy.fishshop-backup", "notes", "mine",
       "Копия не сделана: папка ./.copy.fishshop-backup мешает копии: в ней есть файлы не от "
       "прерванной копии этой программы, удалите или переименуйте её\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_db(CONSISTENT_DB);
    fs::create_directories(c.folder);
    if (c.folder.starts_with(".copy.fishshop-backup/"))  // a copy inside a marked work folder
      write_file(".copy.fishshop-backup/backup_unfinished", "fishshop: backup in the making\n");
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

// A backup cut short before each call that changes the disk (that call and
// every one after it failing, as if the process were killed there: between
// two such calls a kill leaves the same), then a backup to the same place:
// what the first left is a whole copy or none, and the second clears its
// work folder and makes a whole copy.
TEST(BackupWhole, ABackupCutShortAtAnyCallIsClearedByTheNext) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  write_file("db/kept_ids", "client 4\n");
  const std::map<std::string, std::string> shop = files_of("db");
  const std::set<FileCall> changes = {FileCall::CREATE,      FileCall::WRITE,
                                      FileCall::SET_ACCESS,  FileCall::SYNC,
                                      FileCall::SYNC_FOLDER, FileCall::RENAME,
                                      FileCall::UNLINK,      FileCall::MAKE_FOLDER,
                                      FileCall::REMOVE_FOLDER};
  std::vector<long> cuts;
  {
    FaultySeam clean;
    FileSeamOverride use(clean);
    std::string error;
    ASSERT_TRUE(backup_shop("db", "copy", error)) << error;
    for (size_t i = 0; i < clean.trace.size(); ++i)
      if (changes.count(clean.trace[i].call) != 0) cuts.push_back(static_cast<long>(i) + 1);
  }
  fs::remove_all("copy");
  int whole = 0;
  for (long step : cuts) {
    SCOPED_TRACE("cut at call " + std::to_string(step));
    {
      FaultySeam cut;
      cut.fail_from = step;
      FileSeamOverride use(cut);
      std::string error;
      EXPECT_FALSE(backup_shop("db", "copy", error));
    }
    if (fs::exists("copy")) {
      EXPECT_EQ(files_of("copy"), shop);
      fs::remove_all("copy");
      ++whole;
    }
    std::string error;
    ASSERT_TRUE(backup_shop("db", "copy", error)) << error;
    EXPECT_EQ(files_of("copy"), shop);
    EXPECT_FALSE(fs::exists(".copy.fishshop-backup"));
    fs::remove_all("copy");
  }
  EXPECT_GT(whole, 0) << "no cut came after the copy was in place";
}

// However the target is spelled, through folders not made yet or a link
// into the shop, no copy goes into the shop's folder, and a refused backup
// makes no folder anywhere. Links and ".." that lead out of it still work.
TEST(BackupWhole, NoSpellingThroughFoldersNotYetMadeReachesTheShop) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::create_directory("there");
  fs::create_directory_symlink("db", "to_db");
  const std::string here = fs::current_path().string();
  const std::set<std::string> before = tree();
  const std::string refused[] = {
      "new/../db/c",          "new/../db",           "new/a/../../db/c",
      "./new//..//db//c",     "new/./../db/c/",      "there/new/../../db/c",
      "new/../there/../db/c", "new/../to_db/c",      "new/../to_db/new/../c",
      here + "/new/../db/c",  "to_db/new/../../db/c", "//" + here + "/new/..//db/c",
  };
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    RunResult r = run_binary_with({"--backup", target});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("нельзя делать в папку магазина db"), std::string::npos) << r.err;
    EXPECT_EQ(tree(), before);
  }
  for (const char* target : {"new/../elsewhere/c", "to_db/../c2"}) {
    SCOPED_TRACE(target);
    RunResult r = run_binary_with({"--backup", target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(std::string(target) + "/client"), CONSISTENT_DB.client);
  }
  EXPECT_EQ(files_of("db").size(), 6u);
}

// A user who may pass through a folder but not read it reaches the shop
// through a link inside it as the system does: refused the same.
TEST(BackupWhole, AFolderThatCannotBeReadHidesNoWayIntoTheShop) {
  if (::geteuid() != 0 || !have_setpriv())
    GTEST_SKIP() << "needs root and setpriv, to run as another user";
  constexpr int OPERATOR = 47213;
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::create_directory("pass");
  fs::create_directory_symlink("../db", "pass/to_db");
  for (const char* path : {".", "db", "pass", "pass/to_db"})
    ASSERT_EQ(::lchown(path, OPERATOR, OPERATOR), 0) << path;
  for (const std::string& name : SHOP_FILES)
    if (fs::exists("db/" + name)) {
      ASSERT_EQ(::chown(("db/" + name).c_str(), OPERATOR, OPERATOR), 0);
    }
  ASSERT_EQ(::chmod("pass", 0111), 0);
  const std::set<std::string> before = tree();
  for (const char* target : {"pass/to_db/c", "new/../pass/to_db/new/../c"}) {
    SCOPED_TRACE(target);
    RunResult r = run_as(OPERATOR, std::string("--backup ") + target);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("нельзя делать в папку магазина db"), std::string::npos) << r.err;
    EXPECT_EQ(tree(), before);
  }
}

TEST(BackupWhole, ATargetThatLinksToNothingIsSaidSo) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::create_symlink("gone/copy", "copy");
  const std::set<std::string> before = tree();
  RunResult r = run_binary_with({"--backup", "copy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "copy - символическая ссылка на gone/copy, которой нет: копия не сделана\n");
  EXPECT_EQ(tree(), before);
}

// A copy is no wider than its shop: its folder and each file take the mode
// of the shop's folder and of their table, whatever the umask.
TEST(BackupModes, APrivateShopGivesAPrivateCopy) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  write_file("db/kept_ids", "client 4\n");
  fs::permissions("db", fs::perms::owner_all);
  for (const std::string& name : SHOP_FILES)
    fs::permissions("db/" + name, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions("db/feed", fs::perms::owner_read);
  const mode_t was = ::umask(022);
  RunResult r = run_binary_with({"--backup", "copy"});
  ::umask(was);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of("copy"), 0700);
  for (const std::string& name : SHOP_FILES) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of("copy/" + name), name == "feed" ? 0400 : 0600);
  }
}

// A shop shared through a group keeps its group in the copy where the user
// may give it (root may give any); a user outside that group gets a copy
// without the group's bits, in his own group.
TEST(BackupModes, AGroupIsKeptOnlyWhereTheUserMayGiveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a shop a group and to run as another user";
  constexpr int SHOP_GROUP = 47211, OPERATOR = 47212;
  TempFolder folder;
  write_db(CONSISTENT_DB);
  auto share = [&](const std::string& path, mode_t mode, int owner) {
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(owner), SHOP_GROUP), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  share("db", 02770, 0);
  for (const std::string& name : SHOP_FILES)
    if (fs::exists("db/" + name)) share("db/" + name, 0660, 0);
  RunResult r = run_binary_with({"--backup", "copy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of("copy"), 02770);
  EXPECT_EQ(group_of("copy"), static_cast<gid_t>(SHOP_GROUP));
  EXPECT_EQ(mode_of("copy/client"), 0660);
  EXPECT_EQ(group_of("copy/client"), static_cast<gid_t>(SHOP_GROUP));

  // The same shop, the operator's own, backed up by him outside its group.
  ASSERT_EQ(::chmod(".", 0711), 0);
  share("db", 02770, OPERATOR);
  for (const std::string& name : SHOP_FILES)
    if (fs::exists("db/" + name)) share("db/" + name, 0660, OPERATOR);
  fs::create_directory("out");
  ASSERT_EQ(::chown("out", OPERATOR, OPERATOR), 0);
  if (!have_setpriv()) GTEST_SKIP() << "no setpriv here";
  RunResult r2 = run_as(OPERATOR, "--backup out/copy");
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(mode_of("out/copy"), 0700);
  EXPECT_EQ(group_of("out/copy"), static_cast<gid_t>(OPERATOR));
  for (const std::string name : {"client", "order"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of("out/copy/" + name), 0600);
    EXPECT_EQ(group_of("out/copy/" + name), static_cast<gid_t>(OPERATOR));
    EXPECT_EQ(file("out/copy/" + name), file("db/" + name));
  }
}

// A file system that keeps no modes refuses them: the copy is taken while
// what it gives is no wider than the shop, and refused, leaving nothing,
// when it would be wider.
TEST(BackupModes, AFileSystemThatKeepsNoModesGivesNoWiderCopy) {
  struct Case {
    const char* what;
    fs::perms folder;
    bool made;
  };
  const Case cases[] = {
      {"a shop open to all", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
       true},
      {"a private shop", fs::perms::owner_all, false},
  };
  const mode_t was = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_db(CONSISTENT_DB);
    fs::permissions("db", c.folder);
    FaultySeam no_modes;
    no_modes.fail_every_of_kind = true;
    no_modes.fail_kind = FileCall::SET_ACCESS;
    no_modes.fail_errno = EPERM;
    std::string error;
    bool made;
    {
      FileSeamOverride use(no_modes);
      made = backup_shop("db", "copy", error);
    }
    EXPECT_EQ(made, c.made) << error;
    if (c.made) {
      EXPECT_EQ(mode_of("copy"), 0755);
      EXPECT_EQ(mode_of("copy/client"), 0600);
      EXPECT_EQ(file("copy/client"), CONSISTENT_DB.client);
    } else {
      EXPECT_NE(error.find("Не удалось сохранить права доступа папки"), std::string::npos) << error;
      EXPECT_EQ(tree(), (std::set<std::string>{"db", "db/aquarium", "db/client", "db/feed",
                                               "db/fish", "db/order", "db/speciment"}));
    }
  }
  ::umask(was);
}

// A shop no one may write in is copied as it is, and a copy of it that
// cannot be put in place is still cleared by a user who is not root.
TEST(BackupModes, AReadOnlyShopIsCopiedAndItsCopyClearedByItsOwner) {
  if (::geteuid() != 0 || !have_setpriv())
    GTEST_SKIP() << "needs root and setpriv, to run as another user";
  constexpr int OPERATOR = 47214;
  TempFolder folder;
  write_db(CONSISTENT_DB);
  fs::create_directory("busy");
  write_file("busy/notes", "mine");
  for (const char* path : {".", "db", "busy", "busy/notes"})
    ASSERT_EQ(::chown(path, OPERATOR, OPERATOR), 0) << path;
  for (const std::string& name : SHOP_FILES)
    if (fs::exists("db/" + name)) {
      ASSERT_EQ(::chown(("db/" + name).c_str(), OPERATOR, OPERATOR), 0);
      ASSERT_EQ(::chmod(("db/" + name).c_str(), 0444), 0);
    }
  ASSERT_EQ(::chmod("db", 0555), 0);
  RunResult r = run_as(OPERATOR, "--backup busy");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Папка busy не пуста: копия не сделана\n");
  EXPECT_FALSE(fs::exists(".busy.fishshop-backup")) << "the work folder stays";
  EXPECT_EQ(files_of("busy"), (std::map<std::string, std::string>{{"notes", "mine"}}));
  r = run_as(OPERATOR, "--backup copy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of("copy"), 0555);
  EXPECT_EQ(mode_of("copy/order"), 0444);
  EXPECT_EQ(file("copy/order"), CONSISTENT_DB.order);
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

// The work folder is its maker's alone, whatever the umask: no other user
// can open it and so take its lock, holding up every later backup to the
// same name. (Its lock refused here, the work folder stays to be looked at.)
TEST(BackupModes, TheWorkFolderOpensToItsMakerAlone) {
  TempFolder folder;
  write_db(CONSISTENT_DB);
  const mode_t was = ::umask(0);
  FaultySeam no_lock;
  no_lock.fail_every_of_kind = true;
  no_lock.fail_kind = FileCall::LOCK;
  no_lock.fail_errno = EWOULDBLOCK;
  std::string error;
  {
    FileSeamOverride use(no_lock);
    EXPECT_FALSE(backup_shop("db", "copy", error));
  }
  ::umask(was);
  EXPECT_EQ(mode_of(".copy.fishshop-backup"), 0700) << error;
}
