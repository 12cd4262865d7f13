#include "storage/text/parallel_load.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "storage/disk/file_seam.h"
#include "storage/text/int_runs.h"
#include "storage/pool/pieces.h"
#include "storage/table_registry.h"
#include "storage/pool/thread_pool.h"

// One file, a little longer than a file here usually is: the one read of a
// large shop, from its cut into pieces through its windows and its tasks to
// the join of each table, shares one plan (ReadTasks, Reading), and a
// piece's task is only sound against the plan that handed it out.

namespace {

using Task = std::function<void()>;

// The tasks of one read on the pool, handed out in this order as one
// batch: a task waits only for tasks handed out before it (a table is
// sized once its memory is in, a piece read once its table is sized), so
// that no thread waits for a phase to end while there is work it can do.
struct ReadTasks {
  std::vector<Task> bring_in;  // the tables' fresh memory, faulted in on every thread
  std::vector<Task> whole;     // the texts read in one pass
  std::vector<Task> size;      // each table sized for its records
  std::vector<Task> pieces;    // the pieces, in order
  std::vector<std::function<bool()>> finish;  // on the calling thread, in load order
  uint64_t longest_piece = 0;  // of all the tables read in pieces
};

// The tables' memory is brought in this much at a time, a task each. It
// stays in small pages: on a virtual machine whose host takes back what the
// guest frees, a large page that sat free for a few seconds costs some 7 ms
// to bring in again, against 0.1 ms right after another process gave it
// back, while small pages come from the guest's own.
constexpr size_t STRETCH = 2 << 20;

// The text as a source read from its start in one pass; the errno of a
// failed read goes to `read_errno`.
TextSource in_one_pass(const TextSource& text, int& read_errno) {
  return TextSource(text.size, [&text, &read_errno](char* into, size_t room, uint64_t at) -> long {
    long n = text.read(into, room, at);
    if (n < 0) {
      read_errno = static_cast<int>(-n);
      return -1;
    }
    return n;
  });
}

// The pieces of every thread hold their bytes at once: all of them
// together stay within this much, whatever the number of threads.
constexpr size_t PIECES_IN_MEMORY = 12 << 20;

// How a text is cut: piece k starts at starts[k] and ends where piece k + 1
// starts; the last one goes on to the end of the text.
struct Cut {
  int32_t count = 0;             // the records the first line gives
  std::vector<uint64_t> starts;  // the first at the second line
};

// Cuts a text of `fields` lines a record into pieces of about `piece`
// bytes, when it is at least twice that and its first line is a plain
// count that the text can hold: anything else is read in one pass, which
// says what is wrong with it.
bool cut_text(const TextSource& text, size_t fields, size_t piece, Cut& cut) {
  if (piece == 0 || text.size / 2 < piece) return false;
  char head[16];
  long n = text.read(head, sizeof head, 0);
  if (n <= 0) return false;
  size_t digits = 0;
  int64_t count = 0;
  while (digits < static_cast<size_t>(n) && digits <= 10 && head[digits] >= '0' && head[digits] <= '9')
    count = count * 10 + (head[digits++] - '0');
  size_t line_end = digits;
  if (line_end < static_cast<size_t>(n) && head[line_end] == '\r') ++line_end;
  if (digits == 0 || digits > 10 || line_end >= static_cast<size_t>(n) || head[line_end] != '\n')
    return false;
  // Every record takes at least a byte and a line end for each field, but a text.
  const size_t least = 2 * fields - 1;
  if (count <= 0 || count > MAX_ID || static_cast<uint64_t>(count) > text.size / least + 1)
    return false;
  const uint64_t records_at = line_end + 1;
  const uint64_t rest = text.size - records_at;
  const uint64_t pieces = rest / piece;
  if (pieces < 2) return false;
  cut.count = static_cast<int32_t>(count);
  for (uint64_t k = 0; k < pieces; ++k) cut.starts.push_back(records_at + rest * k / pieces);
  return true;
}

// Faults in the pages of [begin, end) at once, as writing them would, so
// that the threads share the work of clearing a table's fresh memory.
void bring_in(char* begin, char* end) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t PAGE = 4096;
  auto from = reinterpret_cast<uintptr_t>(begin) & ~(PAGE - 1);
  auto to = reinterpret_cast<uintptr_t>(end) & ~(PAGE - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}

// The line a piece's text starts on, as the pieces tell it one after
// another: each tells the line after its own bytes once the one before has.
constexpr int64_t NOT_YET = -1;
constexpr int64_t CANNOT = -2;  // a piece before could not be counted
struct Lines {
  std::vector<std::atomic<int64_t>> after;  // the line the next piece starts on
  std::vector<char> ends_line;              // the piece's last byte is a line feed

