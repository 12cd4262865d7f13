// The notices of a specimen's arrival, made in pieces on the pool when
// thousands of orders wait: on 1, 2, 3 and 8 threads, in each console
// encoding, they are exactly the bytes one thread writes, a notice for
// each waiting order whose client exists, in table order, each name shown
// as the listings show it (control bytes as '?', the longest name whole).
// Through a pipe the real binary writes the same bytes, and a full output
// ends it with status 1 and one error line while the threads are at work.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/menus/dialogues.h"
#include "console/messages.h"
#include "console/terminal/console.h"
#include "console/terminal/encoding.h"
#include "storage/pool/thread_pool.h"
#include "storage/rules/shop_rules.h"
#include "storage/russian.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

const unsigned THREADS[] = {1, 2, 3, 8};

// Client names as a file may hold them, code page 866 bytes: empty and
// empty-looking, the longest a field takes, letters of every range of the
// code page (box drawing takes three bytes in UTF-8), control bytes.
std::vector<std::string> irregular_names() {
  return {
      "",
      " ",
      "\t\t",
      std::string(MAX_TEXT, '\x9f'),  // 99 times "Я"
      std::string(MAX_TEXT - 1, 'w') + "\xf1",
      cp("Иванов Иван Иванович"),
      "\xb0\xc4\xdb\xfe\xff",
      "\x1b[2J",
      "a\x01" "b\x7f",
      "Smith",
  };
}

// The name as a notice shows it, worked out here byte by byte: up to the
// zero byte or 99 bytes, a control byte but a tab shown as '?'.
std::string shown(const char* field) {
  std::string s;
  for (size_t i = 0; i < static_cast<size_t>(MAX_TEXT) && field[i] != '\0'; ++i) {
    const auto b = static_cast<unsigned char>(field[i]);
    s += (b < 0x20 && b != '\t') || b == 0x7f ? '?' : field[i];
  }
  return s;
}

constexpr int32_t MANY = 1;   // the species thousands of orders wait for
constexpr int32_t FEW = 2;    // one a handful wait for
constexpr int32_t OTHER = 3;  // one orders wait for besides
constexpr int32_t NONE = 4;   // one nobody waits for
constexpr int32_t CLIENTS = 40;
constexpr int32_t ORDERS = 24000;

// The order of number i: mostly for MANY, some for FEW and OTHER; one
// executed; a few of a client who is not in the table.
Order order_of(int32_t i) {
  const int32_t fish_id = i % 3001 == 0 ? FEW : i % 13 == 0 ? OTHER : MANY;
  const int32_t client_id = i % 17 == 0 ? CLIENTS + 5 : 1 + (i * 7) % CLIENTS;
  return order(i, fish_id, client_id, i == 11 ? 1 : 0);  // specimen 1, sold to its client
}

// The shop's tables: clients with the irregular names (one of them filling
// its whole field, with no zero byte), the orders above.
void fill_tables() {
  clear_all_tables();
  aquariums.add(aquarium(1, "A", FISH_TYPE_NON_PREDATORY));
  feeds.add(feed(1, "F"));
  for (int32_t s : {MANY, FEW, OTHER, NONE}) fishes.add(fish(s, "S", 1, FISH_TYPE_NON_PREDATORY));
  specimens.add(specimen(1, MANY, 1, 5, 5, order_of(11).client_id));
  const std::vector<std::string> names = irregular_names();
  for (int32_t id = 1; id <= CLIENTS; ++id)
    clients.add(client(id, names[static_cast<size_t>(id) % names.size()]));
  std::memset(clients.items[CLIENTS / 2].fio, 'z', NAME_SIZE);
  for (int32_t i = 1; i <= ORDERS; ++i) orders.add(order_of(i));
}

// The notices of an arrival of `fish_id`, in code page 866, from the tables
// as they stand.
std::string expected_notices(int32_t fish_id) {
  const std::string notice = cp866(msg::NOTICE);
  const size_t name_at = notice.find("%1");
  std::string all;
  for (const Order& o : orders.items) {
    if (o.fish_id != fish_id || o.is_exicuted != 0) continue;
    const Client* c = clients.find(o.client_id);
    if (c == nullptr) continue;
    all += notice.substr(0, name_at) + shown(c->fio) + notice.substr(name_at + 2);
  }
  return all;
}

std::string announced(const EntryOutcome& entry, const std::string& codeset) {
  std::string out;
  Console c = string_console("", &out, nullptr, codeset);
  announce_arrival(c, entry);
  flush(c);
  EXPECT_EQ(c.out_failed, 0);
  return out;
}

