// Two users of one shop folder, as on a shop machine where operators share
// it: one (the planter) may write the folder and puts symbolic links at the
// names the program writes or creates, the other runs the program. Each user
// is a numeric id reached through setpriv, so that no account is made; the
// tests need root for that and skip without it.
//
// A link of another user at a table's name, or one that leads nowhere, is
// refused; at a name the program makes anew (a copy aside, the kept ids, the
// journal, the temporary files) the link itself is replaced or removed. In
// no case is the file it points to written, created or given another mode.
// The user's own link, or the folder owner's, to a table kept elsewhere on
// purpose is still followed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/disk/checksum.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t ROOT = 0;
constexpr uid_t ALICE = 61001;    // runs the program
constexpr uid_t MALLORY = 61002;  // may write the shop's folder, and plants links

// A shop with two clients (client 2 holds the highest id, and nothing names
// him): its client table is 0660, as in a shop its operators share.
const std::string CLIENT = "2\n1\nC\n2\nD\n";
const DbFiles SHOP = {"1\n1\nA\n0\n", "1\n1\nF\n", "1\n1\nP\n1\n2\n", "0\n", CLIENT, "0\n"};
const std::string BASHRC = "alias ll='ls -l'\n";

std::string journal_of(const std::string& name, const std::string& content) {
  Checksum sum;
  sum.add(content.data(), content.size());
  return "fishshop journal 2\n" + name + " " + std::to_string(content.size()) + " " +
         std::to_string(sum.value()) + "\n";
}

// The group the shop's operators share, as two counters share a shop.
constexpr gid_t SHOP_GROUP = 61003;
const std::string IN_SHOP_GROUP = " --groups=" + std::to_string(SHOP_GROUP);

// Runs the shell command as `uid` (its group the same number, and the
// shop's group).
int as_user(uid_t uid, const std::string& command) {
  const std::string id = std::to_string(uid);
  const std::string line =
      "setpriv --reuid=" + id + " --regid=" + id + IN_SHOP_GROUP + " sh -c '" + command + "'";
  int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void own(const std::string& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

// The current folder as a folder both users reach: Alice's home `alice`
// with her .bashrc, her folder for temporary files `forms`, the shop `db`
// (owned by `folder_owner`, shared through the shop's group as two
// operators share it, its tables Alice's), and
// `run` for the editor's script and what a run reads and writes.
class SharedFolder {
 public:
  explicit SharedFolder(uid_t folder_owner) {
    EXPECT_EQ(::chmod(tmp_.path().c_str(), 0777), 0);
    fs::create_directory("alice");
    fs::create_directory("forms");
    write_file("alice/bashrc", BASHRC);
    for (const char* p : {"alice", "forms", "alice/bashrc"}) own(p, ALICE);
    EXPECT_EQ(::chmod("forms", 0700), 0);
    write_db(SHOP);
    for (const std::string& t : TABLE_FILES) own("db/" + t, ALICE);
    EXPECT_EQ(::lchown("db", folder_owner, SHOP_GROUP), 0);
    EXPECT_EQ(::chmod("db", 02770), 0);
    EXPECT_EQ(::chmod("db/client", 0660), 0);
    fs::create_directory("run");
  }

  // Runs the program as Alice with `args`, `input` on standard input (or
  // what the shell text `feeder` writes, when given) and `editor` as the
  // body of her editor's script.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& editor = "", const std::string& feeder = "") {
    write_file("run/in", input);
    write_file("run/editor.sh", editor);
    std::string command = (feeder.empty() ? "" : "{ " + feeder + "; } | ") +
                          "timeout -s KILL 20 setpriv --reuid=" + std::to_string(ALICE) +
                          " --regid=" + std::to_string(ALICE) + IN_SHOP_GROUP +
                          " env -i LC_ALL=C.UTF-8 PATH=/usr/bin:/bin"
                          " EDITOR=\"sh run/editor.sh\" TMPDIR=forms";
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(passed)) command += std::string(" ") + passed + "=" + value;
    command += " " + binary_for_any_user();
    for (const std::string& a : args) command += " " + a;
    command += std::string(feeder.empty() ? " <run/in" : "") + " >run/out 2>run/err";
    RunResult r;
    int rc = std::system(command.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = file("run/out");
    r.err = file("run/err");
    return r;
  }

 private:
  TempFolder tmp_;
};

// Why two users cannot be had here, or "".
std::string no_two_users() {
  if (::geteuid() != 0) return "two users need root; not root here";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) return "no setpriv here";
  return "";
}

