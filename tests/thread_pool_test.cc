// The pool of threads: every task of a batch runs once, on any number of
// threads, and a task that throws is told of while the others still run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/pool/thread_pool.h"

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

}  // namespace