  explicit Lines(size_t pieces) : after(pieces), ends_line(pieces, 0) {
    for (std::atomic<int64_t>& a : after) a.store(NOT_YET, std::memory_order_relaxed);
  }

  // Piece k tells its bytes, waits for the piece before it, and learns its line.
  bool place(size_t k, bool counted, uint64_t feeds, bool ends, int64_t& line, bool& begins_line) {
    line = 2;
    begins_line = true;
    if (k > 0) {
      // The piece before was handed out first and is being read: this is a
      // wait for its count, which comes long before its records.
      wait_for_earlier([&] { return (line = after[k - 1].load(std::memory_order_acquire)) != NOT_YET; });
      begins_line = ends_line[k - 1] != 0;
    }
    const bool ok = counted && line != CANNOT;
    ends_line[k] = ends;
    after[k].store(ok ? line + static_cast<int64_t>(feeds) : CANNOT, std::memory_order_release);
    return ok;
  }
};

// One table's text, read in pieces or in one pass.
template <typename Record>
struct TableRead {
  const TextSource* text = nullptr;
  Table<Record>* table = nullptr;  // where the outcome goes
  ParseError* error = nullptr;
  int* read_errno = nullptr;       // a failed read of the pass in one
  bool in_pieces = false;
  bool parsed = false;             // the outcome, once finished
  Cut cut;
  size_t stretches = 0;               // of its memory, brought in by as many tasks
  std::atomic<size_t> brought_in{0};
  std::atomic<bool> sized{false};
  std::unique_ptr<Lines> lines;
  std::vector<TextPiece> bounds;
  std::vector<PieceOutcome> results;
  Table<Record> placed;            // the records as the pieces place them
};

template <typename Record>
void read_in_one_pass(TableRead<Record>& job) {
  job.parsed = parse_table(in_one_pass(*job.text, *job.read_errno), *job.table, *job.error);
}

// Room for every record the first line gives, a quarter more kept for the
// entries to come, as parse_table keeps it.
template <typename Record>
bool make_room(TableRead<Record>& job) {
  Table<Record>& t = job.placed;
  t.kept_id = job.table->kept_id;
  t.last_id = std::max(0, t.kept_id);
  const size_t count = static_cast<size_t>(job.cut.count);
  try {
    t.items.reserve(count + count / 4 + TABLE_CAPACITY);
  } catch (const std::bad_alloc&) {
    return false;  // the pass in one grows the table as the records come, and says so if it cannot
  }
  return true;
}

// The pieces joined in order, with ids for the records of id 0 given as
// Table::add gives them. False if they do not make the whole table.
template <typename Record>
bool join_pieces(TableRead<Record>& job) {
  size_t next = 0;
  bool id_zero = false;
  Table<Record>& t = job.placed;
  for (const PieceOutcome& r : job.results) {
    if (!r.regular) return false;
    if (r.records > 0 && r.first != next) return false;
    next += r.records;
    id_zero |= r.id_zero;
    t.last_id = std::max(t.last_id, r.highest_id);
  }
  if (next != t.items.size() || !job.results.back().reached_end) return false;
  if (id_zero) {
    int32_t last = std::max(0, t.kept_id);
    for (Record& r : t.items) {
      if (r.id == 0) {
        if (last == MAX_ID) return false;  // the pass in one says where
        r.id = ++last;
      } else {
        last = std::max(last, r.id);
      }
    }
    t.last_id = last;
  }
  return true;
}

template <typename Record>
bool finish(TableRead<Record>& job) {
  if (!job.in_pieces) return job.parsed;
  if (join_pieces(job)) {
    *job.error = ParseError{};
    job.error->pieces = job.results.size();
    *job.table = std::move(job.placed);
    return true;
  }
  job.placed = Table<Record>{};  // its memory goes back before the text is read again
  read_in_one_pass(job);
  return job.parsed;
}

// The size of a piece: the split size, less when there are so many threads
// that their pieces would take more than PIECES_IN_MEMORY at once.
size_t piece_bytes(unsigned threads) {
  return std::max<size_t>(1, std::min(split_bytes(), PIECES_IN_MEMORY / threads));
}

// The tasks of reading `text` into `table`; the job lives as long as its
// tasks and its finish.
template <typename Record>
void plan_read(const TextSource& text, Table<Record>& table, ParseError& error, int& read_errno,
               std::vector<SpareWindow>& spares, ReadTasks& tasks) {
  auto job = std::make_shared<TableRead<Record>>();
  job->text = &text;
  job->table = &table;
  job->error = &error;
  job->read_errno = &read_errno;
  TableRead<Record>* j = job.get();
  tasks.finish.push_back([job] { return finish(*job); });
  job->in_pieces =
      cut_text(text, FIELD_COUNT<Record>, piece_bytes(static_cast<unsigned>(spares.size())),
               job->cut) &&
      make_room(*job);
  if (!job->in_pieces) {
    tasks.whole.push_back([j] { read_in_one_pass(*j); });
    return;
  }
  // The table's memory, a stretch at a time.
  const auto begin = reinterpret_cast<uintptr_t>(j->placed.items.data());
  const uintptr_t end = begin + static_cast<size_t>(j->cut.count) * sizeof(Record);
  for (uintptr_t at = begin; at < end; ++j->stretches) {
    const uintptr_t next = std::min((at | (STRETCH - 1)) + 1, end);
    tasks.bring_in.push_back([j, at, next] {
      bring_in(reinterpret_cast<char*>(at), reinterpret_cast<char*>(next));
      j->brought_in.fetch_add(1, std::memory_order_release);
    });
    at = next;
  }
  tasks.size.push_back([j] {
    wait_for_earlier([j] { return j->brought_in.load(std::memory_order_acquire) == j->stretches; });
    j->placed.items.resize(static_cast<size_t>(j->cut.count));
    j->sized.store(true, std::memory_order_release);
  });
  const size_t pieces = j->cut.starts.size();
  for (size_t k = 0; k < pieces; ++k) {
    const uint64_t until = k + 1 < pieces ? j->cut.starts[k + 1] : text.size;
    tasks.longest_piece = std::max(tasks.longest_piece, until - j->cut.starts[k]);
  }
  j->lines = std::make_unique<Lines>(pieces);
  j->results.resize(pieces);
  for (size_t k = 0; k < pieces; ++k) {
    TextPiece bounds;
    bounds.begin = j->cut.starts[k];
    bounds.end = k + 1 < pieces ? j->cut.starts[k + 1] : UINT64_MAX;
    bounds.place = [j, k](bool counted, uint64_t feeds, bool ends, int64_t& line, bool& begins) {
      return j->lines->place(k, counted, feeds, ends, line, begins);
    };
    j->bounds.push_back(std::move(bounds));
  }
  // Pieces in order, so that each waits only for one handed out before it.
  for (size_t k = 0; k < pieces; ++k)
    tasks.pieces.push_back([j, k, &spares] {
      wait_for_earlier([j] { return j->sized.load(std::memory_order_acquire); });
      parse_piece(*j->text, j->bounds[k], j->placed, spares[ThreadPool::current_thread()],
                  j->results[k]);
    });
}

// Memory for the windows of all the pool's threads at once, brought in by
// the read's first task rather than page by page in the way of the first
// pieces.
struct WindowBlock {
  char* data = nullptr;
  size_t size = 0;
  WindowBlock() = default;
  WindowBlock(const WindowBlock&) = delete;
  WindowBlock& operator=(const WindowBlock&) = delete;
  ~WindowBlock() { std::free(data); }
};

// A pool, the spare windows of its threads, and the tasks of one read.
struct Reading {
  WindowBlock block;                // the spares' buffers, when lent from one block
  std::vector<SpareWindow> spares;  // freed once the tasks are done
  std::optional<ThreadPool> own;    // unless a share lends the pool
  ThreadPool& pool;
  ReadTasks tasks;
  explicit Reading(unsigned threads) : pool(pool_for_job(own, threads)) {
    spares.resize(pool.size());
  }
};

// Lends each thread's spare a window of the block, large enough for the
// longest piece, and gives the task that brings the block in. Without the
// memory, the threads' windows come one by one as they are needed.
std::optional<Task> lend_windows(Reading& reading) {
  if (reading.tasks.longest_piece == 0) return std::nullopt;
  const size_t capacity = piece_window(reading.tasks.longest_piece);
  const size_t stride = (window_bytes(capacity) + 63) / 64 * 64;
  const size_t size = stride * reading.spares.size();
  WindowBlock& block = reading.block;
  block.data = static_cast<char*>(std::aligned_alloc(64, size));
  if (block.data == nullptr) return std::nullopt;
  block.size = size;
  for (size_t i = 0; i < reading.spares.size(); ++i) {
    reading.spares[i].buffer = block.data + i * stride;
    reading.spares[i].capacity = capacity;
  }
  char* const data = block.data;
  return [data, size] { bring_in(data, data + size); };
}

// Runs the tasks, then joins the pool's threads (unless a share keeps them
// for the next job) and finishes each table in load order. Gives each
// finish's outcome.
std::vector<bool> run_read(std::unique_ptr<Reading> reading) {
  std::vector<Task> batch;
  if (std::optional<Task> windows = lend_windows(*reading)) batch.push_back(std::move(*windows));
  for (std::vector<Task>* tasks : {&reading->tasks.bring_in, &reading->tasks.whole,
                                   &reading->tasks.size, &reading->tasks.pieces})
    for (Task& t : *tasks) batch.push_back(std::move(t));
  run_pieces(&reading->pool, batch.size(), [&batch](size_t i) { batch[i](); });
  std::vector<std::function<bool()>> finish = std::move(reading->tasks.finish);
  reading.reset();  // the spare windows freed, the threads joined or idle
  std::vector<bool> outcomes;
  for (const auto& f : finish) outcomes.push_back(f());
  return outcomes;
}

// ---- the table files ----

// The files from the first large one on, opened one after another and kept
// open, then read together.
struct Group {
  const std::vector<TableId>& ids;
  const TableOpener& open_file;
  ShopTables& tables;
  std::vector<FileLoad>& loads;
  std::vector<size_t> open;          // the files opened, in load order
  std::vector<TextSource> texts;     // by file
  std::vector<int*> read_errnos;     // by file
  std::vector<char> parsed;          // by file, once read
};

void read_group(Group& g) {
  auto reading = std::make_unique<Reading>(pool_settings().threads);
  for (size_t i : g.open)
    with_table(g.tables, g.ids[i], [&](auto& table) {
      plan_read(g.texts[i], table, g.loads[i].parse_error, *g.read_errnos[i], reading->spares,
                reading->tasks);
    });
  std::vector<bool> outcomes = run_read(std::move(reading));
  for (size_t k = 0; k < g.open.size(); ++k) g.parsed[g.open[k]] = outcomes[k];
}

// File `i` is open: it joins the group, the next ones are opened, and once
// all are, the group is read. Gives whether file `i` was parsed.
bool join_and_open_rest(Group& g, size_t i, size_t size, const OffsetReader& read_at,
                        int& read_errno) {
  g.open.push_back(i);
  g.texts[i] = TextSource{size, read_at};
  g.read_errnos[i] = &read_errno;
  size_t next = i + 1;
  for (bool opened = false; next < g.loads.size() && !opened; ++next) {
    FileLoad& load = g.loads[next];
    const size_t at = next;
    load.loaded = g.open_file(
        g.ids[at],
        [&](size_t s, const PieceReader&, const OffsetReader& r, int& e) {
          opened = true;
          return join_and_open_rest(g, at, s, r, e);
        },
        load.missing, load.error);
  }
  if (g.open.back() == i) read_group(g);  // the last file open reads them all
  return g.parsed[i];
}

// Whether some table file of the folder is large enough to be read in
// pieces, by the sizes its entries give before any is opened: then all of
// them are read together from the first, the small ones before it as well,
// on the pool's threads beside the pieces instead of one after another
// ahead of them. Only a guess at the way to read: each file's own size,
// once it is open, decides how that file is read.
bool some_file_large(const Folder& folder, const std::vector<TableId>& ids) {
  for (TableId id : ids) {
    struct stat st;
    if (file_seam().stat_entry(folder.fd, table_base(id), st) == 0 && S_ISREG(st.st_mode) &&
        worth_a_pool(static_cast<uint64_t>(st.st_size) / split_bytes()))
      return true;
  }
  return false;
}

}  // namespace

