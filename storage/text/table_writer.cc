#include "storage/text/table_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "storage/pool/pieces.h"

namespace {

// The text goes through a buffer of its own, handed to the sink whenever it
// is nearly full: a record never takes more than RECORD_ROOM bytes.
constexpr size_t PIECE_SIZE = 1 << 18;
constexpr size_t RECORD_ROOM = 512;

// The eight decimal digits of v (below 100,000,000) as byte values 0..9,
// the first digit in the lowest byte: both halves of four digits are split
// into hundreds and then tens side by side in one integer.
uint64_t digit_bytes(uint32_t v) {
  uint64_t merged = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
  uint64_t top = ((merged * 10486ULL) >> 20) & ((0x7FULL << 32) | 0x7FULL);  // each half / 100
  uint64_t bottom = merged - 100ULL * top;
  uint64_t hundreds = (bottom << 16) + top;
  uint64_t tens = (hundreds * 103ULL) >> 10;  // each quarter / 10
  tens &= (0xFULL << 48) | (0xFULL << 32) | (0xFULL << 16) | 0xFULL;
  tens += (hundreds - 10ULL * tens) << 8;
  return tens;
}

// Each writer puts its field and its line end at p and gives the new end.
[[gnu::always_inline]] inline char* put_int(char* p, int32_t value) {
  if (value >= 0 && value < 100000000 && std::endian::native == std::endian::little) {
    uint64_t digits = digit_bytes(static_cast<uint32_t>(value));
    int leading_zeros = value == 0 ? 7 : std::countr_zero(digits) / 8;
    uint64_t text = (digits + 0x3030303030303030ULL) >> (8 * leading_zeros);
    std::memcpy(p, &text, 8);
    p += 8 - leading_zeros;
  } else {
    p = std::to_chars(p, p + 15, value).ptr;
  }
  *p = '\n';
  return p + 1;
}

[[gnu::always_inline]] inline char* put_text(char* p, const char* text) {
  size_t n = strnlen(text, NAME_SIZE - 1);
  std::memcpy(p, text, n);
  p[n] = '\n';
  return p + n + 1;
}

template <typename Record>
[[gnu::always_inline]] inline char* put_record(char* p, const Record& r) {
  visit_fields<Record>([&](auto i) {
    constexpr Field<Record> field = FIELDS<Record>[i];
    if constexpr (field.kind == FieldKind::INTEGER)
      p = put_int(p, r.*field.integer);
    else
      p = put_text(p, r.*field.text);
    return true;
  });
  return p;
}

// A generous guess of the file size, so that formatting appends without regrowing.
template <typename Record>
size_t size_hint(const Table<Record>& table) {
  size_t per_record = sizeof(Record) < 32 ? 48 : 64;
  return 16 + table.items.size() * per_record;
}

// The most bytes a record takes: a line of at most 11 characters for an
// integer, of at most MAX_TEXT for a text.
template <typename Record>
constexpr size_t most_bytes() {
  size_t bytes = 0;
  for (const Field<Record>& f : FIELDS<Record>) bytes += f.kind == FieldKind::INTEGER ? 12 : MAX_TEXT + 1;
  return bytes;
}

// A large table is formatted in pieces of records on the pool, each into a
// buffer of its own, and the pieces handed to the sink in order on the
// calling thread (pieces.h). The bytes are exactly those of one thread.
template <typename Record>
bool write_on_pool(const Table<Record>& table, const TextSink& sink, size_t per_piece,
                   ThreadPool& pool) {
  const size_t records = table.items.size();
  const size_t room = per_piece * most_bytes<Record>() + 16;  // and the count, before the first
  struct Buffer {
    std::unique_ptr<char[]> text;
    size_t size = 0;
  };
  PiecesInOrder job;
  // One piece at least: an empty table still has its count.
  job.pieces = std::max<size_t>(1, (records + per_piece - 1) / per_piece);
  // Two buffers for each thread, in some 16 MB at most.
  job.slots = std::clamp<size_t>(2 * pool.size(), 2, std::max<size_t>(2, (16 << 20) / room));
  std::vector<Buffer> buffer(job.slots);
  for (Buffer& b : buffer) b.text = std::make_unique_for_overwrite<char[]>(room);
  job.make = [&](size_t i, size_t slot) {
    char* p = buffer[slot].text.get();
    if (i == 0) p = put_int(p, table.count());
    const Record* r = table.items.data() + i * per_piece;
    const Record* const end = table.items.data() + std::min(records, (i + 1) * per_piece);
    for (; r != end; ++r) p = put_record(p, *r);
    buffer[slot].size = static_cast<size_t>(p - buffer[slot].text.get());
  };
  job.hand_over = [&](size_t, size_t slot) {
    return sink(std::string_view(buffer[slot].text.get(), buffer[slot].size));
  };
  return make_in_order(&pool, job);
}

template <typename Record>
bool write_any(const Table<Record>& table, const TextSink& sink) {
  // Pieces of up to four splits of text: each costs a hand-over between threads.
  const size_t per_piece = std::max<size_t>(1, 4 * split_bytes() / most_bytes<Record>());
  std::optional<ThreadPool> own;
  if (ThreadPool* pool = pool_for_pieces(own, table.items.size() / per_piece); pool && pool->size() > 1)
    return write_on_pool(table, sink, per_piece, *pool);
  // A small table gets a buffer of about its size: a save of a few records
  // should not take (and, with a fresh mapping, fault in) a quarter megabyte.
  const size_t piece = std::clamp(size_hint(table) + RECORD_ROOM, 4 * RECORD_ROOM, PIECE_SIZE);
  auto buf = std::make_unique_for_overwrite<char[]>(piece);  // written before it is read
  char* const limit = buf.get() + piece - RECORD_ROOM;
  char* p = put_int(buf.get(), table.count());
  for (const Record& r : table.items) {
    if (p > limit) {
      if (!sink(std::string_view(buf.get(), static_cast<size_t>(p - buf.get())))) return false;
      p = buf.get();
    }
    p = put_record(p, r);
  }
  return sink(std::string_view(buf.get(), static_cast<size_t>(p - buf.get())));
}

template <typename Record>
std::string format_any(const Table<Record>& table) {
  std::string text;
  text.reserve(size_hint(table));
  write_any(table, [&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

}  // namespace

std::string format_table(const Table<Aquarium>& t) { return format_any(t); }
std::string format_table(const Table<Feed>& t) { return format_any(t); }
std::string format_table(const Table<Fish>& t) { return format_any(t); }
std::string format_table(const Table<Specimen>& t) { return format_any(t); }
std::string format_table(const Table<Client>& t) { return format_any(t); }
std::string format_table(const Table<Order>& t) { return format_any(t); }

bool write_table(const Table<Aquarium>& t, const TextSink& s) { return write_any(t, s); }
bool write_table(const Table<Feed>& t, const TextSink& s) { return write_any(t, s); }
bool write_table(const Table<Fish>& t, const TextSink& s) { return write_any(t, s); }
bool write_table(const Table<Specimen>& t, const TextSink& s) { return write_any(t, s); }
bool write_table(const Table<Client>& t, const TextSink& s) { return write_any(t, s); }
bool write_table(const Table<Order>& t, const TextSink& s) { return write_any(t, s); }
