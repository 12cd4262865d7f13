#include "storage/pool/thread_pool.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <new>

// The cap on the default number of threads, measured on the development
// machine (15 cores, shared with other work; 2027-01-03, a million
// specimens and orders, start and exit as whole processes, medians of 31
// to 41 alternating runs, three runs within the hour):
//
//   threads            4     6     8     10    12    15
//   start, ms          27.2  19.2  19.0  20.0  23.7  24.9
//   start, ms          -     17.9  15.5  14.8  14.5  15.0
//   start, ms          29.7  21.0  18.4  19.4  23.6  26.0
//   system time, ms    29    26    26    46    64    93   (the third run)
//
// Past 8 a start wins a millisecond at best and loses seven at worst,
// while the kernel's time grows threefold (each thread is started, woken
// and joined, and faults its share of the tables in), time the other work
// on the machine pays for; below 8 it loses from a seventh to a half.

unsigned default_threads(const CpuFacts& facts) {
  static_assert(DEFAULT_THREADS_CAP >= 1 && DEFAULT_THREADS_CAP <= MAX_THREADS);
  uint64_t n = facts.affinity != 0 ? facts.affinity : facts.hardware;
  if (n == 0) n = 1;
  if (facts.quota > 0 && facts.period > 0) {
    const uint64_t allowed = facts.quota / facts.period + (facts.quota % facts.period != 0);
    if (allowed < n) n = allowed;
  }
  return static_cast<unsigned>(n < DEFAULT_THREADS_CAP ? n : DEFAULT_THREADS_CAP);
}

namespace {

// The whole of a number, digits only, or nullopt.
std::optional<uint64_t> whole_number(std::string_view text) {
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [stop, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || stop != end) return std::nullopt;
  return n;
}

}  // namespace

std::optional<uint64_t> processors_of_cpu_max(std::string_view text, uint64_t* quota,
                                              uint64_t* period) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> q = whole_number(text.substr(0, space));
  const std::optional<uint64_t> p = whole_number(text.substr(space + 1));
  if (!q || !p || *q == 0 || *p == 0) return std::nullopt;  // "max", or not two numbers
  if (quota != nullptr) *quota = *q;
  if (period != nullptr) *period = *p;
  return *q / *p + (*q % *p != 0);
}

namespace {

// A small file of the system, whole, or nullopt. Without blocking, so that
// a FIFO in its place cannot hang the start.
std::optional<std::string> small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  bool read_whole = false;
  while (text.size() <= 65536) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read_whole = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!read_whole) return std::nullopt;
  return text;
}

// The path of the cgroup v2 in a /proc/<pid>/cgroup text: "/" or
// "/a/b", never one that climbs out of the hierarchy the process sees
// ("/../x" for a cgroup outside its namespace).
std::optional<std::string> cgroup_v2_path(std::string_view list) {
  while (!list.empty()) {
    const size_t eol = list.find('\n');
    std::string_view line = list.substr(0, eol);
    list = eol == std::string_view::npos ? std::string_view() : list.substr(eol + 1);
    if (line.substr(0, 3) != "0::") continue;
    std::string_view path = line.substr(3);
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string with_slash = std::string(path) + "/";
    if (with_slash.find("/../") != std::string::npos) return std::nullopt;
    return std::string(path);
  }
  return std::nullopt;
}

// The processors in the affinity mask, on a machine of however many.
unsigned affinity_processors() {
  for (size_t processors = 1024; processors <= (size_t{1} << 16); processors *= 2) {
    std::vector<unsigned long> mask(processors / (8 * sizeof(unsigned long)));
    const size_t bytes = mask.size() * sizeof(unsigned long);
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (sched_getaffinity(0, bytes, set) == 0) return static_cast<unsigned>(CPU_COUNT_S(bytes, set));
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

CpuFacts read_cpu_facts(const CpuFactPlaces& places) {
  CpuFacts facts;
  facts.affinity = affinity_processors();
  facts.hardware = std::thread::hardware_concurrency();
  const std::optional<std::string> list = small_file(places.cgroup_list);
  std::optional<std::string> path = list ? cgroup_v2_path(*list) : std::nullopt;
  if (!path) return facts;
  // A quota of any cgroup above holds for those below it too.
  std::optional<uint64_t> fewest;
  for (;;) {
    const std::string folder = places.cgroup_root + (*path == "/" ? "" : *path);
    uint64_t quota = 0;
    uint64_t period = 0;
    const std::optional<std::string> text = small_file(folder + "/cpu.max");
    const std::optional<uint64_t> allowed =
        text ? processors_of_cpu_max(*text, &quota, &period) : std::nullopt;
    if (allowed && (!fewest || *allowed < *fewest)) {
      fewest = allowed;
      facts.quota = quota;
      facts.period = period;
    }
    if (*path == "/") break;
    const size_t slash = path->rfind('/');
    path->resize(slash == 0 ? 1 : slash);
  }
  return facts;
}

unsigned threads_of_process(const char* given, const CpuFactPlaces& places) {
  if (given != nullptr && *given >= '0' && *given <= '9') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(given, &end, 10);
    if (*end == '\0' && n >= 1 && n <= MAX_THREADS) return static_cast<unsigned>(n);
  }
  return default_threads(read_cpu_facts(places));
}

namespace {

thread_local unsigned this_thread_index = 0;
thread_local PoolShare* this_thread_share = nullptr;

// Threads 0: the process's own, looked up when first asked for.
PoolSettings& settings() {
  static PoolSettings current{0, DEFAULT_SPLIT_BYTES, DEFAULT_POOL_FROM_PIECES};
  return current;
}

}  // namespace

const PoolSettings& pool_settings() {
  static const unsigned own = threads_of_process(std::getenv("FISHSHOP_THREADS"));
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
