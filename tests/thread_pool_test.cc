// The pool of threads: every task of a batch runs once, on any number of
// threads, and a task that throws is told of while the others still run.
// The default number of threads, from facts the tests give: the affinity
// mask, the cgroup's quota read from files of the test's own, the cap.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/pool/thread_pool.h"
#include "tests/test_support.h"

namespace {

TEST(ThreadPool, RunsEveryTaskOnceAndTellsOfOneThatThrew) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    std::vector<std::atomic<int>> runs(1000);
    EXPECT_TRUE(pool.run(runs.size(), [&](size_t i) { ++runs[i]; }));
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    // A batch after a failed one starts clean.
    EXPECT_FALSE(pool.run(10, [](size_t i) {
      if (i == 3) throw std::runtime_error("task 3");
    }));
    EXPECT_TRUE(pool.run(0, [](size_t) {}));
    EXPECT_TRUE(pool.run(5, [](size_t) {}));
  }
}

// A caller that goes on while the threads work, as a save writes out what
// they format, gets every task done by the pool's own threads.
TEST(ThreadPool, StartLeavesTheCallerFreeAndWaitEndsTheBatch) {
  ThreadPool pool(3);
  std::vector<std::atomic<unsigned>> ran_on(100);
  pool.start(ran_on.size(), [&](size_t i) { ran_on[i] = ThreadPool::current_thread(); });
  EXPECT_EQ(ThreadPool::current_thread(), 0u);
  EXPECT_TRUE(pool.wait());
  for (size_t i = 0; i < ran_on.size(); ++i) {
    EXPECT_GE(ran_on[i].load(), 1u) << "task " << i << " ran on the caller";
    EXPECT_LE(ran_on[i].load(), 2u) << "task " << i;
  }
}

// The threads of this process, as the system counts them once the count
// settles at `expected`: a thread just joined can stay listed for a moment
// after it has ended, so a count that is still higher is asked again for
// up to two seconds.
size_t threads_now() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += !entry.path().empty();
  return n;
}
size_t live_threads(size_t expected) {
  size_t n = threads_now();
  for (int tries = 0; tries < 2000 && n > expected; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threads_now();
  }
  return n;
}

// Jobs within a share run on the threads the first one started, and the
// share joins them at its end; a job that wants another size, and any job
// outside a share, starts and joins its own.
TEST(PoolShare, JobsInAShareRunOnTheFirstJobsThreadsJoinedAtItsEnd) {
  const size_t before = threads_now();
  std::atomic<int> ran{0};
  {
    PoolShare share;
    ThreadPool* first = nullptr;
    {
      std::optional<ThreadPool> own;
      first = &pool_for_job(own, 4);
      EXPECT_FALSE(own.has_value());
      EXPECT_TRUE(first->run(100, [&](size_t) { ++ran; }));
    }
    EXPECT_EQ(live_threads(before + 3), before + 3) << "the first job's threads wait for the next";
    {
      std::optional<ThreadPool> own;
      EXPECT_EQ(&pool_for_job(own, 4), first);
      EXPECT_FALSE(own.has_value());
      EXPECT_TRUE(first->run(100, [&](size_t) { ++ran; }));
    }
    {
      std::optional<ThreadPool> own;
      ThreadPool& other = pool_for_job(own, 2);
      EXPECT_TRUE(own.has_value());
      EXPECT_EQ(&other, &*own);
      EXPECT_EQ(live_threads(before + 4), before + 4);
    }
    EXPECT_EQ(live_threads(before + 3), before + 3);
  }
  EXPECT_EQ(ran.load(), 200);
  EXPECT_EQ(live_threads(before), before);
  std::optional<ThreadPool> own;
  EXPECT_EQ(&pool_for_job(own, 3), &*own);
  EXPECT_EQ(live_threads(before + 2), before + 2);
  own.reset();
  EXPECT_EQ(live_threads(before), before);
}

// ---- the default number of threads ----

TEST(DefaultThreads, TheProcessorsTheProcessMayUseUpToTheCap) {
  const unsigned CAP = DEFAULT_THREADS_CAP;
  struct Case {
    const char* what;
    CpuFacts facts;
    unsigned expected;
  };
  const Case cases[] = {
      {"affinity 1 on a big machine", {1, 0, 0, 64}, 1},
      {"affinity 2", {2, 0, 0, 64}, 2},
      {"affinity many", {48, 0, 0, 64}, CAP},
      {"affinity at the cap", {CAP, 0, 0, 64}, CAP},
      {"affinity one below the cap", {CAP - 1, 0, 0, 64}, CAP - 1},
      {"no affinity known: the hardware's", {0, 0, 0, 3}, 3},
      {"nothing known", {0, 0, 0, 0}, 1},
      {"a quota of 1 processor", {16, 100000, 100000, 16}, 1},
      {"a quota of 1.5 processors", {16, 150000, 100000, 16}, 2},
      {"a quota of 2 processors", {16, 200000, 100000, 16}, 2},
      {"a quota of half a processor", {16, 50000, 100000, 16}, 1},
      {"a quota of many processors", {16, 3200000, 100000, 64}, CAP},
      {"a quota above the affinity", {2, 800000, 100000, 16}, 2},
      {"a quota of 3 in another period", {16, 30000, 10000, 16}, 3},
      {"a quota without a period", {2, 100000, 0, 16}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(default_threads(c.facts), c.expected);
  }
}

TEST(DefaultThreads, ACpuMaxTextGivesItsProcessorsOrNothing) {
  struct Case {
    const char* text;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"max 100000", std::nullopt},
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},
      {"200000 100000\n", 2},
      {"1600000 100000\n", 16},
      {"1000 100000\n", 1},
      // Garbled: the affinity mask decides.
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"max", std::nullopt},
      {"100000", std::nullopt},
      {"100000  100000", std::nullopt},
      {" 100000 100000", std::nullopt},
      {"-100000 100000", std::nullopt},
      {"100000 -1", std::nullopt},
      {"100000 0", std::nullopt},
      {"0 100000", std::nullopt},
      {"1e5 100000", std::nullopt},
      {"100000 100000 7", std::nullopt},
      {"100000 100000\n\n", std::nullopt},
      {"99999999999999999999999 100000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(processors_of_cpu_max(c.text), c.expected);
  }
  uint64_t quota = 0, period = 0;
  EXPECT_EQ(processors_of_cpu_max("250000 50000\n", &quota, &period), 5u);
  EXPECT_EQ(quota, 250000u);
  EXPECT_EQ(period, 50000u);
}

