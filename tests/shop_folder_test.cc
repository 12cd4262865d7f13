// The real binary on shop folders that are not what a shop leaves: read-only,
// a FIFO or a device where a table file should be, a foreign journal, linked
// or private table files, a link planted at a temporary name, and copies
// started together on a fresh folder; the folder's own mode, a user outside
// its group, and shops that would be made in the system's folders.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/disk/file_io.h"
#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/disk/save_journal.h"
#include "tests/binary_session.h"
#include "tests/folder_snapshot.h"
#include "tests/small_mount.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string AQUARIUM_FILE = "1\n1\n" + cp("Риф") + "\n0\n";

std::string journal_line(const std::string& name, const std::string& content) {
  Checksum sum;
  sum.add(content.data(), content.size());
  return name + " " + std::to_string(content.size()) + " " + std::to_string(sum.value()) + "\n";
}

// Runs the binary in `folder` (relative to the current one).
RunResult run_in(const std::string& folder, const std::string& input, int timeout_ms = 20000) {
  fs::path back = fs::current_path();
  fs::current_path(folder);
  RunResult r = run_binary(input, timeout_ms);
  fs::current_path(back);
  return r;
}

TEST(ShopFolder, ReadOnlyFolderOpensForViewingAndEntriesAreNotSaved) {
  const std::string order_missing = "В папку db нельзя записывать: таблицы можно просматривать, но "
                                    "новые записи не будут сохранены\nФайл db/order не найден: "
                                    "таблица пуста, а файл не создан, потому что в папку нельзя "
                                    "записывать\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;  // besides five tables (order missing)
    int status;
    std::string err;  // whole, or the start of it
  };
  const std::string new_feed = "2\n1\n" + cp("Мотыль") + "\n2\n" + cp("Дафния") + "\n";
  const Case cases[] = {
      {"a plain shop", {}, 0, order_missing},
      {"leftover temporary files", {{"feed.new", "2\n"}, {"journal.new", "x"}}, 0, order_missing},
      {"a journal that matches its temporary file",
       {{"feed.new", new_feed}, {"journal", "fishshop journal 2\n" + journal_line("feed", new_feed)}},
       1,
       "Файл db/journal говорит о незавершённом сохранении, а в папку нельзя "
       "записывать: откройте папку там, где в неё можно записывать, чтобы сохранение "
       "завершилось\n"},
      {"a journal that does not match",
       {{"feed.new", new_feed}, {"journal", "fishshop journal 2\nfeed 3 1\n"}},
       0,
       "В папку db нельзя записывать: таблицы можно просматривать, но новые записи не будут "
       "сохранены\nФайл db/journal не совпадает с временными файлами сохранения и не учтён: "
       "таблицы показаны как есть\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    SmallMount mount("shop", "4m");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    fs::create_directory("shop/db");
    for (const std::string& base : TABLE_FILES)
      if (base != "order") write_file("shop/db/" + base, base == "feed" ? FEED_FILE : "0\n");
    for (const auto& [name, text] : c.extra) write_file("shop/db/" + name, text);
    ASSERT_TRUE(mount.make_read_only()) << std::strerror(errno);
    const auto before = folder_files("shop/db");

    RunResult r = run_in("shop", "12" "22" + std::string("Дафния") + "\n12" "0");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
      // The save stops at its first step that writes, whichever that is.
      EXPECT_NE(r.err.find(": файловая система доступна только для чтения\n", c.err.size()),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.out.find("1\tМотыль\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Не удалось записать файл db/feed!!!"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(folder_files("shop/db"), before);
  }
}

// A FIFO, device, socket or folder where a file is read stops the start at
// once with a message; nothing blocks and nothing is read from a device.
TEST(ShopFolder, OnlyRegularFilesAreRead) {
  struct Case {
    const char* name;
    const char* path;
    int (*make)(const char* path);
    std::string err;
  };
  const Case cases[] = {
      {"FIFO as a table", "db/feed", [](const char* p) { return ::mkfifo(p, 0644); },
       "Не удалось прочитать файл db/feed: на месте файла находится канал\n"},
      {"FIFO as the journal", "db/journal", [](const char* p) { return ::mkfifo(p, 0644); },
       "Не удалось прочитать файл db/journal: на месте файла находится канал\n"},
      {"link to /dev/zero", "db/feed", [](const char* p) { return ::symlink("/dev/zero", p); },
       "Не удалось прочитать файл db/feed: на месте файла находится устройство\n"},
      {"folder as the journal", "db/journal", [](const char* p) { return ::mkdir(p, 0755); },
       "Не удалось прочитать файл db/journal: на месте файла находится папка\n"},
      {"socket as a table", "db/client",
       [](const char* p) {
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, p, sizeof addr.sun_path - 1);
         int rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
         ::close(s);
         return rc;
       },
       "Не удалось открыть файл db/client: на месте файла находится сокет или устройство без "
       "драйвера\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    write_db("", FEED_FILE, "", "", "", "");
    fs::remove(c.path);
    ASSERT_EQ(c.make(c.path), 0) << std::strerror(errno);
    RunResult r = run_binary("0", 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// A journal is finished only when every file it names is what it says;
// otherwise it goes, with its temporary files, and every table stays.
TEST(ShopFolder, JournalWhoseFilesDoNotMatchIsDroppedAndTheTablesKept) {
  const std::string new_aquarium = "2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Карантин") + "\n0\n";
  const std::string cut = new_aquarium.substr(0, new_aquarium.size() - 4);
  const std::string new_client = "1\n1\n" + cp("Петров") + "\n";
  const std::string header = "fishshop journal 2\n";
  struct Case {
    const char* name;
    std::string aquarium_new;
    std::string journal;
    bool finished;
  };
  const Case cases[] = {
      // Names alone, with no sizes and checksums: no program of ours wrote that.
      {"names alone", new_aquarium, "aquarium\n", false},
      {"size differs", cut, header + "aquarium " + std::to_string(new_aquarium.size()) + " 1\n",
       false},
      {"checksum differs", new_aquarium,
       header + "aquarium " + std::to_string(new_aquarium.size()) + " 12345\n", false},
      {"one of two files damaged", cut,
       header + journal_line("aquarium", new_aquarium) + journal_line("client", new_client),
       false},
      {"both files match", new_aquarium,
       header + journal_line("aquarium", new_aquarium) + journal_line("client", new_client),
       true},
      {"not a journal at all", new_aquarium, header + "aquarium twelve\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    write_db(AQUARIUM_FILE, FEED_FILE, "", "", "", "");
    write_file("db/aquarium.new", c.aquarium_new);
    if (c.journal.find("client") != std::string::npos) write_file("db/client.new", new_client);
    write_file("db/journal", c.journal);
    RunResult r = run_binary("0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.finished ? ""
                                : "Файл db/journal не совпадает с временными файлами сохранения: "
                                  "незавершённое сохранение отменено, таблицы оставлены как были\n");
    std::map<std::string, std::string> expected;
    for (const std::string& base : TABLE_FILES) expected[base] = "0\n";
    expected["feed"] = FEED_FILE;
    expected["aquarium"] = c.finished ? new_aquarium : AQUARIUM_FILE;
    if (c.finished && c.journal.find("client") != std::string::npos) expected["client"] = new_client;
    EXPECT_EQ(folder_files(), expected);
  }
}

// A save replaces the content, not the kind of file: permissions and owner
// stay, and a linked table file is saved where the link points.
TEST(ShopFolder, SaveKeepsPermissionsOwnerAndLinks) {
  TempFolder tmp;
  write_db("", FEED_FILE, "", "", "0\n", "");
  fs::create_directory("elsewhere");
  write_file("elsewhere/aquarium", AQUARIUM_FILE);
  fs::remove("db/aquarium");
  fs::create_symlink("../elsewhere/aquarium", "db/aquarium");
  ASSERT_EQ(::chmod("db/client", 0600), 0);
  ASSERT_EQ(::chmod("db/feed", 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("db/client", 1234, 4321), 0);
  }

  RunResult r = run_binary("25" + std::string("Петров") + "\n21" + "Карантин\n22" + "Дафния\n0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(::stat("db/client", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  ASSERT_EQ(::stat("db/feed", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(file("db/client"), "1\n1\n" + cp("Петров") + "\n");
  EXPECT_TRUE(fs::is_symlink("db/aquarium"));
  EXPECT_EQ(fs::read_symlink("db/aquarium"), "../elsewhere/aquarium");
  EXPECT_EQ(file("elsewhere/aquarium"), "2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Карантин") + "\n0\n");
  EXPECT_EQ(folder_files("elsewhere").size(), 1u) << "a temporary file left beside the target";
  EXPECT_EQ(folder_files().size(), 7u) << "a temporary file left in db/";
  // The history, made by this entry, is as private as the table it came with.
  ASSERT_EQ(::stat("db/history", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
}

// A link planted at a temporary file's name while the program runs is
// removed, not written through.
TEST(ShopFolder, LinkPlantedAtATemporaryNameIsNotWrittenThrough) {
  TempFolder tmp;
  write_db(AQUARIUM_FILE, FEED_FILE, "", "", "", "");
  write_file("outside", "mine\n");
  BinarySession session;
  ASSERT_TRUE(session.wait_for(menu_prompt(), 0)) << session.err();
  fs::create_symlink("../outside", "db/aquarium.new");
  session.send("21" + std::string("Карантин") + "\n0");
  EXPECT_EQ(session.finish(), 0) << session.err();
  EXPECT_EQ(session.err(), "");
  EXPECT_EQ(file("outside"), "mine\n");
  EXPECT_FALSE(fs::is_symlink("db/aquarium"));
  EXPECT_EQ(file("db/aquarium"), "2\n1\n" + cp("Риф") + "\n0\n2\n" + cp("Карантин") + "\n0\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status("db/aquarium.new")));
}

// Two copies started at once on a folder that does not exist yet: both run
// the menus; the folder and each of its six empty tables are made once, by
// one of them, and neither sees a failure.
TEST(ShopFolder, CopiesStartedTogetherOnAFreshFolderBothRunAndEachFileIsMadeOnce) {
  constexpr int ROUNDS = 25;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    TempFolder tmp;
    BinarySession first;
    BinarySession second;
    std::string said;
    for (BinarySession* s : {&first, &second}) {
      EXPECT_TRUE(s->wait_for(menu_prompt(), 0)) << s->err();
      s->send("0");
      EXPECT_EQ(s->finish(), 0);
      EXPECT_EQ(s->err().find("Не удалось"), std::string::npos) << s->err();
      said += s->err();
    }
    EXPECT_EQ(count_of(said, "Создана папка db\n"), 1) << said;
    for (const std::string& base : TABLE_FILES) {
      EXPECT_EQ(count_of(said, "Файл db/" + base + " не найден, создана пустая таблица\n"), 1)
          << said;
      EXPECT_EQ(file("db/" + base), "0\n");
    }
    if (HasFailure()) break;
  }
}

TEST(ShopFolder, DanglingLinkAsTheFolderHasAMessageOfItsOwn) {
  TempFolder tmp;
  fs::create_directory_symlink("nowhere", "db");
  RunResult r = run_binary("0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Папка db является символической ссылкой на папку, которой нет: создайте эту папку "
            "или уберите ссылку\n");
  EXPECT_FALSE(fs::exists("nowhere"));
}

// What `script` gives when sh runs it in the current folder: its standard
// output and error together, and its status.
RunResult run_script(const std::string& script) {
  write_file("script.sh", script);
  RunResult r;
  const int status = std::system("sh script.sh </dev/null >script.out 2>&1");
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  r.out = file("script.out");
  return r;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

const std::string OPEN_TO_OTHERS =
    "могут открыть все пользователи компьютера, и любой из них может занять её так, что "
    "программа не запустится";

// Sets the umask for the life of the guard.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

TEST(ShopFolder, ANewFolderOpensOnlyToItsOwnerAndGroupLessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t folder;
  };
  const Case cases[] = {{022, 0750}, {002, 0770}, {077, 0700}, {0, 0770}, {027, 0750}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    RunResult r;
    {
      Umask mask(c.umask);
      r = run_binary("0");
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of("db"), c.folder);
    // Made as it is, the folder never calls for the warning.
    EXPECT_EQ(r.err.find(OPEN_TO_OTHERS), std::string::npos) << r.err;
  }
}

// An existing folder keeps its mode; one that others may open, and reach
// through the folders above it, is said once on standard error however much
// the session does, and standard output is what it is on a closed folder.
TEST(ShopFolder, AFolderOthersCanOpenIsSaidOnceOnStandardErrorAndKeepsItsMode) {
  struct Case {
    mode_t mode;
    bool inside_private;  // in a folder of 0700, which others cannot pass
    bool warned;
  };
  const Case cases[] = {
      {0755, false, true}, {0751, false, true},  {0754, false, true},
      {0750, false, false}, {0770, false, false}, {0755, true, false},
  };
  const std::string input = "11" "12" "13" "4" "0";
  std::string closed_out;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.inside_private ? " inside 0700" : ""));
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string shop = c.inside_private ? "private/db" : "db";
    fs::create_directories(shop);
    write_db("", FEED_FILE, FISH_FILE, "", "", "");
    if (c.inside_private) {
      for (const std::string& name : TABLE_FILES) fs::rename("db/" + name, shop + "/" + name);
      ASSERT_EQ(::chmod("private", 0700), 0);
    }
    ASSERT_EQ(::chmod(shop.c_str(), c.mode), 0);
    RunResult r = run_binary_with({"--db", shop}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "Папку " + shop + " " + OPEN_TO_OTHERS +
                                ": закройте её для чужих командой chmod o-rwx " + shop + "\n";
    EXPECT_EQ(r.err, c.warned ? warning : "");
    EXPECT_EQ(mode_of(shop), c.mode);
    if (closed_out.empty()) closed_out = r.out;
    EXPECT_EQ(r.out, closed_out);
  }
}

// A user who is neither the shop's owner nor in its group cannot open a
// folder the program made, and so cannot take its lock: his copy is
// refused, flock(1) cannot open it, and the owner's next start runs. The
// same folder opened to others (an older program's 0755) he could lock.
TEST(ShopFolder, AUserOutsideTheShopsGroupCannotOpenTheFolderOrTakeItsLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs a second user through setpriv, which needs root";
  if (std::system("setpriv --version >/dev/null 2>&1 && flock --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setpriv or flock(1) is missing";
  TempFolder tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  {
    Umask mask(022);
    ASSERT_EQ(run_binary("0").status, 0);
  }
  const std::string stranger = "setpriv --reuid=54321 --regid=54321 --clear-groups ";
  RunResult copy =
      run_script(stranger + "env LC_ALL=C.UTF-8 " + binary_for_any_user() + " </dev/null");
  EXPECT_EQ(copy.status, 1);
  EXPECT_EQ(copy.out, "Не удалось открыть папку db: нет прав доступа\n");
  RunResult lock = run_script(stranger + "flock -n db true");
  EXPECT_NE(lock.status, 0) << "a stranger took the shop's lock";
  EXPECT_NE(lock.out.find("Permission denied"), std::string::npos) << lock.out;
  EXPECT_EQ(run_binary("0").status, 0);

  ASSERT_EQ(::chmod("db", 0755), 0);
  RunResult opened = run_script(stranger + "flock -n db true");
  EXPECT_EQ(opened.status, 0) << "the second user is not refused even by an open folder: "
                              << opened.out;
}

TEST(ShopFolder, SystemFoldersAreKnownWithThePathResolvedThroughItsLinks) {
  TempFolder tmp;
  fs::create_directory_symlink("/etc", "x");
  struct Case {
    const char* path;
    bool system;
    const char* resolved;  // when system
  };
  const Case cases[] = {
      {"/", true, "/"},
      {"/var", true, "/var"},
      {"/var/", true, "/var"},
      {"/var/shop", false, ""},
      {"/varnish/shop", false, ""},
      {"/etc", true, "/etc"},
      {"/etc/shop", true, "/etc/shop"},
      {"/usr/local/shop", true, "/usr/local/shop"},
      {"/lib/shop", true, nullptr},  // /usr/lib/shop where /lib is a link
      {"/sbin/shop", true, nullptr},  // a link to /usr/sbin on some systems
      {"/boot/shop", true, "/boot/shop"},
      {"/proc/shop", true, "/proc/shop"},
      {"/sys/shop", true, "/sys/shop"},
      {"/dev/shm/shop", true, "/dev/shm/shop"},
      {"/srv/shop", false, ""},
      {"/home/shop", false, ""},
      {"db", false, ""},
      {"x", true, "/etc"},
      {"x/shop", true, "/etc/shop"},
      {"x/../shop", false, ""},  // x/.. is the parent of /etc
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string resolved;
    EXPECT_EQ(system_place(c.path, resolved), c.system) << resolved;
    if (c.system && c.resolved != nullptr) {
      EXPECT_EQ(resolved, c.resolved);
    }
  }
  // The working folder resolved too: two levels up from /tmp/... is the root.
  std::string up;
  EXPECT_TRUE(system_place(fs::relative("/", fs::current_path()).string(), up));
  EXPECT_EQ(up, "/");
}

std::string system_refusal(const std::string& given, const std::string& resolved) {
  return "Новый магазин в папке " + given + " не создан: " + resolved +
         " - системная папка или папка в системной, магазину там не место (укажите другую "
         "папку)\n";
}

// Tried where a mistake could not write: /proc makes no folder, and the
// root and /etc are tried in a mount namespace of their own, with the root
// read-only and a tmpfs over /etc.
TEST(ShopFolder, ANewShopInASystemFolderIsRefusedAndAnExistingOneOpens) {
  TempFolder tmp;
  fs::create_directory_symlink("/proc", "to-proc");
  struct Case {
    std::string folder;
    std::string resolved;
  };
  const Case cases[] = {{"/proc/fishshop-shop", "/proc/fishshop-shop"},
                        {"to-proc/shop", "/proc/shop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    RunResult r = run_binary_with({"--db", c.folder}, "0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, system_refusal(c.folder, c.resolved));
  }

  fs::create_directory_symlink("/etc", "to-etc");
  write_file("zero", "0\n");
  const std::string here = fs::current_path().string();
  // BIN and HERE stand for the binary and this folder.
  std::string script = R"sh(unshare -m sh -c '
mount -t tmpfs fishshop-test /etc && mount -o remount,bind,ro / || exit 90
export LC_ALL=C.UTF-8
BIN --db / <HERE/zero; echo "status $?"
BIN --db HERE/to-etc/shop <HERE/zero; echo "status $?"
echo "etc: $(ls -A /etc)"
mkdir -m 750 /etc/shop && echo 0 >/etc/shop/client
BIN --db /etc/shop <HERE/zero >/dev/null; echo "status $?"
echo "etc:" $(ls -A /etc/shop)
')sh";
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"BIN", fishshop_binary()},
                                 std::pair<std::string, std::string>{"HERE", here}})
    for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at))
      script.replace(at, from.size(), to);
  RunResult r = run_script(script);
  if (r.status == 90 || r.status == 1) GTEST_SKIP() << "cannot mount in a namespace of its own: " << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, system_refusal("/", "/") + "status 1\n" +
                       system_refusal(here + "/to-etc/shop", "/etc/shop") +
                       "status 1\n"
                       "etc: \n"
                       "Файл /etc/shop/aquarium не найден, создана пустая таблица\n"
                       "Файл /etc/shop/feed не найден, создана пустая таблица\n"
                       "Файл /etc/shop/fish не найден, создана пустая таблица\n"
                       "Файл /etc/shop/speciment не найден, создана пустая таблица\n"
                       "Файл /etc/shop/order не найден, создана пустая таблица\n"
                       "status 0\n"
                       "etc: aquarium client feed fish order speciment\n");
}

}  // namespace