TEST(Notices, OnAnyThreadsAndInEveryEncodingTheyAreTheBytesOfOneThread) {
  fill_tables();
  struct Arrival {
    const char* what;
    int32_t fish_id;
    size_t pool_from_pieces;  // 0: a pool for a single piece too
  };
  const Arrival arrivals[] = {
      {"thousands waiting", MANY, DEFAULT_POOL_FROM_PIECES},
      {"a handful waiting, on a pool all the same", FEW, 0},
  };
  for (const Arrival& a : arrivals) {
    SCOPED_TRACE(a.what);
    const EntryOutcome entry = enter_specimen(shop, specimen(0, a.fish_id, 1, 10, 10, 0));
    ASSERT_TRUE(entry.applied());
    // Thousands: enough to go on the pool at the program's own threshold
    // (two stretches of 8192 notices).
    if (a.fish_id == MANY) {
      ASSERT_GT(entry.waiting_clients.size(), 2u * 8192);
    }
    const std::string expected = expected_notices(a.fish_id);
    ASSERT_GT(expected.size(), 0u);
    for (const char* codeset : {"UTF-8", "KOI8-R", "CP866"}) {
      Console reference = string_console("", nullptr, nullptr, codeset);
      const std::string in_console = to_console(reference.encoding, expected);
      for (unsigned threads : THREADS) {
        SCOPED_TRACE(std::string(codeset) + " on " + std::to_string(threads) + " threads");
        PoolSettingsOverride over({threads, DEFAULT_SPLIT_BYTES, a.pool_from_pieces});
        const std::string out = announced(entry, codeset);
        ASSERT_EQ(out.size(), in_console.size());
        ASSERT_TRUE(out == in_console);  // tens of thousands of lines: no dump
      }
    }
  }
  // No order waits: not a byte.
  const EntryOutcome quiet = enter_specimen(shop, specimen(0, NONE, 1, 10, 10, 0));
  for (unsigned threads : THREADS) {
    PoolSettingsOverride over({threads, DEFAULT_SPLIT_BYTES, 0});
    EXPECT_EQ(announced(quiet, "UTF-8"), "");
  }
  clear_all_tables();
}

// The shop above as its six files, the way the writer spells them.
DbFiles shop_files() {
  auto count = [](int32_t n) { return std::to_string(n) + "\n"; };
  DbFiles db;
  db.aquarium = "1\n1\nA\n2\n";
  db.feed = "1\n1\nF\n";
  db.fish = "4\n";
  for (int32_t s : {MANY, FEW, OTHER, NONE}) db.fish += count(s) + "S\n1\n2\n";
  db.speciment = "1\n1\n1\n1\n5\n5\n" + count(order_of(11).client_id);
  const std::vector<std::string> names = irregular_names();
  db.client = count(CLIENTS);
  for (int32_t id = 1; id <= CLIENTS; ++id)
    db.client += count(id) + names[static_cast<size_t>(id) % names.size()] + "\n";
  db.order = count(ORDERS);
  for (int32_t i = 1; i <= ORDERS; ++i) {
    const Order o = order_of(i);
    db.order += count(o.id) + count(o.fish_id) + count(o.client_id) + count(o.is_exicuted);
  }
  return db;
}

// A specimen of MANY into aquarium 1, then the end.
const std::string SPECIMEN_OF_MANY = "241\n1\n10\n10\n0";

TEST(Notices, ThroughAPipeTheBinaryWritesThemAlikeOnAnyThreads) {
  TempFolder folder;
  const DbFiles db = shop_files();
  write_db(db);
  load_db();
  const std::string expected = utf8_of_cp866(expected_notices(MANY));
  clear_all_tables();
  std::string first;
  for (unsigned threads : THREADS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    write_db(db);
    RunResult r = run_binary(SPECIMEN_OF_MANY, 20000,
                             {"LC_ALL=C.UTF-8", "FISHSHOP_THREADS=" + std::to_string(threads)});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find(std::string(msg::ASK_LENGTH) + expected + msg::MAIN_MENU);
    EXPECT_NE(at, std::string::npos);
    if (threads == 1) first = r.out;
    EXPECT_TRUE(r.out == first);
  }
}

TEST(Notices, IntoAFullDeviceTheyEndInStatusOneWithOneErrorLine) {
  TempFolder folder;
  write_db(shop_files());
  for (unsigned threads : THREADS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SpawnedBinary p = spawn_binary(
        {"LC_ALL=C.UTF-8", "FISHSHOP_THREADS=" + std::to_string(threads)}, [] {
          const int full = open("/dev/full", O_WRONLY);
          dup2(full, 1);
          close(full);
        });
    ASSERT_GT(p.pid, 0);
    ASSERT_EQ(write(p.in, SPECIMEN_OF_MANY.data(), SPECIMEN_OF_MANY.size()),
              static_cast<ssize_t>(SPECIMEN_OF_MANY.size()));
    close(p.in);
    close(p.out);
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    for (;;) {
      struct pollfd ready {p.err, POLLIN, 0};
      if (poll(&ready, 1, ms_left(deadline)) <= 0) {
        kill(p.pid, SIGKILL);
        ADD_FAILURE() << "the binary did not end";
        break;
      }
      const ssize_t n = read(p.err, buffer, sizeof buffer);
      if (n <= 0) break;
      err.append(buffer, static_cast<size_t>(n));
    }
    close(p.err);
    int status = 0;
    waitpid(p.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // After the warnings of the start (orders of a missing client), one
    // line says the output failed.
    const std::string said = "fishshop: ошибка записи: на диске нет места\n";
    ASSERT_GE(err.size(), said.size());
    EXPECT_EQ(err.substr(err.size() - said.size()), said);
    EXPECT_EQ(err.find("ошибка записи"), err.size() - said.size() + std::strlen("fishshop: "));
    EXPECT_EQ(file("db/speciment").substr(0, 2), "2\n") << "the specimen was stored first";
    write_db(shop_files());
  }
}

}  // namespace