std::vector<FileLoad> load_table_files(const Folder& folder, const std::vector<TableId>& ids,
                                       const TableOpener& open_file, const LoadStops& stops,
                                       ShopTables& tables) {
  std::vector<FileLoad> loads(ids.size());
  Group group{ids, open_file, tables, loads, {}, std::vector<TextSource>(ids.size()),
              std::vector<int*>(ids.size(), nullptr), std::vector<char>(ids.size(), 0)};
  const bool all_together = some_file_large(folder, ids);
  bool together = false;
  for (size_t i = 0; i < ids.size() && !together; ++i) {
    FileLoad& load = loads[i];
    load.loaded = open_file(
        ids[i],
        [&](size_t size, const PieceReader& read, const OffsetReader& read_at, int& read_errno) {
          if (all_together || worth_a_pool(size / split_bytes())) {
            together = true;
            return join_and_open_rest(group, i, size, read_at, read_errno);
          }
          return with_table(tables, ids[i], [&](auto& table) {
            return parse_table(TextSource{size, read}, table, load.parse_error);
          });
        },
        load.missing, load.error);
    // One after another, nothing is opened after a failure.
    if (!together && stops(load)) break;
  }
  for (size_t i = 0; i < loads.size(); ++i)
    if (stops(loads[i])) {
      loads.resize(i + 1);
      break;
    }
  return loads;
}

std::vector<FileLoad> load_shop_tables(const Folder& folder, ShopTables& tables,
                                       bool missing_stops) {
  // A file that failed stops the load there, unless it is only missing and
  // missing files do not stop it.
  auto stops = [missing_stops](const FileLoad& load) {
    return !load.loaded && (missing_stops || !load.missing);
  };
  auto open_file = [&folder](TableId id, const OffsetUser& use, bool& missing, std::string& error) {
    return read_file_at_offsets(folder, table_base(id), use, missing, error);
  };
  return load_table_files(folder, all_table_ids(), open_file, stops, tables);
}

template <typename Record>
bool parse_table_in_pieces(const TextSource& text, Table<Record>& table, ParseError& error) {
  auto reading = std::make_unique<Reading>(pool_settings().threads);
  int read_errno = 0;
  error = ParseError{};
  plan_read(text, table, error, read_errno, reading->spares, reading->tasks);
  return run_read(std::move(reading))[0];
}

#define INSTANTIATE_READER_IN_PIECES(Record) \
  template bool parse_table_in_pieces(const TextSource&, Table<Record>&, ParseError&);
FOR_EACH_RECORD_TYPE(INSTANTIATE_READER_IN_PIECES)
#undef INSTANTIATE_READER_IN_PIECES
