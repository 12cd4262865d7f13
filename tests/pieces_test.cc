// A job in pieces: every piece once, results handed over in piece order
// through a bounded number of slots, a refused or throwing piece stopping
// the job the way one thread going through it in order would, on one
// thread and on many, and a job too small for a pool kept on the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "storage/pool/pieces.h"

namespace {

// A pool of `threads`, or none at all for 0: the job then runs on the caller.
struct PoolOf {
  std::optional<ThreadPool> pool;
  explicit PoolOf(unsigned threads) {
    if (threads > 0) pool.emplace(threads);
  }
  ThreadPool* get() { return pool ? &*pool : nullptr; }
};

// Some pieces take a moment, so that on many threads they end out of order.
void now_and_then_slow(size_t k) {
  if (k % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::string label(unsigned threads, size_t pieces, size_t slots = 0) {
  return std::to_string(threads) + " threads, " + std::to_string(pieces) + " pieces" +
         (slots ? ", " + std::to_string(slots) + " slots" : "");
}

// What a make_in_order job handed over, and how many pieces were ever made
// but not yet handed over at once.
struct InOrderJob {
  PiecesInOrder job;
  std::vector<size_t> slot;  // the piece each slot holds
  std::vector<size_t> handed;
  std::atomic<size_t> made{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  size_t refuse_at = SIZE_MAX;  // hand_over says no to this piece
  size_t make_throws_at = SIZE_MAX;
  size_t hand_over_throws_at = SIZE_MAX;
  std::string mismatch;  // a slot that held another piece than the one handed over

  InOrderJob(size_t pieces, size_t slots) : slot(slots, SIZE_MAX) {
    job.pieces = pieces;
    job.slots = slots;
    job.make = [this](size_t k, size_t s) {
      const int now = ++in_flight;
      for (int most = most_in_flight; now > most && !most_in_flight.compare_exchange_weak(most, now);) {
      }
      now_and_then_slow(k);
      ++made;
      if (k >= make_throws_at) throw std::runtime_error("made " + std::to_string(k));
      slot[s] = k;
    };
    job.hand_over = [this](size_t k, size_t s) {
      --in_flight;
      if (slot[s] != k && mismatch.empty())
        mismatch = "slot " + std::to_string(s) + " held " + std::to_string(slot[s]) + " for " + std::to_string(k);
      if (k == hand_over_throws_at) throw std::runtime_error("handed " + std::to_string(k));
      handed.push_back(k);
      return k != refuse_at;
    };
  }
};

std::vector<size_t> first_n(size_t n) {
  std::vector<size_t> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = k;
  return v;
}

TEST(Pieces, RunEveryPieceOnceAndThrowTheFirstThatThrew) {
  for (unsigned threads : {0u, 1u, 2u, 8u})
    for (size_t pieces : {size_t{0}, size_t{1}, size_t{5}, size_t{300}}) {
      SCOPED_TRACE(label(threads, pieces));
      PoolOf pool(threads);
      std::vector<std::atomic<int>> runs(pieces);
      run_pieces(pool.get(), pieces, [&](size_t k) {
        now_and_then_slow(k);
        ++runs[k];
      });
      for (size_t k = 0; k < pieces; ++k) ASSERT_EQ(runs[k].load(), 1) << "piece " << k;
      if (pieces < 5) continue;

      // Pieces 2 and 4 throw: every piece before 2 has run, 2's exception
      // is the one thrown, and the pool takes the next job as if nothing was.
      std::vector<std::atomic<int>> ran(pieces);
      try {
        run_pieces(pool.get(), pieces, [&](size_t k) {
          ++ran[k];
          now_and_then_slow(k);
          if (k == 2 || k == 4) throw std::runtime_error("piece " + std::to_string(k));
        });
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 2");
      }
      EXPECT_EQ(ran[0] + ran[1] + ran[2], 3);
      // On the caller alone nothing after the thrower runs (on a pool, the
      // pieces taken up before it threw may have).
      if (threads <= 1) {
        for (size_t k = 3; k < pieces; ++k) EXPECT_EQ(ran[k].load(), 0) << "piece " << k;
      }
      std::atomic<size_t> again{0};
      run_pieces(pool.get(), pieces, [&](size_t) { ++again; });
      EXPECT_EQ(again.load(), pieces);
    }
}

TEST(Pieces, PiecesAreHandedOverInOrderWithinTheirSlots) {
  for (unsigned threads : {0u, 1u, 2u, 8u})
    for (size_t slots : {size_t{1}, size_t{2}, size_t{3}, size_t{16}})
      for (size_t pieces : {size_t{0}, size_t{1}, size_t{2}, size_t{200}}) {
        SCOPED_TRACE(label(threads, pieces, slots));
        PoolOf pool(threads);
        InOrderJob run(pieces, slots);
        EXPECT_TRUE(make_in_order(pool.get(), run.job));
        EXPECT_EQ(run.handed, first_n(pieces));
        EXPECT_EQ(run.mismatch, "");
        EXPECT_LE(run.most_in_flight.load(), static_cast<int>(slots));
        EXPECT_EQ(run.made.load(), pieces);
      }
}

// A piece the consumer refuses, one whose making throws and one whose
// hand-over throws each end the job there: the pieces before it are handed
// over in order, none after it, and no thread is left waiting.
TEST(Pieces, ARefusedOrThrowingPieceStopsTheJobThere) {
  enum class Fault { REFUSED, MAKE_THROWS, HAND_OVER_THROWS };
  struct Case {
    Fault fault;
    size_t at;
    const char* thrown;  // nullptr: make_in_order gives false instead
  };
  const Case cases[] = {
      {Fault::REFUSED, 0, nullptr},
      {Fault::REFUSED, 37, nullptr},
      {Fault::REFUSED, 99, nullptr},
      {Fault::MAKE_THROWS, 0, "made 0"},
      {Fault::MAKE_THROWS, 37, "made 37"},  // every piece from 37 on throws
      {Fault::HAND_OVER_THROWS, 37, "handed 37"},
  };
  const size_t pieces = 100;
  for (unsigned threads : {0u, 1u, 3u, 8u})
    for (const Case& c : cases) {
      SCOPED_TRACE(label(threads, pieces, 4) + ", fault " + std::to_string(static_cast<int>(c.fault)) +
                   " at " + std::to_string(c.at));
      PoolOf pool(threads);
      InOrderJob run(pieces, 4);
      if (c.fault == Fault::REFUSED) run.refuse_at = c.at;
      if (c.fault == Fault::MAKE_THROWS) run.make_throws_at = c.at;
      if (c.fault == Fault::HAND_OVER_THROWS) run.hand_over_throws_at = c.at;
      std::string thrown;
      bool taken = true;
      try {
        taken = make_in_order(pool.get(), run.job);
      } catch (const std::runtime_error& e) {
        thrown = e.what();
      }
      EXPECT_EQ(thrown, c.thrown ? c.thrown : "");
      if (!c.thrown) {
        EXPECT_FALSE(taken);
      }
      EXPECT_EQ(run.handed, first_n(c.fault == Fault::REFUSED ? c.at + 1 : c.at));
      EXPECT_EQ(run.mismatch, "");
      // Only the pieces whose slots were free were taken up past the fault.
      EXPECT_LE(run.made.load(), c.at + 1 + 4);
      // The pool is free for the next job.
      InOrderJob next(10, 2);
      EXPECT_TRUE(make_in_order(pool.get(), next.job));
      EXPECT_EQ(next.handed, first_n(10));
    }
}

TEST(Pieces, AJobTooSmallForAPoolStaysOnTheCallingThread) {
  struct Case {
    unsigned threads;
    size_t pool_from_pieces;
    size_t pieces;
    bool pooled;
  };
  const Case cases[] = {
      {8, DEFAULT_POOL_FROM_PIECES, 0, false},
      {8, DEFAULT_POOL_FROM_PIECES, DEFAULT_POOL_FROM_PIECES - 1, false},
      {8, DEFAULT_POOL_FROM_PIECES, DEFAULT_POOL_FROM_PIECES, true},
      {8, DEFAULT_POOL_FROM_PIECES, 1000, true},
      {1, DEFAULT_POOL_FROM_PIECES, 1000, false},  // one thread is never worth a pool
      {4, 0, 0, true},                             // a test sends every job to a pool
      {4, 50, 49, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, pool from " + std::to_string(c.pool_from_pieces) +
                 ", " + std::to_string(c.pieces) + " pieces");
    PoolSettingsOverride settings({c.threads, DEFAULT_SPLIT_BYTES, c.pool_from_pieces});
    std::optional<ThreadPool> own;
    ThreadPool* pool = pool_for_pieces(own, c.pieces);
    EXPECT_EQ(pool != nullptr, c.pooled);
    if (pool != nullptr) {
      EXPECT_EQ(pool->size(), c.threads);
      continue;
    }
    // Without a pool, every piece runs on the caller, in order.
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<size_t> order;
    run_pieces(pool, 20, [&](size_t k) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(k);
    });
    EXPECT_EQ(order, first_n(20));
    InOrderJob run(20, 2);
    EXPECT_TRUE(make_in_order(pool, run.job));
    EXPECT_EQ(run.handed, first_n(20));
  }
}

}  // namespace