bool is_link(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string stranger(const std::string& link, const std::string& target) {
  return "Файл " + link + " является символической ссылкой на " + target +
         ", которая принадлежит пользователю " + std::to_string(MALLORY) +
         ", а не вам и не владельцу папки: по ней ничего не читается и не записывается, уберите "
         "ссылку\n";
}

std::string dangling(const std::string& link, const std::string& target) {
  return "Файл " + link + " является символической ссылкой на файл " + target +
         ", которого нет: ничего не создано, создайте этот файл или уберите ссылку\n";
}

enum class Action { ENTRY, EDIT, EDIT_TAKING_LAST_ID, IMPORT, BACKUP, EXPORT, START };

// Once the shop is read and nothing saved yet (the editor has the form, or
// the menus ask for the new aquarium's name), the run says so in
// run/waiting and waits until the planter says that his link is there.
const std::string WAITS =
    ": > run/waiting; "
    "i=0; while [ ! -e run/planted ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
const std::string MENUS_WAIT =
    "printf 21; i=0; while ! grep -qF \"Добавить новую запись\" run/out && [ $i -lt 1000 ]; do "
    "sleep 0.01; i=$((i+1)); done; " + WAITS + "printf \"Q\\n0\"";

// Runs the action as Alice; with `midway`, the run waits once it has read
// the shop (see WAITS).
RunResult perform(SharedFolder& shop, Action what, bool midway) {
  const std::string waits = midway ? WAITS : "";
  switch (what) {
    case Action::ENTRY:
      if (midway) return shop.run({}, "", "", MENUS_WAIT);
      return shop.run({}, "21Q\n0");
    case Action::EDIT:
      return shop.run({"--edit", "client"}, "", waits + "sed -i \"s/^1\tC$/1\tCC/\" \"$1\"");
    case Action::EDIT_TAKING_LAST_ID:
      return shop.run({"--edit", "client"}, "", waits + "sed -i \"/^2\tD$/d\" \"$1\"");
    case Action::IMPORT:
      write_file("run/rows.csv", "fio\nE\n");
      return shop.run({"--import", "client", "run/rows.csv"});
    case Action::BACKUP: return shop.run({"--backup", "copy"});
    case Action::EXPORT: return shop.run({"--export", "client"});
    case Action::START: break;
  }
  return shop.run({}, "0");
}

// What became of the planted link.
enum class Became {
  REFUSED,   // the run refused (status 1) and the link stands as planted
  REPLACED,  // the run's new file took the name: a regular file now
  REMOVED,   // a temporary name of the program's own: nothing there now
};

TEST(StrangerLinks, NoLinkOfAnotherUserIsFollowedWhereTheProgramWritesOrCreates) {
  if (const std::string why = no_two_users(); !why.empty()) GTEST_SKIP() << why;
  const std::string client_new = "1\n1\nX\n";
  struct Case {
    const char* what;
    Action action;
    std::string name;    // where the link is planted, from the current folder
    std::string target;  // what the link says
    Became became;
    std::string err;     // all that the run says on standard error
    std::string content = {};  // of the file now at the name, when REPLACED
    bool midway = false;  // planted once the run has read the shop
  };
  const std::string table_refused_err = stranger("db/client", "../alice/bashrc");
  const Case cases[] = {
      {"an entry, a table", Action::ENTRY, "db/aquarium", "../alice/bashrc", Became::REFUSED,
       stranger("db/aquarium", "../alice/bashrc")},
      {"an entry, a table linked to a missing file", Action::ENTRY, "db/feed", "../alice/profile",
       Became::REFUSED, stranger("db/feed", "../alice/profile")},
      {"an entry, the table, once the menus run", Action::ENTRY, "db/aquarium",
       "../alice/bashrc", Became::REFUSED, stranger("db/aquarium", "../alice/bashrc"), "", true},
      {"an entry, the table's temporary file", Action::ENTRY, "db/aquarium.new", "../alice/bashrc",
       Became::REMOVED, ""},
      {"--edit, the table", Action::EDIT, "db/client", "../alice/bashrc", Became::REFUSED,
       table_refused_err},
      {"--edit, the copy aside", Action::EDIT, "db/client.old", "../alice/bashrc", Became::REPLACED,
       "", CLIENT},
      {"--edit, the copy's temporary file", Action::EDIT, "db/client.old.new", "../alice/bashrc",
       Became::REMOVED, "", "", true},
      {"--edit, the kept ids", Action::EDIT_TAKING_LAST_ID, "db/kept_ids", "../alice/bashrc",
       Became::REFUSED,
       "Файл db/kept_ids является символической ссылкой на ../alice/bashrc, а этот файл "
       "программа ведёт сама и ссылкой не делает: по ней ничего не читается, уберите ссылку\n"},
      {"--edit, the kept ids, once the shop is read", Action::EDIT_TAKING_LAST_ID, "db/kept_ids",
       "../alice/bashrc", Became::REPLACED, "", "client 2\n", true},
      {"--edit, the table, once the shop is read", Action::EDIT, "db/client", "../alice/bashrc",
       Became::REFUSED,
       table_refused_err + "Исправление не сохранено: таблица db/client осталась как была.\n", "",
       true},
      {"--edit, the copy aside, once the shop is read", Action::EDIT, "db/client.old",
       "../alice/bashrc", Became::REPLACED, "", CLIENT, true},
      {"--edit, the kept ids' temporary file", Action::EDIT_TAKING_LAST_ID, "db/kept_ids.new",
       "../alice/bashrc", Became::REMOVED, "", "", true},
      {"--edit, the journal", Action::EDIT_TAKING_LAST_ID, "db/journal", "../alice/bashrc",
       Became::REMOVED, "", "", true},
      {"--edit, the journal's temporary file", Action::EDIT_TAKING_LAST_ID, "db/journal.new",
       "../alice/bashrc", Became::REMOVED, "", "", true},
      {"--import, the table", Action::IMPORT, "db/client", "../alice/bashrc", Became::REFUSED,
       table_refused_err},
      {"--import, another table", Action::IMPORT, "db/fish", "../alice/bashrc", Became::REFUSED,
       stranger("db/fish", "../alice/bashrc")},
      {"--import, the copy aside", Action::IMPORT, "db/client.old", "../alice/bashrc",
       Became::REPLACED, "", CLIENT},
      {"--backup, a table", Action::BACKUP, "db/order", "../alice/bashrc", Became::REFUSED,
       "Копия не сделана: " + stranger("db/order", "../alice/bashrc")},
      {"--backup, the kept ids", Action::BACKUP, "db/kept_ids", "../alice/bashrc", Became::REFUSED,
       "Копия не сделана: Файл db/kept_ids является символической ссылкой на ../alice/bashrc, а "
       "этот файл программа ведёт сама и ссылкой не делает: по ней ничего не читается, уберите "
       "ссылку\n"},
      {"--backup, its work folder", Action::BACKUP, ".copy.fishshop-backup", "alice/unfinished",
       Became::REFUSED,
       "Копия не сделана: папка ./.copy.fishshop-backup является символической ссылкой на "
       "alice/unfinished: копия не сделана, уберите ссылку\n"},
      {"--backup, the copy", Action::BACKUP, "copy", "alice/unfinished", Became::REFUSED,
       "Папка copy не пуста: копия не сделана\n"},
      {"--export, the table", Action::EXPORT, "db/client", "../alice/bashrc", Became::REFUSED,
       table_refused_err},
      {"the start's recovery, a table the journal names", Action::START, "db/client",
       "../alice/bashrc", Became::REFUSED, table_refused_err},
      {"the start's recovery, a temporary file the journal names", Action::START, "db/client.new",
       "../alice/bashrc", Became::REMOVED,
       "Файл db/journal не совпадает с временными файлами сохранения: незавершённое сохранение "
       "отменено, таблицы оставлены как были\n"},
      {"the start's recovery, the journal", Action::START, "db/journal", "../alice/bashrc",
       Became::REMOVED,
       "Файл db/journal не совпадает с временными файлами сохранения: незавершённое сохранение "
       "отменено, таблицы оставлены как были\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedFolder shop(ALICE);
    // Alice's unfinished backup of some other shop: a folder a backup would
    // clear if it took it for its own.
    fs::create_directory("alice/unfinished");
    write_file("alice/unfinished/backup_unfinished", "");
    write_file("alice/unfinished/client", CLIENT);
    for (const char* p : {"alice/unfinished", "alice/unfinished/backup_unfinished",
                          "alice/unfinished/client"})
      own(p, ALICE);
    if (c.action == Action::START && c.name != "db/journal") {
      // A save cut short after its journal: one that names client.new as
      // it stands, so that only the link can make it unsound.
      write_file("db/client.new", client_new);
      write_file("db/journal", journal_of("client", c.name == "db/client.new" ? BASHRC : client_new));
      for (const char* p : {"db/client.new", "db/journal"}) own(p, ALICE);
    }
    const std::string plant = "ln -sfn " + c.target + " " + c.name;
    if (!c.midway) {
      ASSERT_EQ(as_user(MALLORY, plant), 0);
      ASSERT_TRUE(is_link(c.name));
    }
    const std::map<std::string, EntryStamp> home = folder_stamps("alice");
    const std::map<std::string, EntryStamp> unfinished = folder_stamps("alice/unfinished");
    const std::map<std::string, std::string> tables = on_disk();
    if (c.midway) {
      ASSERT_EQ(::chmod("run", 0777), 0);
      ASSERT_EQ(as_user(MALLORY,
                        "(i=0; while [ ! -e run/waiting ] && [ $i -lt 1000 ]; do sleep 0.01; "
                        "i=$((i+1)); done; " + plant + "; : > run/planted) >/dev/null 2>&1 &"),
                0);
    }

    RunResult r = perform(shop, c.action, c.midway);
    if (c.midway) {
      EXPECT_TRUE(fs::exists("run/planted")) << "the link was not planted in time";
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folder_stamps("alice"), home) << "the link's target was written or created";
    EXPECT_EQ(folder_stamps("alice/unfinished"), unfinished);
    EXPECT_EQ(file("alice/bashrc"), BASHRC);
    EXPECT_EQ(mode_of("alice/bashrc"), 0644u);
    switch (c.became) {
      case Became::REFUSED:
        if (c.action == Action::ENTRY && c.midway) {
          // The menus go on after an entry that could not be saved.
          EXPECT_EQ(r.status, 0);
          EXPECT_NE(r.out.find("Не удалось записать файл db/aquarium!!!\nЗапись не добавлена."),
                    std::string::npos);
        } else {
          EXPECT_EQ(r.status, 1);
        }
        EXPECT_TRUE(is_link(c.name));
        EXPECT_EQ(fs::read_symlink(c.name), c.target);
        if (!c.midway) {
          EXPECT_EQ(on_disk(), tables) << "a refused run changed a table";
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status("copy")) && c.name != "copy");
        if (c.action == Action::START) {
          EXPECT_EQ(file("db/journal"), journal_of("client", client_new)) << "the journal is kept";
          EXPECT_EQ(file("db/client.new"), client_new);
        }
        break;
      case Became::REPLACED:
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(is_link(c.name));
        EXPECT_EQ(file(c.name), c.content);
        // A copy aside is as private as its table.
        if (c.name.ends_with(".old")) {
          EXPECT_EQ(mode_of(c.name), 0660u);
        }
        break;
      case Became::REMOVED:
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.name)));
        if (c.action == Action::START) {
          EXPECT_EQ(file("db/client"), CLIENT);
        }
        break;
    }
    if (HasFailure()) break;
  }
}

