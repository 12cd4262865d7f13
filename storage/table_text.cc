#include "storage/table_text.h"

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace {

// ---- writing ----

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

char* put_record(char* p, const Aquarium& r) {
  p = put_int(p, r.id);
  p = put_text(p, r.name);
  return put_int(p, r.type);
}
char* put_record(char* p, const Feed& r) {
  p = put_int(p, r.id);
  return put_text(p, r.name);
}
char* put_record(char* p, const Fish& r) {
  p = put_int(p, r.id);
  p = put_text(p, r.name);
  p = put_int(p, r.feed_id);
  return put_int(p, r.type);
}
char* put_record(char* p, const Specimen& r) {
  p = put_int(p, r.id);
  p = put_int(p, r.fish_id);
  p = put_int(p, r.aquarium_id);
  p = put_int(p, r.weigth);
  p = put_int(p, r.length);
  return put_int(p, r.is_sold);
}
char* put_record(char* p, const Client& r) {
  p = put_int(p, r.id);
  return put_text(p, r.fio);
}
char* put_record(char* p, const Order& r) {
  p = put_int(p, r.id);
  p = put_int(p, r.fish_id);
  p = put_int(p, r.client_id);
  return put_int(p, r.is_exicuted);
}

template <typename Record>
bool write_any(const Table<Record>& table, const TextSink& sink) {
  auto buf = std::make_unique<char[]>(PIECE_SIZE);
  char* const limit = buf.get() + PIECE_SIZE - RECORD_ROOM;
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

// A generous guess of the file size, so that formatting appends without regrowing.
template <typename Record>
size_t size_hint(const Table<Record>& table) {
  size_t per_record = sizeof(Record) < 32 ? 48 : 64;
  return 16 + table.items.size() * per_record;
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

// ---- reading ----

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // blank, \t \n \v \f \r
}

// Walks the text, keeping the line number for messages.
struct Reader {
  std::string_view text;
  size_t pos = 0;
  int line = 1;
  ParseError* error = nullptr;
  size_t behind = 0;  // bytes before the text that may be read (but are not text)

  bool at_end() const { return pos >= text.size(); }

  // Out of line and without the reader, so that the reader itself can live
  // in registers while the text is read.
  [[gnu::noinline, gnu::cold]] static bool fail_at(ParseError* error, int at_line,
                                                   const char* reason) {
    error->line = at_line;
    error->reason = reason;
    return false;
  }
  bool fail(int at_line, const char* reason) { return fail_at(error, at_line, reason); }

  [[gnu::always_inline]] void skip_space() {
    while (pos < text.size() && is_space(text[pos])) {
      if (text[pos] == '\n') ++line;
      ++pos;
    }
  }

  // The value of eight digit bytes (0..9 each, the first digit lowest).
  static int32_t eight_digits(uint64_t v) {
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
         (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
    return static_cast<int32_t>(v);
  }

#if defined(__SSE2__)
  // Of the 64 bytes at p: bit i of `lf` set where p[i] is a line feed, of
  // `other` where it is neither a line feed nor a digit.
  [[gnu::always_inline]] static void classify(const char* p, uint64_t& lf, uint64_t& other) {
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    lf = 0;
    other = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      __m128i is_lf = _mm_cmpeq_epi8(bytes, line_feed);
      // A digit, less '0', is at most 9 taken unsigned.
      __m128i value = _mm_sub_epi8(bytes, zero);
      __m128i is_digit = _mm_cmpeq_epi8(_mm_max_epu8(value, nine), nine);
      auto lf_bits = static_cast<uint32_t>(_mm_movemask_epi8(is_lf));
      auto known = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(is_lf, is_digit)));
      lf |= static_cast<uint64_t>(lf_bits) << (16 * i);
      other |= static_cast<uint64_t>(~known & 0xFFFFu) << (16 * i);
    }
  }
#endif

  // The common case in one step: fewer than eight digits followed by white
  // space, with eight bytes to look at. Gives false (p unchanged) otherwise.
  static bool short_number(const char*& p, const char* end, bool negative, int32_t& value) {
    if (end - p < 8) return false;
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    if constexpr (std::endian::native != std::endian::little) return false;
    uint64_t digits = chunk ^ 0x3030303030303030ULL;  // a digit byte becomes 0..9
    // Flags every byte that is not a digit; a carry only starts at such a byte
    // and only reaches later ones, so the first flag is exact.
    uint64_t not_digit = (digits | (digits + 0x0606060606060606ULL)) & 0xF0F0F0F0F0F0F0F0ULL;
    if (not_digit == 0) return false;
    int length = std::countr_zero(not_digit) / 8;
    if (length == 0 || !is_space(p[length])) return false;
    // Leading zero bytes shifted in count as leading zeros.
    int32_t v = eight_digits(digits << (8 * (8 - length)));
    value = negative ? -v : v;
    p += length;
    return true;
  }

  // `n` integers as the writer lays them out, each of fewer than eight digits
  // on a line of its own ending in LF, read in one go; gives false, having
  // read nothing, if the next lines are not all like that.
  template <size_t N>
  [[gnu::always_inline]] bool plain_ints(int32_t (&values)[N]) {
    const char* p = text.data() + pos;
    const char* const end = text.data() + text.size();
#if defined(__SSE2__)
    // With 64 bytes to look at, and 8 before them (each number is read as
    // the 8 bytes that end where its line does), the record is checked whole
    // (nothing but digits and line ends, no empty line, at most 8 digits a
    // number) and its numbers are converted independently of each other.
    if (end - p >= 64 && pos + behind >= 8) {
      uint64_t lf, other;
      classify(p, lf, other);
      uint64_t last = lf;
      for (size_t k = 1; k < N; ++k) last &= last - 1;
      if (last == 0) return false;
      auto record_end = static_cast<unsigned>(std::countr_zero(last));
      uint64_t span = record_end == 63 ? ~uint64_t{0} : (uint64_t{2} << record_end) - 1;
      // An empty line is a line end at the start or right after another.
      if (((other | (lf & ((lf << 1) | 1))) & span) != 0) return false;
      unsigned start = 0;
      for (size_t k = 0; k < N; ++k) {
        auto at = static_cast<unsigned>(std::countr_zero(lf));
        lf &= lf - 1;
        unsigned length = at - start;
        if (length > 8) return false;
        uint64_t chunk;
        std::memcpy(&chunk, p + at - 8, 8);
        // The bytes before the number are cleared: they become leading zeros.
        uint64_t digits = (chunk ^ 0x3030303030303030ULL) & (~uint64_t{0} << (8 * (8 - length)));
        values[k] = eight_digits(digits);
        start = at + 1;
      }
      pos += start;
      line += static_cast<int>(N);
      return true;
    }
#endif
    for (size_t k = 0; k < N; ++k) {
      if (end - p < 9) return false;
      bool negative = *p == '-';
      const char* q = p + (negative ? 1 : 0);
      if (!short_number(q, end, negative, values[k]) || *q != '\n') return false;
      p = q + 1;
    }
    pos = static_cast<size_t>(p - text.data());
    line += static_cast<int>(N);
    return true;
  }

  // Optionally signed decimal integer of 32 bits, after blanks and line ends.
  // Digits are taken in one pass (leading zeros are allowed, as in "007").
  [[gnu::always_inline]] bool int_field(int32_t& value) {
    skip_space();
    if (at_end()) return fail(line, "файл обрывается: записей меньше, чем указано в первой строке");
    const char* const first = text.data() + pos;
    const char* const end = text.data() + text.size();
    const char* p = first;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (short_number(p, end, negative, value)) {
      pos += static_cast<size_t>(p - first);
      return true;
    }
    const char* const digits = p;
    while (p < end && *p == '0') ++p;
    const char* const significant = p;
    uint64_t magnitude = 0;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
      if (p - significant < 11) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (p == digits || (p < end && !is_space(*p))) return fail(line, "ожидалось целое число");
    uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (p - significant > 10 || magnitude > limit)
      return fail(line, "число выходит за пределы 32-битного целого");
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
    pos += static_cast<size_t>(p - first);
    return true;
  }

  // After the id: the rest of the id's line is skipped, the next line is the text.
  bool text_field(char (&field)[NAME_SIZE]) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos)
      return fail(line, "файл обрывается: нет строки с текстом записи");
    pos = eol + 1;
    ++line;
    if (at_end()) return fail(line, "файл обрывается: нет строки с текстом записи");
    eol = text.find('\n', pos);
    size_t end = eol == std::string_view::npos ? text.size() : eol;
    size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    // Carriage returns before the line end belong to the line end: the writer
    // cannot put a trailing CR back, so keeping one would change the text on
    // the next save and load.
    while (end > pos && text[end - 1] == '\r') --end;
    std::string_view value = text.substr(pos, end - pos);
    if (value.size() > static_cast<size_t>(MAX_TEXT))
      return fail(line, "текст длиннее 99 символов");
    if (value.find('\0') != std::string_view::npos)
      return fail(line, "текст содержит нулевой байт");
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    pos = next;
    if (eol != std::string_view::npos) ++line;
    return true;
  }
};

