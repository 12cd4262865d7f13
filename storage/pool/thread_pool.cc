#include "storage/pool/thread_pool.h"

#include <chrono>
#include <cstdlib>
#include <new>

namespace {

unsigned threads_from_environment() {
  if (const char* given = std::getenv("FISHSHOP_THREADS"); given != nullptr && *given != '\0') {
    char* end = nullptr;
    unsigned long n = std::strtoul(given, &end, 10);
    if (*end == '\0' && n >= 1 && n <= MAX_THREADS) return static_cast<unsigned>(n);
  }
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware < MAX_THREADS ? hardware : MAX_THREADS;
}

thread_local unsigned this_thread_index = 0;
thread_local PoolShare* this_thread_share = nullptr;

// Threads 0: the process's own, looked up when first asked for.
PoolSettings& settings() {
  static PoolSettings current{0, DEFAULT_SPLIT_BYTES, DEFAULT_POOL_FROM_PIECES};
  return current;
}

}  // namespace

const PoolSettings& pool_settings() {
  static const unsigned own = threads_from_environment();
  PoolSettings& s = settings();
  if (s.threads == 0) s.threads = own;
  return s;
}

size_t split_bytes() { return settings().split_bytes; }

bool worth_a_pool(size_t pieces) {
  return pieces >= settings().pool_from_pieces && pool_settings().threads > 1;
}

PoolSettingsOverride::PoolSettingsOverride(const PoolSettings& s) : previous_(settings()) {
  settings() = s;
}

PoolSettingsOverride::~PoolSettingsOverride() { settings() = previous_; }

namespace {

// What a thread of the pool starts with.
struct ThreadStart {
  ThreadPool* pool;
  unsigned index;
};

// A task's stack holds a reader or a check's loop, some kilobytes: a stack
// of a megabyte rather than the system's eight, so that a thread's end
// gives back less and the stacks of a pool stay among those the threads'
// library keeps for the next pool instead of being unmapped.
constexpr size_t THREAD_STACK = size_t{1} << 20;

}  // namespace

void* ThreadPool::thread_main(void* start) {
  const ThreadStart s = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  s.pool->work(s.index);
  return nullptr;
}

ThreadPool::ThreadPool(unsigned threads) {
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) pthread_attr_setstacksize(&attributes, THREAD_STACK);
  threads_.reserve(threads);
  for (unsigned i = 1; i < threads; ++i) {
    auto* start = new (std::nothrow) ThreadStart{this, i};
    pthread_t thread;
    if (start == nullptr ||
        pthread_create(&thread, sized ? &attributes : nullptr, thread_main, start) != 0) {
      delete start;
      break;  // the threads started so far do the work
    }
    threads_.push_back(thread);
  }
  if (sized) pthread_attr_destroy(&attributes);
}

ThreadPool::~ThreadPool() {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
}

void ThreadPool::take_tasks() {
  for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
    try {
      (*task_)(i);
    } catch (...) {
      failed_ = true;
    }
  }
}

unsigned ThreadPool::current_thread() { return this_thread_index; }

// How long a thread that ended its batch looks for the next one before it
// sleeps: the jobs of a share, and the stages of one job, follow each other
// within that, and a sleeping thread takes longer to wake than that.
constexpr auto STAY_AWAKE = std::chrono::microseconds(200);

// Looks for `ready` a while before the caller sleeps on a condition.
template <typename Ready>
void stay_awake_for(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + STAY_AWAKE;
  for (unsigned spin = 1; !ready(); ++spin) {
    if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

void ThreadPool::work(unsigned index) {
  this_thread_index = index;
  unsigned long seen = 0;
  for (;;) {
    stay_awake_for([&] {
      return batch_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_acquire);
    });
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) return;
      seen = batch_;
    }
    take_tasks();
    std::lock_guard<std::mutex> hold(lock_);
    if (--busy_ == 0) done_.notify_all();
  }
}

void ThreadPool::start(size_t count, const std::function<void(size_t)>& task) {
  started_ = task;
  hand_out(count, started_);
}

void ThreadPool::hand_out(size_t count, const std::function<void(size_t)>& task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    failed_ = false;
    busy_ = static_cast<unsigned>(threads_.size());
    ++batch_;
  }
  wake_.notify_all();
}

bool ThreadPool::wait() {
  stay_awake_for([&] { return busy_.load(std::memory_order_acquire) == 0; });
  std::unique_lock<std::mutex> hold(lock_);
  done_.wait(hold, [&] { return busy_ == 0; });
  task_ = nullptr;
  started_ = nullptr;
  return !failed_;
}

bool ThreadPool::run(size_t count, const std::function<void(size_t)>& task) {
  if (threads_.empty()) {
    bool ran = true;
    for (size_t i = 0; i < count; ++i) {
      try {
        task(i);
      } catch (...) {
        ran = false;
      }
    }
    return ran;
  }
  hand_out(count, task);
  take_tasks();
  return wait();
}

PoolShare::PoolShare() : outer_(this_thread_share) { this_thread_share = this; }

PoolShare::~PoolShare() {
  this_thread_share = outer_;
  pool_.reset();  // the threads joined
}

ThreadPool& pool_for_job(std::optional<ThreadPool>& own, unsigned threads) {
  if (PoolShare* share = this_thread_share; share != nullptr) {
    if (!share->pool_) share->pool_.emplace(threads);
    if (share->pool_->size() == threads) return *share->pool_;
  }
  return own.emplace(threads);
}