// A table kept on another disk on purpose, through a link of the user
// himself or of the folder's owner, is still read and saved where it is; a
// link of anyone else is not, whoever owns the folder. A link that leads
// nowhere (the other disk not there) is refused, whoever made it: the start
// does not make a new empty table there.
TEST(StrangerLinks, ALinkOfTheUserOrOfTheFolderOwnerIsFollowed) {
  if (const std::string why = no_two_users(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    uid_t folder_owner;
    uid_t link_owner;
    bool target_there;
    std::string err;  // empty: followed
  };
  const Case cases[] = {
      {"the user's link in his own folder", ALICE, ALICE, true, ""},
      {"the user's link in another's folder", ROOT, ALICE, true, ""},
      {"the folder owner's link", ROOT, ROOT, true, ""},
      {"a third user's link in another's folder", ROOT, MALLORY, true,
       stranger("db/aquarium", "../elsewhere/aquarium")},
      {"the user's link to a missing file", ALICE, ALICE, false,
       dangling("db/aquarium", "../elsewhere/aquarium")},
      {"the folder owner's link to a missing file", ROOT, ROOT, false,
       dangling("db/aquarium", "../elsewhere/aquarium")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedFolder shop(c.folder_owner);
    fs::create_directory("elsewhere");
    own("elsewhere", ALICE);
    if (c.target_there) {
      write_file("elsewhere/aquarium", SHOP.aquarium);
      own("elsewhere/aquarium", ALICE);
    }
    fs::remove("db/aquarium");
    ASSERT_EQ(::symlink("../elsewhere/aquarium", "db/aquarium"), 0);
    own("db/aquarium", c.link_owner);

    RunResult r = shop.run({}, "21Q\n0");
    EXPECT_TRUE(is_link("db/aquarium"));
    EXPECT_EQ(r.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(file("elsewhere/aquarium"), "2\n1\nA\n0\n2\nQ\n0\n");
      EXPECT_EQ(folder_names("elsewhere"), std::set<std::string>{"aquarium"});
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(file("elsewhere/aquarium"), c.target_there ? SHOP.aquarium : "<missing>");
      EXPECT_EQ(folder_names("elsewhere").size(), c.target_there ? 1u : 0u);
    }
  }
}

}  // namespace