bool read_record(Reader& in, Aquarium& r) {
  return in.int_field(r.id) && in.text_field(r.name) && in.int_field(r.type);
}
bool read_record(Reader& in, Feed& r) { return in.int_field(r.id) && in.text_field(r.name); }
bool read_record(Reader& in, Fish& r) {
  return in.int_field(r.id) && in.text_field(r.name) && in.int_field(r.feed_id) &&
         in.int_field(r.type);
}
bool read_record(Reader& in, Specimen& r) {
  return in.int_field(r.id) && in.int_field(r.fish_id) && in.int_field(r.aquarium_id) &&
         in.int_field(r.weigth) && in.int_field(r.length) && in.int_field(r.is_sold);
}
bool read_record(Reader& in, Client& r) { return in.int_field(r.id) && in.text_field(r.fio); }

// The all-integer records: their fields in file order.
void from_values(const int32_t (&v)[6], Specimen& r) {
  r.id = v[0];
  r.fish_id = v[1];
  r.aquarium_id = v[2];
  r.weigth = v[3];
  r.length = v[4];
  r.is_sold = v[5];
}
void from_values(const int32_t (&v)[4], Order& r) {
  r.id = v[0];
  r.fish_id = v[1];
  r.client_id = v[2];
  r.is_exicuted = v[3];
}

