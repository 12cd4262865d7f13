// A job cut into pieces, run on the pool, its results handed over in
// order: the one way the reading of the table files, the formatting of a
// table for its file and the check of a shop use several threads. Each of
// them is only the work of one piece on top of this.
//
// When a pool: a job asks pool_for_pieces() with the number of pieces it
// has, of its own kind (a split of a file, four splits of formatted text,
// four pieces of rows of the check); worth_a_pool() (thread_pool.h) is the
// one rule, lowered by tests and fuzz targets so that small shops reach
// these paths. Without a pool every function here runs the pieces in order
// on the calling thread, exactly as one loop would.
//
// How results come back: run_pieces() leaves each piece's result where the
// piece puts it (a vector indexed by piece, which no two pieces share), and
// the caller joins them in piece order once every piece has ended, so that
// the outcome is that of one pass. make_in_order() is for results too large
// to hold at once: the pieces are made into a fixed number of slots and
// handed to the caller's consumer, on the calling thread, strictly in piece
// order; a piece is taken up only once the slot it goes to has been handed
// over, so that memory stays at the slots however long the job, and the
// calling thread makes pieces itself whenever the next to hand over is not
// ready. A mutex and two conditions carry that: "a piece is made" (the
// consumer waits for it) and "a slot is free" (the threads wait for it);
// a piece is large (a quarter megabyte of text and more), so a hand-over
// costs little beside it.
//
// A failed piece: a piece that fails as a result (its text cannot be placed,
// a problem found) says so in its result; the job goes on and the caller
// decides. A consumer that refuses a piece stops the job: nothing more is
// taken up, the pieces being made end, and make_in_order() gives false.
// A piece that throws: the pieces after it are not started, every piece
// before it still runs (and, in order, is handed over), and once every
// thread is out of the job the exception of the first piece that threw is
// thrown again on the calling thread, as one thread going through the
// pieces in order would have thrown it. The pool's threads are never left
// waiting for a piece that threw.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>

#include "storage/pool/thread_pool.h"

// The pool for a job of `pieces` pieces, when worth_a_pool(pieces): that of
// the share on the calling thread or `own`, started now (pool_for_job).
// nullptr when the job is to run on the calling thread alone.
ThreadPool* pool_for_pieces(std::optional<ThreadPool>& own, size_t pieces);

// Runs piece(0) to piece(count - 1), each once, on `pool` and the calling
// thread (in order on the calling thread when `pool` is nullptr or of one
// thread), and returns when all have ended. A piece may wait for one
// handed out before it (wait_for_earlier), never for a later one.
void run_pieces(ThreadPool* pool, size_t count, const std::function<void(size_t piece)>& piece);

// A job whose pieces are made and then handed over in order.
struct PiecesInOrder {
  size_t pieces = 0;
  // Pieces made and not yet handed over, at most: piece k is made into slot
  // k % slots, which the caller holds (a buffer each). At least 1.
  size_t slots = 2;
  // Makes piece k into its slot, on any thread.
  std::function<void(size_t piece, size_t slot)> make;
  // Takes piece k from its slot, on the calling thread, in piece order;
  // false stops the job.
  std::function<bool(size_t piece, size_t slot)> hand_over;
};

// Runs `job` on `pool` (on the calling thread alone when it is nullptr or
// of one thread). True iff every piece was handed over and taken.
// REQUIRES: job.slots >= 1.
bool make_in_order(ThreadPool* pool, const PiecesInOrder& job);

// How a piece waits for another one handed out before it, which is running
// on another thread and tells soon (a table sized, a piece's line count):
// it gives its processor up between looks. Such a wait cannot wait for
// itself, since pieces are handed out in order and a thread ends its piece
// before it takes another.
template <typename Done>
void wait_for_earlier(Done done) {
  while (!done()) std::this_thread::yield();
}