// The processors this process's affinity mask holds, counted here apart
// from the program's reader.
unsigned affinity_here() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// A cgroup hierarchy in a temporary folder: the list of the process's
// cgroups and the cpu.max files along the path it names.
struct FakeCgroups : TempFolder {
  CpuFactPlaces places{path() + "/cgroup", path() + "/fs"};
  void list(const std::string& text) { write_file("cgroup", text); }
  void cpu_max(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories("fs" + folder);
    write_file("fs" + folder + "/cpu.max", text);
  }
};

TEST(DefaultThreads, TheQuotaIsTheTightestAlongTheCgroupsPath) {
  FakeCgroups g;
  g.list("12:cpu,cpuacct:/elsewhere\n0::/shop/counter\n");
  g.cpu_max("/shop/counter", "max 100000\n");
  g.cpu_max("/shop", "150000 100000\n");
  g.cpu_max("", "400000 100000\n");  // as a container's root shows it
  CpuFacts facts = read_cpu_facts(g.places);
  EXPECT_EQ(facts.quota, 150000u);
  EXPECT_EQ(facts.period, 100000u);
  EXPECT_EQ(facts.affinity, affinity_here());
  EXPECT_EQ(default_threads(facts), 1u + (affinity_here() > 1));

  // A tighter quota below wins over the one above.
  g.cpu_max("/shop/counter", "100000 100000\n");
  facts = read_cpu_facts(g.places);
  EXPECT_EQ(facts.quota, 100000u);
  EXPECT_EQ(default_threads(facts), 1u);
}

TEST(DefaultThreads, UnreadableOrGarbledCgroupFilesLeaveNoQuota) {
  struct Case {
    const char* what;
    const char* list;          // nullptr: no such file
    const char* quota_folder;  // where cpu.max "100000 100000" lies
  };
  const Case cases[] = {
      {"no list of cgroups", nullptr, ""},
      {"an empty list", "", ""},
      {"only cgroup v1 lines", "4:memory:/a\n1:cpu:/\n", ""},
      {"a relative path", "0::a\n", "/a"},
      {"a path out of the namespace", "0::/../a\n", "/a"},
      {"a path ending out of it", "0::/a/..\n", "/a"},
      {"no cpu.max anywhere", "0::/a/b\n", "/c"},
      {"a line without its end", "0::", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCgroups g;
    if (c.list != nullptr) g.list(c.list);
    if (std::string(c.quota_folder) != "") g.cpu_max(c.quota_folder, "100000 100000\n");
    const CpuFacts facts = read_cpu_facts(g.places);
    EXPECT_EQ(facts.quota, 0u);
    EXPECT_EQ(facts.period, 0u);
    EXPECT_EQ(facts.affinity, affinity_here());
  }
  // A cpu.max that is a folder, garbled or a FIFO (read without waiting
  // for a writer) is passed over; the one above still counts.
  for (const char* kind : {"folder", "garbled", "fifo"}) {
    SCOPED_TRACE(kind);
    FakeCgroups g;
    g.list("0::/a/b\n");
    g.cpu_max("/a", "200000 100000\n");
    std::filesystem::create_directories("fs/a/b");
    if (std::string(kind) == "folder") std::filesystem::create_directories("fs/a/b/cpu.max");
    if (std::string(kind) == "garbled") write_file("fs/a/b/cpu.max", "100000 x\n");
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo("fs/a/b/cpu.max", 0600), 0);
    }
    const CpuFacts facts = read_cpu_facts(g.places);
    EXPECT_EQ(facts.quota, 200000u);
  }
}

TEST(DefaultThreads, FishshopThreadsOverridesTheFacts) {
  FakeCgroups g;
  g.list("0::/one\n");
  g.cpu_max("/one", "100000 100000\n");  // one processor, whatever the host has
  struct Case {
    const char* given;
    unsigned expected;
  };
  const Case cases[] = {
      {"3", 3}, {"1", 1}, {"64", 64}, {"08", 8},
      // Not a count of threads: the default, one processor here.
      {nullptr, 1}, {"", 1}, {"0", 1}, {"65", 1}, {"-2", 1}, {" 4", 1}, {"4 ", 1}, {"four", 1},
      {"99999999999999999999", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given == nullptr ? "unset" : std::string("\"") + c.given + "\"");
    EXPECT_EQ(threads_of_process(c.given, g.places), c.expected);
  }
  // No quota: the affinity mask, capped.
  g.cpu_max("/one", "max 100000\n");
  EXPECT_EQ(threads_of_process(nullptr, g.places),
            std::max(1u, std::min(affinity_here(), DEFAULT_THREADS_CAP)));
}

}  // namespace
