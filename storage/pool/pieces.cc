#include "storage/pool/pieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

ThreadPool* pool_for_pieces(std::optional<ThreadPool>& own, size_t pieces) {
  if (!worth_a_pool(pieces)) return nullptr;
  return &pool_for_job(own, pool_settings().threads);
}

namespace {

// The first piece that threw, and what it threw.
struct FirstThrown {
  std::mutex lock;
  std::atomic<size_t> piece{SIZE_MAX};
  std::exception_ptr thrown;

  void keep(size_t k) {
    std::lock_guard<std::mutex> hold(lock);
    if (k < piece.load(std::memory_order_relaxed)) {
      thrown = std::current_exception();
      piece.store(k, std::memory_order_release);
    }
  }
  // Whether piece k comes after one that threw: it is not started.
  bool after(size_t k) const { return k > piece.load(std::memory_order_acquire); }
  void throw_again() {
    if (thrown) std::rethrow_exception(thrown);
  }
};

bool on_one_thread(const ThreadPool* pool) { return pool == nullptr || pool->size() == 1; }

}  // namespace

void run_pieces(ThreadPool* pool, size_t count, const std::function<void(size_t)>& piece) {
  if (on_one_thread(pool)) {
    for (size_t k = 0; k < count; ++k) piece(k);
    return;
  }
  FirstThrown first;
  pool->run(count, [&](size_t k) {
    if (first.after(k)) return;
    try {
      piece(k);
    } catch (...) {
      first.keep(k);
    }
  });
  first.throw_again();
}

namespace {

// One run of make_in_order on a pool. The slots, the counts and `stopped`
// are changed under `lock`; the pieces are made and handed over without it.
struct InOrderRun {
  const PiecesInOrder& job;
  std::mutex lock;
  std::condition_variable made;  // a piece is made (the calling thread waits for it)
  std::condition_variable freed; // a slot is handed over, or the job stops
  std::vector<size_t> in_slot;   // the piece made in each slot and not yet handed over
  size_t next = 0;               // the next piece to take up
  size_t handed = 0;             // the pieces handed over
  bool stopped = false;          // nothing more is taken up
  FirstThrown first;

  static constexpr size_t EMPTY = SIZE_MAX;

  explicit InOrderRun(const PiecesInOrder& j) : job(j), in_slot(j.slots, EMPTY) {}

  // Under the lock: the next piece, if its slot is free.
  bool take(size_t& piece) {
    if (stopped || next >= job.pieces || next >= handed + job.slots) return false;
    piece = next++;
    return true;
  }

  // Without it: makes piece k, then tells it is made. One that threw is
  // told as made all the same, so that no one waits for it, and stops the job.
  void make(size_t k) {
    bool threw = false;
    try {
      job.make(k, k % job.slots);
    } catch (...) {
      first.keep(k);
      threw = true;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      in_slot[k % job.slots] = k;
      stopped = stopped || threw;
    }
    made.notify_one();
    if (threw) freed.notify_all();
  }

  // A thread of the pool: makes pieces while there are any to take up.
  void work() {
    for (;;) {
      size_t k = 0;
      bool got = false;
      {
        std::unique_lock<std::mutex> hold(lock);
        freed.wait(hold, [&] { return (got = take(k)) || stopped || next >= job.pieces; });
      }
      if (!got) return;
      make(k);
    }
  }

  // The calling thread: waits for piece k, making others meanwhile when it
  // can. Piece k has been or will be taken up: the pieces are taken up in
  // order, and the job stops only at a piece after those handed over.
  void wait_made(size_t k) {
    for (;;) {
      size_t mine = 0;
      {
        std::unique_lock<std::mutex> hold(lock);
        if (in_slot[k % job.slots] == k) return;
        if (!take(mine)) {
          made.wait(hold, [&] { return in_slot[k % job.slots] == k; });
          return;
        }
      }
      make(mine);
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopped = true;
    }
    freed.notify_all();
  }
};

}  // namespace

bool make_in_order(ThreadPool* pool, const PiecesInOrder& job) {
  if (on_one_thread(pool)) {
    for (size_t k = 0; k < job.pieces; ++k) {
      job.make(k, k % job.slots);
      if (!job.hand_over(k, k % job.slots)) return false;
    }
    return true;
  }
  InOrderRun run(job);
  pool->start(pool->size() - 1, [&run](size_t) { run.work(); });
  bool taken = true;
  for (size_t k = 0; k < job.pieces && taken; ++k) {
    run.wait_made(k);
    if (run.first.piece.load(std::memory_order_acquire) == k) {
      taken = false;  // it threw
      break;
    }
    try {
      taken = job.hand_over(k, k % job.slots);
    } catch (...) {
      run.first.keep(k);
      taken = false;
    }
    {
      std::lock_guard<std::mutex> hold(run.lock);
      run.in_slot[k % job.slots] = InOrderRun::EMPTY;
      ++run.handed;
      run.stopped = run.stopped || !taken;
    }
    if (taken) run.freed.notify_one();
  }
  run.stop();
  pool->wait();
  run.first.throw_again();
  return taken;
}
