// fishshop --import killed with SIGKILL at random moments of a large
// import. The client table has a kept id, so the import saves the table and
// the file of kept ids as one unit through the journal, after copying the
// old table to client.old. After each kill, before and after recovery (the
// binary's start, or the storage calls in this process), the two files are
// each old or new; after recovery they are both old or both new, every
// table loads, and nothing but the tables, the file of kept ids and a whole
// client.old is left in the folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/tools/csv.h"
#include "storage/shop/shop_start.h"
#include "storage/text/table_files.h"
#include "tests/binary_session.h"
#include "tests/folder_snapshot.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::max(1, std::atoi(value));
}

const std::string OLD_CLIENT = "3\n1\nC\n2\nD\n3\nE\n";
const std::string OLD_KEPT = "client 5\n";

void write_old_shop() {
  DbFiles db = CONSISTENT_DB;
  db.client = OLD_CLIENT;
  write_db(db);
  write_file("db/kept_ids", OLD_KEPT);
}

// The rows: Russian names with the odd comma and quote, in the
// spreadsheet's dialect.
std::string rows_csv(int rows) {
  const char* surnames[] = {"Иванов", "Петрова", "Сидоров, мл.", "Орлова \"Ника\"", "Ёлкин"};
  std::string csv = "\xEF\xBB\xBF" "fio\r\n";
  for (int i = 0; i < rows; ++i)
    csv += csv_field(std::string(surnames[i % 5]) + " " + std::to_string(i), CsvDialect::SEMICOLON) +
           "\r\n";
  return csv;
}

struct Outcome {
  std::string client, kept, history;
};

// Every run's lines carry the same time, so that the history of one
// import is the same bytes as another's.
const std::vector<std::string> FIXED_CLOCK = {"FISHSHOP_CLOCK=2027-01-03T10:15:00+03:00"};

Outcome on_disk_now() { return {file("db/client"), file("db/kept_ids"), file("db/history")}; }

// How long whole imports take, over three of them (the last one's files are
// the new state).
Clock::duration measure_import(Outcome& after) {
  std::vector<Clock::duration> times;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all("db");
    write_old_shop();
    auto start = Clock::now();
    RunResult r = run_binary_with({"--import", "client", "rows.csv"}, "", 120000, FIXED_CLOCK);
    times.push_back(Clock::now() - start);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  after = on_disk_now();
  std::sort(times.begin(), times.end());
  return times[1];
}

TEST(CrashSafety, KillsAtRandomMomentsOfALargeImportLeaveTheTableAllOldOrAllNew) {
  TempFolder tmp;
  const int rows = env_int("FISHSHOP_CRASH_IMPORT_ROWS", UNDER_ASAN ? 20000 : 200000);
  const int kills = std::max(1, env_int("FISHSHOP_CRASH_KILLS", 200) / 2);
  const unsigned seed = static_cast<unsigned>(env_int("FISHSHOP_CRASH_SEED", 20261224));
  write_file("rows.csv", rows_csv(rows));
  Outcome fresh;
  const Clock::duration took = measure_import(fresh);
  ASSERT_NE(fresh.client, OLD_CLIENT);
  ASSERT_EQ(std::count(fresh.history.begin(), fresh.history.end(), '\n'), rows + 1);
  ASSERT_EQ(fresh.kept, "");  // the rows are above the kept id: it keeps nothing now
  std::printf("[ crash    ] %d rows, seed %u; an import takes %.1f ms\n", rows, seed,
              std::chrono::duration<double, std::milli>(took).count());

  std::mt19937 rng(seed);
  int old_outcomes = 0, new_outcomes = 0, with_journal = 0, with_temporary = 0;
  const std::set<std::string> allowed = {"aquarium", "feed",     "fish",       "speciment",
                                         "client",   "order",    "kept_ids",   "client.old",
                                         "history"};
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    fs::remove_all("db");
    write_old_shop();
    // Every other kill over the whole run, the others over its last half,
    // where the files are written; both a little past its end, so that
    // some kills land after its last step.
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(took);
    const int64_t from = round % 2 == 0 ? 0 : whole.count() / 2;
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(from, whole.count() * 5 / 4)(rng));
    {
      SessionOptions options;
      options.args = {"--import", "client", "rows.csv"};
      options.env.push_back(FIXED_CLOCK[0]);
      const auto start = Clock::now();
      BinarySession session(options);
      ASSERT_TRUE(session.started());
      std::this_thread::sleep_until(start + delay);
      session.kill_now();
    }
    for (const std::string& name : folder_names()) {
      with_journal += name == "journal";
      with_temporary += name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
    }
    Outcome before = on_disk_now();
    EXPECT_TRUE(before.client == OLD_CLIENT || before.client == fresh.client)
        << "db/client is neither old nor new before recovery (" << before.client.size() << " bytes)";
    EXPECT_TRUE(before.kept == OLD_KEPT || before.kept == fresh.kept) << before.kept;

    if (round / 2 % 2 == 0) {
      RunResult r = run_binary("0");
      ASSERT_EQ(r.status, 0) << r.err;
    } else {
      std::string error;
      std::vector<std::string> notices;
      ASSERT_TRUE(recover_shop_folder("db", notices, error)) << error;
    }
    std::string error;
    ShopTables loaded;
    ASSERT_TRUE(load_all_tables("db", loaded, error)) << error;
    Outcome after = on_disk_now();
    // The import's lines land with its table, all of them, or none.
    const bool all_old =
        after.client == OLD_CLIENT && after.kept == OLD_KEPT && after.history == "<missing>";
    const bool all_new =
        after.client == fresh.client && after.kept == fresh.kept && after.history == fresh.history;
    ASSERT_TRUE(all_old || all_new) << "after recovery the client table is "
                                    << (after.client == OLD_CLIENT ? "old" : "new")
                                    << " and the file of kept ids is not";
    (all_new ? new_outcomes : old_outcomes)++;
    for (const std::string& name : folder_names())
      EXPECT_TRUE(allowed.count(name) == 1) << "db/" << name << " is left after recovery";
    if (fs::exists("db/client.old")) {
      EXPECT_EQ(file("db/client.old"), OLD_CLIENT);
    }
  }
  std::printf(
      "[ crash    ] %d kills: %d left the old table, %d the new one; %d hit with a journal "
      "present, %d with temporary files\n",
      kills, old_outcomes, new_outcomes, with_journal, with_temporary);
  EXPECT_EQ(old_outcomes + new_outcomes, kills);
}

}  // namespace
