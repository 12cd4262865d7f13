// The shop's history as the real binary writes it through pipes: a line for
// every stored change, at the time FISHSHOP_CLOCK gives, and none for a
// change refused; a history that cannot take its line refuses the change
// whole; a torn last line is cut back by the next start.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/small_mount.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> at(const std::string& when) {
  return {"LC_ALL=C.UTF-8", "FISHSHOP_CLOCK=" + when};
}

std::string user_name() {
  const struct passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

// One line of the history, made through a pipe by this user.
std::string line(const std::string& when, const std::string& what, const std::string& table,
                 int id, const std::vector<std::string>& details) {
  std::string text = when + "\t" + what + "\t" + table + "\t" + std::to_string(id) + "\tpipe\t" +
                     user_name();
  for (const std::string& d : details) text += "\t" + d;
  return text + "\n";
}

const std::string HEADER = "fishshop history 1\n";

void write_feeds_only() { write_db("", "2\n1\nBloodworm\n2\nDaphnia\n", "", "", "", ""); }

TEST(HistoryDay, ADayThroughPipesLeavesOneLineForEachChangeAtItsTime) {
  TempFolder tmp;
  write_feeds_only();
  const std::string nine = "2027-01-03T09:00:00+03:00";
  // An aquarium, a species, a fish, a client; an order that takes the fish,
  // one that waits; a refused entry (no fish 9) leaves no line.
  RunResult r = run_binary("21Reef\n23Guppy\n1\n2\n241\n1\n10\n3\n25Ivanov\n261\n1\n261\n1\n269\n0",
                           20000, at(nine));
  EXPECT_EQ(r.status, 0) << r.err;
  // A second fish, and the waiting order served with it later by --fill.
  const std::string ten = "2027-01-03T10:00:00+03:00";
  r = run_binary("241\n1\n12\n4\n0", 20000, at(ten));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string eleven = "2027-01-03T11:00:00+03:00";
  r = run_binary_with({"--fill", "2"}, "", 20000, at(eleven));
  EXPECT_EQ(r.status, 0) << r.err;
  // An order that waits, taken back.
  const std::string noon = "2027-01-03T12:00:00+03:00";
  r = run_binary("261\n1\n0", 20000, at(noon));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string half_past = "2027-01-03T12:30:00+05:30";
  r = run_binary_with({"--cancel", "3"}, "", 20000, at(half_past));
  EXPECT_EQ(r.status, 0) << r.err;
  // An edit that corrects a client and adds one, another that removes a feed.
  const std::string one = "2027-01-03T13:00:00+03:00";
  std::vector<std::string> env = at(one);
  env.push_back("VISUAL=sed -i -e 's/Ivanov/Petrov/' -e '$a 0\tSidorov'");
  r = run_binary_with({"--edit", "client"}, "", 20000, env);
  EXPECT_EQ(r.status, 0) << r.err;
  env = at(one);
  env.push_back("VISUAL=sed -i '/Daphnia/d'");
  r = run_binary_with({"--edit", "feed"}, "", 20000, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // An import of two clients: two lines in one append.
  const std::string two = "2027-01-03T14:00:00-01:00";
  write_file("rows.csv", "id,fio\n,Kuznetsov\n,Tab\\tName\n");
  r = run_binary_with({"--import", "client", "rows.csv"}, "", 20000, at(two));
  EXPECT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(file("db/history"),
            HEADER +
            line(nine, "entered", "aquarium", 1, {"Reef", "0"}) +
            line(nine, "entered", "fish", 1, {"Guppy", "1", "2"}) +
            line(nine, "entered", "speciment", 1, {"1", "1", "10", "3", "0"}) +
            line(nine, "entered", "client", 1, {"Ivanov"}) +
            line(nine, "ordered-served", "order", 1, {"1", "1", "1"}) +
            line(nine, "ordered-waiting", "order", 2, {"1", "1", "0"}) +
            line(ten, "entered", "speciment", 2, {"1", "1", "12", "4", "0"}) +
            line(eleven, "served", "order", 2, {"1", "1", "2"}) +
            line(noon, "ordered-waiting", "order", 3, {"1", "1", "0"}) +
            line(half_past, "cancelled", "order", 3, {"1", "1", "0"}) +
            line(one, "corrected", "client", 1, {"fio", "Ivanov", "Petrov"}) +
            line(one, "entered", "client", 2, {"Sidorov"}) +
            line(one, "removed", "feed", 2, {"Daphnia"}) +
            line(two, "imported", "client", 3, {"Kuznetsov"}) +
            line(two, "imported", "client", 4, {"Tab\\\\tName"}));
}

TEST(HistoryDay, AClockThatIsNoTimeIsRefusedBeforeTheShopIsOpened) {
  for (const char* clock : {"bad", "2027-01-03 10:15:00+03:00", "2027-02-30T10:15:00+03:00",
                            "2027-01-03T10:15:00"}) {
    SCOPED_TRACE(clock);
    TempFolder tmp;
    RunResult r = run_binary("25Ivanov\n0", 20000, at(clock));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fishshop: переменная FISHSHOP_CLOCK должна содержать время вида "
                     "2027-01-03T10:15:00+03:00, а в ней \"" + std::string(clock) + "\"\n");
    EXPECT_FALSE(fs::exists("db")) << "the shop was opened";
  }
  // Empty, it is the system's clock.
  TempFolder tmp;
  RunResult r = run_binary("25Ivanov\n0", 20000, at(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(history_of(), std::vector<std::string>{"entered client 1"});
}

// A history that cannot take the entry's line: the entry is not stored, the
// operator is told why, nothing of the shop changes, and the menus go on.
TEST(HistoryRefusal, AHistoryThatCannotBeWrittenRefusesTheEntryAndLosesNothing) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  };
  const std::string kept = HEADER + line("2027-01-01T09:00:00+03:00", "entered", "feed", 1, {"Bloodworm"});
  const Case cases[] = {
      {"a folder in its place", [] { fs::create_directories("db/history/inside"); },
       "Не удалось записать файл db/history: на месте файла находится папка"},
      {"a file no one may write",
       [&kept] {
         write_file("db/history", kept);
         ::chmod("db/history", 0444);
       },
       "Не удалось записать файл db/history: файл только для чтения"},
      {"a link", [] { fs::create_symlink("elsewhere", "db/history"); }, "db/history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    write_feeds_only();
    c.spoil();
    const auto before = on_disk();
    const std::string history_before = file("db/history");
    RunResult r = run_binary("25Ivanov\n11\n0", 20000, at("2027-01-03T09:00:00+03:00"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Не удалось записать файл db/client!!!\nЗапись не добавлена."),
              std::string::npos) << r.out;
    // The menus went on: the listing after it was shown.
    EXPECT_NE(r.out.find("=== Таблица Аквариум ==="), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(on_disk(), before);
    EXPECT_EQ(file("db/history"), history_before);
    EXPECT_EQ(file("db/client.new"), "<missing>");
    EXPECT_EQ(file("db/history.new"), "<missing>");
    EXPECT_EQ(file("db/journal"), "<missing>");
  }
}

// A disk with no room for the history's block: refused as any file of the
// unit is, before its commit point.
TEST(HistoryRefusal, AFullDiskRefusesTheEntryAndLosesNothing) {
  TempFolder tmp;
  SmallMount disk("db", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  write_feeds_only();
  RunResult first = run_binary("25Ivanov\n0", 20000, at("2027-01-03T09:00:00+03:00"));
  ASSERT_EQ(first.status, 0) << first.err;
  // Fill what is left, a byte at a time at the end, so that not a block is free.
  {
    FILE* filler = std::fopen("db/filler", "w");
    ASSERT_NE(filler, nullptr);
    std::vector<char> piece(4096, 'x');
    while (std::fwrite(piece.data(), 1, piece.size(), filler) == piece.size()) {
    }
    std::fclose(filler);
  }
  const auto before = on_disk();
  const std::string history_before = file("db/history");
  RunResult r = run_binary("25Petrov\n0", 20000, at("2027-01-03T10:00:00+03:00"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Запись не добавлена."), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("на диске нет места"), std::string::npos) << r.err;
  EXPECT_EQ(on_disk(), before);
  EXPECT_EQ(file("db/history"), history_before);
  EXPECT_EQ(history_of(), std::vector<std::string>{"entered client 1"});
  fs::remove("db/filler");
  // With room again, the next entry's line follows the first.
  r = run_binary("25Petrov\n0", 20000, at("2027-01-03T10:00:00+03:00"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(history_of(), (std::vector<std::string>{"entered client 1", "entered client 2"}));
}

// A power cut during an append leaves a line cut short with no journal to
// say so once the journal's removal lasted and the data did not: the next
// start cuts it back to its last whole line and says so on its errors; the
// next change's line then follows the whole ones. In a folder that cannot
// be written it is left as it is, and said.
TEST(HistoryTail, ATornLastLineIsCutBackByTheNextStart) {
  const std::string whole = HEADER + line("2027-01-01T09:00:00+03:00", "entered", "feed", 1, {"Bloodworm"});
  struct Case {
    const char* what;
    std::string history;
    std::string cut_to;
  };
  const Case cases[] = {
      {"a line cut mid-field", whole + "2027-01-02T09:00:00+03:00\tentered\tfe", whole},
      {"a line cut before its line feed", whole + line("2027-01-02", "entered", "feed", 2, {"D"}).substr(0, 30), whole},
      {"the header itself cut short", "fishshop hist", ""},
      // Longer than the piece the start reads backwards at a time.
      {"a long torn line", whole + std::string(10000, 'x'), whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    write_feeds_only();
    write_file("db/history", c.history);
    RunResult r = run_binary("0", 20000, at("2027-01-03T09:00:00+03:00"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Последняя строка истории db/history оборвана (запись была прервана): она "
                     "убрана, история кончается последней целой строкой\n");
    EXPECT_EQ(file("db/history"), c.cut_to);
    r = run_binary("25Ivanov\n0", 20000, at("2027-01-03T09:00:00+03:00"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file("db/history"), (c.cut_to.empty() ? HEADER : c.cut_to) +
                                      line("2027-01-03T09:00:00+03:00", "entered", "client", 1,
                                           {"Ivanov"}));
  }
  // Whole, it is not touched.
  TempFolder tmp;
  write_feeds_only();
  write_file("db/history", whole);
  RunResult r = run_binary("0", 20000, at("2027-01-03T09:00:00+03:00"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file("db/history"), whole);
}

TEST(HistoryTail, ATornLineInAFolderThatCannotBeWrittenIsLeftAndSaid) {
  if (::geteuid() == 0) {
    // Root writes any folder whatever its mode: a read-only mount stands in.
    TempFolder tmp;
    SmallMount disk("db", "64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    write_feeds_only();
    write_file("db/history", HEADER + "2027-01-02T09:00:00+03:00\tent");
    ASSERT_TRUE(disk.make_read_only());
    RunResult r = run_binary("0", 20000, at("2027-01-03T09:00:00+03:00"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Последняя строка истории db/history оборвана, а в папку нельзя "
                         "записывать: файл оставлен как есть\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(file("db/history"), HEADER + "2027-01-02T09:00:00+03:00\tent");
    return;
  }
  TempFolder tmp;
  write_feeds_only();
  write_file("db/history", HEADER + "2027-01-02T09:00:00+03:00\tent");
  ::chmod("db", 0555);
  RunResult r = run_binary("0", 20000, at("2027-01-03T09:00:00+03:00"));
  ::chmod("db", 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Последняя строка истории db/history оборвана, а в папку нельзя "
                       "записывать: файл оставлен как есть\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(file("db/history"), HEADER + "2027-01-02T09:00:00+03:00\tent");
}

}  // namespace
