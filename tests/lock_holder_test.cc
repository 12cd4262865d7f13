// Who holds the shop's folder: the process named in the kernel's list of
// locks, found while a real copy of the program runs on the folder, and a
// lock whose taker is gone, kept by a child, which names no one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "storage/disk/folder.h"
#include "storage/disk/lock_holder.h"
#include "tests/binary_session.h"
#include "tests/test_support.h"

namespace {

TEST(LockHolder, OnlyAGrantedExclusiveFlockOnTheFolderNamesItsHolder) {
  const dev_t device = makedev(0xfe, 0x01);
  const ino_t inode = 10952783;
  struct Case {
    const char* name;
    std::string locks;
    long holder;
    bool shared = false;  // a holder of the shared lock sought
    long ignored = 0;     // the caller's own process
  };
  const Case cases[] = {
      {"the folder's flock", "1: FLOCK  ADVISORY  WRITE 4711 fe:01:10952783 0 EOF\n", 4711},
      {"among other locks",
       "1: POSIX  ADVISORY  WRITE 12 08:02:55 0 EOF\n"
       "2: OFDLCK ADVISORY  READ  -1 fe:01:10952783 1 1\n"
       "3: FLOCK  ADVISORY  WRITE 99 fe:01:10952784 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 4711 fe:01:10952783 0 EOF\n",
       4711},
      {"a request waiting for it is no holder",
       "5: -> FLOCK  ADVISORY  WRITE 300 fe:01:10952783 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 200 fe:01:10952783 0 EOF\n",
       200},
      {"a shared flock", "1: FLOCK  ADVISORY  READ 4711 fe:01:10952783 0 EOF\n", 0},
      {"shared holders sought, the first of them",
       "1: FLOCK  ADVISORY  WRITE 99 fe:01:10952783 0 EOF\n"
       "2: FLOCK  ADVISORY  READ 4711 fe:01:10952783 0 EOF\n"
       "3: FLOCK  ADVISORY  READ 4712 fe:01:10952783 0 EOF\n",
       4711, true},
      {"the caller's own shared lock is passed over",
       "1: FLOCK  ADVISORY  READ 77 fe:01:10952783 0 EOF\n"
       "2: FLOCK  ADVISORY  READ 4711 fe:01:10952783 0 EOF\n",
       4711, true, 77},
      {"a byte lock", "1: POSIX  ADVISORY  WRITE 4711 fe:01:10952783 0 EOF\n", 0},
      {"another device, same inode", "1: FLOCK  ADVISORY  WRITE 4711 fe:10:10952783 0 EOF\n", 0},
      {"the device's numbers are hexadecimal: 254 is not fe",
       "1: FLOCK  ADVISORY  WRITE 4711 254:01:10952783 0 EOF\n", 0},
      {"a cut line", "1: FLOCK  ADVISORY  WRITE 4711\n", 0},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flock_holder_in(c.locks, device, inode, c.shared, c.ignored), c.holder);
  }
}

TEST(LockHolder, MessageSaysWhatIsKnown) {
  LockHolder on_terminal{4711, "/dev/pts/3"};
  LockHolder off_terminal{4711, ""};
  EXPECT_EQ(folder_busy_message("db", &on_terminal),
            "Папка db уже используется: программа 4711 на /dev/pts/3");
  EXPECT_EQ(folder_busy_message("db", &off_terminal), "Папка db уже используется: программа 4711");
  EXPECT_EQ(folder_busy_message("db", nullptr),
            "Папка db уже используется другой запущенной копией программы");
}

// A copy of the shop started on pipes shares the folder: it is found by its
// process id among the holders of the shared lock, and it has no terminal to
// name; it holds no exclusive lock. Once it ends, nobody holds it.
TEST(LockHolder, FoundWhileACopyRunsOnTheFolder) {
  TempFolder folder;
  write_db("", "", "", "", "", "");
  {
    BinarySession running;
    ASSERT_TRUE(running.wait_for_tail(MAIN_MENU));
    LockHolder alone;
    EXPECT_FALSE(find_lock_holder("db", alone));
    LockHolder holder;
    ASSERT_TRUE(find_lock_holder("db", holder, true));
    EXPECT_EQ(holder.pid, running.pid());
    EXPECT_EQ(holder.terminal, "");
    LockHolder elsewhere;
    EXPECT_FALSE(find_lock_holder(".", elsewhere));
    running.send("0");
    EXPECT_EQ(running.finish(), 0);
  }
  LockHolder none;
  EXPECT_FALSE(find_lock_holder("db", none));
  EXPECT_FALSE(find_lock_holder("db", none, true));
  EXPECT_FALSE(find_lock_holder("no-such-folder", none));
}

TEST(LockHolder, EveryHolderOfTheFolderIsListedThoseNotSeenAsZero) {
  const dev_t device = makedev(0xfe, 0x01);
  const ino_t inode = 10952783;
  const std::string locks =
      "1: FLOCK  ADVISORY  WRITE 0 fe:01:10952783 0 EOF\n"
      "2: FLOCK  ADVISORY  READ 4711 fe:01:10952783 0 EOF\n"
      "3: FLOCK  ADVISORY  READ 77 fe:01:10952783 0 EOF\n"
      "4: FLOCK  ADVISORY  READ 0 fe:01:10952783 0 EOF\n"
      "5: FLOCK  ADVISORY  READ 99 fe:01:10952784 0 EOF\n";
  EXPECT_EQ(flock_holders_in(locks, device, inode), std::vector<long>{0});
  EXPECT_EQ(flock_holders_in(locks, device, inode, true, 77), (std::vector<long>{4711, 0}));
  // A holder not seen is never taken for a process.
  EXPECT_EQ(flock_holder_in(locks, device, inode), 0);
}