template <typename Record>
constexpr bool has_plain_layout() {
  return std::is_same_v<Record, Specimen> || std::is_same_v<Record, Order>;
}

template <typename Record>
constexpr size_t fields_of() {
  return std::is_same_v<Record, Specimen> ? 6 : 4;
}

// The common layout of the all-integer records in one go (see plain_ints);
// false, with nothing read, sends the record to read_record.
template <typename Record>
bool read_plain(Reader& in, Record& r) {
  if constexpr (has_plain_layout<Record>()) {
    int32_t v[fields_of<Record>()];
    if (!in.plain_ints(v)) return false;
    from_values(v, r);
    return true;
  } else {
    return false;
  }
}

#if defined(__SSE2__)
// A run of records in the writer's layout, read in two passes over a stretch
// of the view: the first finds the line ends of every 64 bytes and stops the
// stretch at the first byte that is neither a digit nor a line end, or at an
// empty line; the second takes the records from the line ends, each number as
// the 8 bytes that end at its line end. A record of a number longer than 8
// digits, or of id 0 when no id is left, ends the run before it, as does the
// end of the stretch; the general reader takes it from there.
constexpr size_t RUN_BLOCKS = 1024;  // a stretch of 64 KB

template <typename Record>
size_t read_plain_run(Reader& in, Table<Record>& loaded, size_t wanted) {
  constexpr size_t N = fields_of<Record>();
  // The general reader leaves a record at the line end of its last field;
  // that line end is white space before the next record like any other.
  if (in.pos < in.text.size() && in.text[in.pos] == '\n') {
    ++in.pos;
    ++in.line;
  }
  // The stretch stops 64 bytes short of the view's edge: a record taken
  // from it is then whole whatever follows.
  if (in.pos + in.behind < 8 || in.text.size() - in.pos < 128) return 0;
  const char* const base = in.text.data() + in.pos;
  size_t blocks = std::min((in.text.size() - in.pos - 64) / 64, RUN_BLOCKS);
  uint64_t lf[RUN_BLOCKS];
  uint64_t after_lf = 1;  // a record starting with a line end starts with an empty line
  for (size_t b = 0; b < blocks; ++b) {
    uint64_t other;
    Reader::classify(base + 64 * b, lf[b], other);
    if ((other | (lf[b] & ((lf[b] << 1) | after_lf))) != 0) {
      blocks = b;
      break;
    }
    after_lf = lf[b] >> 63;
  }
  if (blocks == 0) return 0;

  size_t block = 0, taken = 0;
  size_t start = 0;  // where the next record begins, from base
  size_t block_start = 0;
  uint64_t ends = lf[0];
  while (taken < wanted) {
    int32_t values[N];
    size_t field = start;
#pragma GCC unroll 8
    for (size_t k = 0; k < N; ++k) {
      if (ends == 0) [[unlikely]] {
        // A record spans at most two blocks, but a block may hold no line end.
        do {
          if (++block == blocks) goto out;
          ends = lf[block];
        } while (ends == 0);
        block_start = 64 * block;
      }
      size_t at = block_start + static_cast<size_t>(std::countr_zero(ends));
      ends &= ends - 1;
      size_t length = at - field;
      if (length > 8) goto out;
      uint64_t chunk;
      std::memcpy(&chunk, base + at - 8, 8);
      values[k] = Reader::eight_digits((chunk ^ 0x3030303030303030ULL) &
                                       (~uint64_t{0} << (8 * (8 - length))));
      field = at + 1;
    }
    {
      Record record;
      from_values(values, record);
      if (record.id == 0 && !loaded.can_issue_id()) break;
      loaded.add(record);
    }
    start = field;
    ++taken;
  }
out:
  in.pos += start;
  in.line += static_cast<int>(N * taken);
  return taken;
}
#else
template <typename Record>
size_t read_plain_run(Reader&, Table<Record>&, size_t) {
  return 0;
}
#endif
bool read_record(Reader& in, Order& r) {
  return in.int_field(r.id) && in.int_field(r.fish_id) && in.int_field(r.client_id) &&
         in.int_field(r.is_exicuted);
}

