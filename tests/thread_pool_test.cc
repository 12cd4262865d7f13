// The pool of threads: every task of a batch runs once, on any number of
// threads, and a task that throws is told of while the others still run.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/thread_pool.h"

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

}  // namespace
