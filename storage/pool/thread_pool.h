// A small pool of threads for the few jobs that go through a whole large
// shop at once: reading its table files at start-up, checking the
// references between its tables, formatting a large table for its file,
// and the notices of a specimen's arrival to many waiting orders.
// Everything else, the menus above all, runs on one thread.
//
// A pool lives for one job: its threads start when it is made and are
// joined when it goes, so that no thread of it runs while the operator is
// asked anything, a program is started or a file is renamed. The calling
// thread alone writes out what the threads make as they go (a file being
// saved, the notices on standard output). Jobs that follow one another with
// nothing shown between them, as the start's reading and checking do, may
// share one pool, whose threads wait between them (PoolShare). How many
// threads a job may use is decided once per process: the number in
// FISHSHOP_THREADS (from 1 to MAX_THREADS), else the processors this
// process may run on, as its affinity mask and its cgroup's processor quota
// allow, at most DEFAULT_THREADS_CAP (default_threads). A job goes on several threads only when worth_a_pool() says so:
// when its data makes at least two of its pieces (twice the split size, for
// a file read in pieces); below that, as in a shop of some thousands of
// records, no thread is ever started. The jobs cut themselves into pieces
// and run them through pieces.h, which asks that rule. A save of a large
// file also lets go of the old file's cached pages on a thread of its own
// (file_io.cc).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

inline constexpr unsigned MAX_THREADS = 64;
// A file, or a table's text, is cut into pieces of about this many bytes.
inline constexpr size_t DEFAULT_SPLIT_BYTES = size_t{256} << 10;

// The pieces a job must have for its threads to cost less than they win.
inline constexpr size_t DEFAULT_POOL_FROM_PIECES = 2;

// ---- the default number of threads ----

// What the system says of the processors this process may use; 0 where it
// says nothing.
struct CpuFacts {
  unsigned affinity = 0;  // processors in the process's affinity mask
  // The tightest processor quota of the process's cgroup and those above
  // it (cgroup v2 cpu.max): `quota` microseconds of processor time in every
  // `period`. 0 and 0: no quota.
  uint64_t quota = 0;
  uint64_t period = 0;
  unsigned hardware = 0;  // the machine's hardware threads
};

// Past this many threads a start of a large shop stops getting faster, and
// then slower, while its time in the kernel grows, on the development
// machine (15 cores): see thread_pool.cc.
inline constexpr unsigned DEFAULT_THREADS_CAP = 8;

// The threads a job may use when FISHSHOP_THREADS says nothing: the
// processors the affinity mask holds (else the hardware's), fewer if the
// quota gives less processor time than that (a quota of 1.5 processors
// counts as 2), between 1 and DEFAULT_THREADS_CAP.
unsigned default_threads(const CpuFacts& facts);

// The processors a cpu.max text allows: "max 100000" (no quota) gives
// nullopt, "150000 100000" gives 2 (ceil(quota / period)). So does any text
// that is not two such numbers: a file that cannot be read for sure leaves
// the processors to the affinity mask.
std::optional<uint64_t> processors_of_cpu_max(std::string_view text, uint64_t* quota = nullptr,
                                              uint64_t* period = nullptr);

// Where read_cpu_facts looks for the cgroup: the process's list of its
// cgroups, whose "0::PATH" line names its cgroup v2, and the folder where
// that hierarchy is mounted. Tests point them at files of their own.
struct CpuFactPlaces {
  std::string cgroup_list = "/proc/self/cgroup";
  std::string cgroup_root = "/sys/fs/cgroup";
};

// The facts of this process: its affinity mask and the hardware's threads
// from the system, the quota from the cpu.max of its cgroup and each cgroup
// above it (the tightest wins). Whatever cannot be read or understood is
// left at 0: never an error.
CpuFacts read_cpu_facts(const CpuFactPlaces& places = {});

// The threads of this process: `given` (FISHSHOP_THREADS) when it is a
// number from 1 to MAX_THREADS, else default_threads of the facts read
// from `places` (read only then).
unsigned threads_of_process(const char* given, const CpuFactPlaces& places = {});