const char* const NO_ID_LEFT = "запись без номера, а номера записей исчерпаны";

template <typename Record>
constexpr size_t lines_per_record() {
  if constexpr (std::is_same_v<Record, Specimen>) return 6;
  else if constexpr (std::is_same_v<Record, Fish> || std::is_same_v<Record, Order>) return 4;
  else if constexpr (std::is_same_v<Record, Aquarium>) return 3;
  else return 2;
}

// A table of a million records takes some thousands of page faults to fill;
// large pages, where the system gives them, take a few.
void advise_large_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t PAGE = 4096;
  if (size < (size_t{4} << 20)) return;
  auto start = reinterpret_cast<uintptr_t>(data) & ~(PAGE - 1);
  ::madvise(reinterpret_cast<void*>(start), reinterpret_cast<uintptr_t>(data) + size - start,
            MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// The part of the text in view. A whole text given at once is in view from
// the start; a text read from a source is seen through a buffer of WINDOW
// bytes that slides along it, so that loading a large file touches the same
// few cache-warm pages over and over instead of holding the file whole.
constexpr size_t WINDOW = 128 << 10;
// Room kept in view ahead of a record: more than any record takes as the
// writer lays it out, so that sliding happens between records.
constexpr size_t LOOKAHEAD = 4 << 10;

// The buffer keeps a few bytes ahead of the view, so that the number at the
// very start of the view can be read as the 8 bytes that end with it.
constexpr size_t AHEAD = 8;

struct Window {
  const TextSource* source = nullptr;  // null when the whole text is in view
  std::unique_ptr<char[]> buffer;      // AHEAD bytes, then the view
  size_t capacity = 0;                 // of the view
  size_t filled = 0;
  bool ended = true;  // the source has nothing more
};

std::unique_ptr<char[]> window_buffer(size_t capacity) {
  auto buffer = std::make_unique<char[]>(AHEAD + capacity);
  std::memset(buffer.get(), '0', AHEAD);
  return buffer;
}

// Drops the bytes before `keep`, then reads on until the buffer is full or
// the source ends. When the kept bytes already fill the buffer it doubles, so
// that each call brings at least as many new bytes as it keeps, or the end.
[[gnu::noinline]] bool slide(Window& w, Reader& in, size_t keep, ParseError& error) {
  size_t kept = w.filled - keep;
  char* view = w.buffer.get() + AHEAD;
  if (kept == w.capacity) {
    size_t grown = w.capacity * 2;
    auto bigger = window_buffer(grown);
    std::memcpy(bigger.get() + AHEAD, view + keep, kept);
    w.buffer = std::move(bigger);
    w.capacity = grown;
    view = w.buffer.get() + AHEAD;
  } else if (kept > 0 && keep > 0) {
    std::memmove(view, view + keep, kept);
  }
  w.filled = kept;
  in.pos -= keep;
  while (w.filled < w.capacity) {
    long got = w.source->read(view + w.filled, w.capacity - w.filled);
    if (got < 0) {
      error.line = 0;
      error.reason.clear();
      error.unreadable = true;
      return false;
    }
    if (got == 0) {
      w.ended = true;
      break;
    }
    w.filled += static_cast<size_t>(got);
  }
  in.text = std::string_view(view, w.filled);
  return true;
}

// Runs one step of reading (the count, a record) on what is in view. If the
// step fails or reads up to the edge of the view while the source has more,
// its outcome could change with more text: the view slides to the step's
// start and takes more text, and the step runs again.
template <typename Step>
[[gnu::always_inline]] inline bool whole_step(Reader& in, Window& w, ParseError& error,
                                              Step step) {
  for (;;) {
    size_t start = in.pos;
    int line = in.line;
    bool ok = step();
    if (w.ended || (ok && in.pos < in.text.size())) return ok;
    in.pos = start;
    in.line = line;
    if (!slide(w, in, start, error)) return false;
  }
}

template <typename Record>
bool parse_any(Reader& in, Window& w, size_t expected_size, Table<Record>& table,
               ParseError& error) {
  if (!w.ended && !slide(w, in, 0, error)) return false;
  if (in.text.empty()) return in.fail(1, "файл пуст");
  int32_t count = 0;
  int count_line = 1;
  bool count_read = whole_step(in, w, error, [&] {
    in.skip_space();
    count_line = in.line;
    return in.int_field(count);
  });
  if (error.unreadable) return false;
  if (!count_read || count < 0)
    return in.fail(count_line, "первая строка должна содержать число записей (целое, не меньше 0)");

  Table<Record> loaded;
  // Every record takes at least one byte a line, so a count larger than the
  // text allows cannot make us reserve more than the text justifies.
  // Room for growth as well: otherwise the first record entered after loading
  // a big table moves the whole table into a new array, twice its size, and
  // the process briefly holds both. Reserved pages cost no memory until used.
  size_t loading = std::min<size_t>(count, expected_size / lines_per_record<Record>() + 1);
  loaded.items.reserve(loading + loading / 4 + TABLE_CAPACITY);
  advise_large_pages(loaded.items.data(), loaded.items.capacity() * sizeof(Record));
  for (int32_t i = 0; i < count; ++i) {
    if (!w.ended && in.text.size() - in.pos < LOOKAHEAD && !slide(w, in, in.pos, error))
      return false;
    // The writer's layout of the all-integer records, many records at a time.
    if constexpr (has_plain_layout<Record>()) {
      size_t taken = read_plain_run(in, loaded, static_cast<size_t>(count - i));
      if (taken > 0) {
        i += static_cast<int32_t>(taken) - 1;
        continue;
      }
    }
    Record record;
    int record_line = 0;
    bool ok = whole_step(in, w, error, [&] {
      record = Record{};
      in.skip_space();
      record_line = in.line;
      return read_plain(in, record) || read_record(in, record);
    });
    if (!ok) return false;
    if (record.id == 0 && !loaded.can_issue_id())
      return in.fail(record_line, NO_ID_LEFT);
    loaded.add(record);
  }
  for (;;) {
    in.skip_space();
    if (!in.at_end()) return in.fail(in.line, "лишние данные после последней записи");
    if (w.ended) break;
    if (!slide(w, in, in.pos, error)) return false;
  }
  table = std::move(loaded);
  error = ParseError{};  // a step tried again may have left its first failure
  return true;
}

template <typename Record>
bool parse_any(std::string_view text, Table<Record>& table, ParseError& error) {
  error = ParseError{};
  Reader in{text, 0, 1, &error};
  Window whole;
  return parse_any(in, whole, text.size(), table, error);
}

template <typename Record>
bool parse_any(const TextSource& source, Table<Record>& table, ParseError& error) {
  error = ParseError{};
  Window w;
  w.source = &source;
  w.capacity = source.window > 0 ? source.window : WINDOW;
  w.buffer = window_buffer(w.capacity);
  w.ended = false;
  Reader in{std::string_view(), 0, 1, &error, AHEAD};
  return parse_any(in, w, source.expected_size, table, error);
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

bool parse_table(std::string_view s, Table<Aquarium>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Feed>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Fish>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Specimen>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Client>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(std::string_view s, Table<Order>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(const TextSource& s, Table<Aquarium>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(const TextSource& s, Table<Feed>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(const TextSource& s, Table<Fish>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(const TextSource& s, Table<Specimen>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(const TextSource& s, Table<Client>& t, ParseError& e) { return parse_any(s, t, e); }
bool parse_table(const TextSource& s, Table<Order>& t, ParseError& e) { return parse_any(s, t, e); }