// The lock of the folder `path`, taken by a child that forks a grandchild,
// which inherits the descriptor and with it the lock. The child then ends
// (the list of locks names a process that is gone, or none when this runs
// in a process namespace of its own), or with `taker_lives` closes the
// folder and waits (its number now belongs to a process that does not hold
// the folder, as when it went to another). Both let go when the guard goes.
class InheritedLock {
 public:
  InheritedLock(const char* path, bool shared, bool taker_lives) {
    int release[2], ready[2];
    if (pipe(release) != 0 || pipe(ready) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    taker_ = fork();
    if (taker_ == 0) {
      close(release[1]);
      close(ready[0]);
      int fd = open(path, O_RDONLY | O_DIRECTORY);
      if (fd < 0 || flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) _exit(1);
      char byte = 0;
      if (fork() == 0) {  // the keeper
        if (write(ready[1], "k", 1) != 1) _exit(1);
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
      }
      if (!taker_lives) _exit(0);
      close(fd);
      if (write(ready[1], "t", 1) != 1) _exit(1);
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    release_ = release[1];
    char got[2];
    const size_t want = taker_lives ? 2 : 1;
    size_t have = 0;
    for (ssize_t n; have < want && (n = read(ready[0], got + have, want - have)) > 0;)
      have += static_cast<size_t>(n);
    close(ready[0]);
    EXPECT_EQ(have, want) << "the lock was not taken";
    if (!taker_lives) reap();
  }
  ~InheritedLock() {
    if (release_ >= 0) close(release_);  // the keeper (and a taker that lives) end
    reap();
  }
  InheritedLock(const InheritedLock&) = delete;
  InheritedLock& operator=(const InheritedLock&) = delete;

 private:
  void reap() {
    if (taker_ > 0) waitpid(taker_, nullptr, 0);
    taker_ = -1;
  }
  pid_t taker_ = -1;
  int release_ = -1;
};

// A lock kept by a process that is not the one the list names: no process
// is named, and a copy turned away on a terminal says that one that cannot
// be named holds the folder; through a pipe its message is as it always was.
TEST(LockHolder, ALockKeptAfterItsTakerLetGoOfTheFolderNamesNoOne) {
  struct Case {
    const char* name;
    bool held_shared;  // as the menus hold it; else as an edit does
    bool taker_lives;
    bool asking_shared;  // a copy that would run the menus; else an edit
    const char* on_terminal;
    const char* through_a_pipe;
  };
  const char* busy_unnamed =
      "Папка db уже используется: её держит процесс, который нельзя назвать (взявший её "
      "процесс завершился или принадлежит другому пользователю)";
  const char* edited_unnamed =
      "Папка db уже используется: её держит процесс, который нельзя назвать, меню откроются, "
      "когда он её отпустит";
  const char* menus_unnamed =
      "Папка db уже используется: её держит процесс, который нельзя назвать, а править "
      "таблицы можно, только когда ни одна копия не запущена";
  const Case cases[] = {
      {"an edit's lock, its taker gone, to an edit", false, false, false, busy_unnamed,
       "Папка db уже используется другой запущенной копией программы"},
      {"an edit's lock, its taker alive without the folder, to an edit", false, true, false,
       busy_unnamed, "Папка db уже используется другой запущенной копией программы"},
      {"an edit's lock, to the menus", false, false, true, edited_unnamed,
       "Папка db уже используется: в ней правят таблицы (--edit), меню откроются, когда правка "
       "закончится"},
      {"the menus' lock, to an edit", true, false, false, menus_unnamed,
       "Папка db уже используется: в ней работают меню других копий программы, а править "
       "таблицы можно, только когда ни одна копия не запущена"},
      {"the menus' lock, its taker alive without the folder, to an edit", true, true, false,
       menus_unnamed,
       "Папка db уже используется: в ней работают меню других копий программы, а править "
       "таблицы можно, только когда ни одна копия не запущена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_db("", "", "", "", "", "");
    InheritedLock lock("db", c.held_shared, c.taker_lives);
    LockHolder holder;
    EXPECT_FALSE(find_lock_holder("db", holder, c.held_shared)) << holder.pid;
    EXPECT_EQ(holder.pid, 0);
    EXPECT_TRUE(holder.unnamed);
    for (bool name_holder : {true, false}) {
      Folder opened;
      bool created = false;
      std::string error;
      EXPECT_FALSE(open_shop_folder("db", opened, created, error, name_holder, c.asking_shared));
      EXPECT_EQ(error, name_holder ? c.on_terminal : c.through_a_pipe);
    }
  }
}

TEST(LockHolder, HoldsOpenOnlyWhatADescriptorLeadsTo) {
  TempFolder folder;
  write_db("", "", "", "", "", "");
  struct stat db, other;
  ASSERT_EQ(stat("db", &db), 0);
  ASSERT_EQ(stat(".", &other), 0);
  EXPECT_FALSE(holds_open(getpid(), db.st_dev, db.st_ino));
  Folder opened;
  std::string error;
  ASSERT_TRUE(open_folder("db", opened, error)) << error;
  EXPECT_TRUE(holds_open(getpid(), db.st_dev, db.st_ino));
  EXPECT_FALSE(holds_open(getpid(), other.st_dev, other.st_ino + 1000000));
  EXPECT_FALSE(holds_open(0, db.st_dev, db.st_ino));
}

}  // namespace