struct PoolSettings {
  unsigned threads = 1;  // a job's threads at most, the calling thread's among them
  size_t split_bytes = DEFAULT_SPLIT_BYTES;
  // A test or a fuzz target lowers it (0: every job, however small) to send
  // a small shop down the paths a large one takes.
  size_t pool_from_pieces = DEFAULT_POOL_FROM_PIECES;
};

// The settings of this process: threads_of_process(FISHSHOP_THREADS),
// and DEFAULT_SPLIT_BYTES, unless a test put others in place. The threads
// are looked up at the first call, which a small shop never makes.
const PoolSettings& pool_settings();
// pool_settings().split_bytes, without looking up the threads.
size_t split_bytes();

// Whether a job of `pieces` pieces of its own kind goes on several
// threads: it has at least pool_from_pieces of them and the process may use
// more than one thread. The one rule every job asks; each says in its own
// place what a piece of it is. The threads are looked up only for a job
// that has the pieces.
bool worth_a_pool(size_t pieces);

// Puts `settings` in place for the life of the guard, so that a test can
// run a job on a given number of threads and cut small fixtures into many
// pieces. REQUIRES: no job is running.
class PoolSettingsOverride {
 public:
  explicit PoolSettingsOverride(const PoolSettings& settings);
  ~PoolSettingsOverride();
  PoolSettingsOverride(const PoolSettingsOverride&) = delete;
  PoolSettingsOverride& operator=(const PoolSettingsOverride&) = delete;

 private:
  PoolSettings previous_;
};

// The threads of one job. Tasks must not wait for each other unless the
// tasks they wait for were handed out first (tasks are handed out in
// order, and a thread finishes its task before it takes another), so that
// a job cannot wait for itself.
class ThreadPool {
 public:
  // Starts `threads` - 1 threads, or as many as the system gives: the
  // calling thread is the last one. A pool of 1 starts none, and runs its
  // tasks on the calling thread without any locking.
  explicit ThreadPool(unsigned threads);
  // Joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The threads a batch runs on, the caller's included.
  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Which of them runs the calling task: 0 for the caller, 1 to size() - 1
  // for the pool's own, so that a task can use something its thread keeps
  // from task to task (a buffer).
  static unsigned current_thread();

  // Runs task(0) to task(count - 1), each once, on the pool's threads and
  // the calling thread, and returns when all have ended. Returns false iff
  // some task threw (the others still ran).
  bool run(size_t count, const std::function<void(size_t)>& task);

  // The same without the calling thread, which goes on at once; wait()
  // returns when the batch has ended, as run() does. For a caller that has
  // work of its own meanwhile, such as writing out what the tasks make.
  // The pool keeps a copy of `task` until then.
  // REQUIRES: size() > 1, and wait() before the next batch.
  void start(size_t count, const std::function<void(size_t)>& task);
  bool wait();

 private:
  void work(unsigned index);
  void hand_out(size_t count, const std::function<void(size_t)>& task);
  void take_tasks();

  static void* thread_main(void* start);

  std::vector<pthread_t> threads_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t)>* task_ = nullptr;
  std::function<void(size_t)> started_;  // the task of start(), kept
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  // Changed under lock_; read without it by a thread looking for its next batch.
  std::atomic<unsigned long> batch_{0};  // which batch the threads are to take up
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> busy_{0};        // threads still on the current batch
};

// The jobs that run on the calling thread while a share lives take their
// pool from it: the first that asks starts it, the next ones use the same
// threads instead of starting and joining threads of their own (some tenths
// of a millisecond each time, waking every processor). Between the jobs the
// threads wait and do nothing (a start that creates a missing file renames
// it while they wait); they are joined when the share ends, and nothing may
// be shown before that.
class PoolShare {
 public:
  PoolShare();
  ~PoolShare();
  PoolShare(const PoolShare&) = delete;
  PoolShare& operator=(const PoolShare&) = delete;

 private:
  friend ThreadPool& pool_for_job(std::optional<ThreadPool>& own, unsigned threads);
  std::optional<ThreadPool> pool_;
  PoolShare* outer_;
};

// The pool of a job of `threads` threads: that of the share living on the
// calling thread (started now if it has none yet) when it has as many
// threads, else `own`, started now. Either lives until the job's end.
ThreadPool& pool_for_job(std::optional<ThreadPool>& own, unsigned threads);
