// Who holds the shop's folder: the process named in the kernel's list of
// locks, found while a real copy of the program runs on the folder.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <string>

#include "storage/lock_holder.h"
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

}  // namespace
