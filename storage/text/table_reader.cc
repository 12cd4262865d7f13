#include "storage/text/table_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "storage/text/int_runs.h"
#include "storage/messages.h"

// One file for the reader of a whole text and the reader of a piece, longer
// than a file here usually is: both go through the same TextReader and the
// same record readers, the hot path of every start, which the compiler
// inlines into each only while they stay in this file's anonymous namespace.

namespace {

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // blank, \t \n \v \f \r
}

// Walks the text in view, keeping the line number for messages. At the edge
// of the view it slides the window on, if there is one, and goes on: each
// step keeps what it needs of the text in its own variables (a sign, a
// count of digits, the bytes of a text field), never in the window, so the
// window is all a step holds however long a run of blanks, zeros or
// carriage returns it passes over.
struct TextReader {
  std::string_view text;  // in view
  size_t pos = 0;
  int64_t line = 1;
  ParseError* error = nullptr;
  TextWindow* window = nullptr;  // null when the whole text is in view

  // Out of line and without the reader, so that the reader itself can live
  // in registers while the text is read. A failed source has said why
  // already; what it cut short is no reason of its own.
  [[gnu::noinline, gnu::cold]] static bool fail_at(ParseError* error, int64_t at_line,
                                                   const char* reason) {
    if (error->failure == ParseFailure::SOURCE_FAILED) return false;
    error->failure = ParseFailure::REFUSED;
    error->line = at_line;
    error->reason = reason;
    return false;
  }
  bool fail(int64_t at_line, const char* reason) { return fail_at(error, at_line, reason); }

  // Drops the text before pos and brings more into view. Returns true iff
  // new bytes came; false at the end of the text or if the source failed.
  [[gnu::noinline]] bool more() {
    if (window == nullptr || window->ended) return false;
    size_t kept = text.size() - pos;
    if (!slide(*window, pos)) error->failure = ParseFailure::SOURCE_FAILED;
    text = window_view(*window);
    pos = 0;
    return text.size() > kept;
  }

  bool at_end() { return pos >= text.size() && !more(); }

  // Slides the window on early when fewer than `bytes` are left in view, so
  // that the fast readers, which look only at what is in view, get their turn.
  void look_ahead(size_t bytes) {
    if (window != nullptr && !window->ended && text.size() - pos < bytes) more();
  }

  [[gnu::always_inline]] void skip_space() {
    for (;;) {
      while (pos < text.size() && is_space(text[pos])) {
        if (text[pos] == '\n') ++line;
        ++pos;
      }
      if (pos < text.size() || !more()) return;
    }
  }

  // The common case in one step: fewer than eight digits followed by white
  // space, with eight bytes in view to look at. Gives false (p unchanged) otherwise.
  [[gnu::always_inline]] static bool short_number(const char*& p, const char* end, bool negative,
                                                  int32_t& value) {
    if (end - p < 8) return false;
    if constexpr (std::endian::native != std::endian::little) return false;
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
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

  // Optionally signed decimal integer of 32 bits, after blanks and line ends.
  // Leading zeros are allowed, as in "007", and as many as there are.
  [[gnu::always_inline]] bool int_field(int32_t& value) {
    skip_space();
    if (at_end()) return fail(line, storage_msg::TOO_FEW_RECORDS);
    const char* const first = text.data() + pos;
    const char* p = first;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (short_number(p, text.data() + text.size(), negative, value)) {
      pos += static_cast<size_t>(p - first);
      return true;
    }
    return long_int_field(value);
  }

  // Any other integer, digit by digit and across the edge of the view.
  bool long_int_field(int32_t& value) {
    bool negative = text[pos] == '-';
    if (text[pos] == '+' || text[pos] == '-') ++pos;
    size_t digits = 0;
    size_t significant = 0;  // digits after the leading zeros
    uint64_t magnitude = 0;  // of the first 11 of them, enough to tell what is too large
    for (;;) {
      while (pos < text.size()) {
        auto digit = static_cast<unsigned char>(text[pos] - '0');
        if (digit >= 10) break;
        ++digits;
        if (significant > 0 || digit != 0) {
          if (significant < 11) magnitude = magnitude * 10 + digit;
          ++significant;
        }
        ++pos;
      }
      if (pos < text.size() || !more()) break;
    }
    if (digits == 0 || (pos < text.size() && !is_space(text[pos])))
      return fail(line, storage_msg::NOT_AN_INTEGER);
    uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (significant > 10 || magnitude > limit) return fail(line, storage_msg::OUT_OF_RANGE);
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
    return true;
  }

  // After the id: the rest of the id's line is skipped, the next line is the
  // text. Carriage returns before the line end belong to the line end: the
  // writer cannot put a trailing CR back, so keeping one would change the
  // text on the next save and load. They are counted, not kept, until a byte
  // of the text follows them.
  bool text_field(char (&field)[NAME_SIZE]) {
    for (;;) {
      const void* eol = std::memchr(text.data() + pos, '\n', text.size() - pos);
      if (eol != nullptr) {
        pos = static_cast<size_t>(static_cast<const char*>(eol) - text.data()) + 1;
        break;
      }
      pos = text.size();
      if (!more()) return fail(line, storage_msg::NO_TEXT_LINE);
    }
    ++line;
    if (at_end()) return fail(line, storage_msg::NO_TEXT_LINE);
    size_t kept = 0;         // bytes of the text so far
    size_t pending_cr = 0;   // carriage returns after them
    bool has_nul = false;
    bool line_ended = false;
    for (;;) {
      const char* const begin = text.data() + pos;
      const size_t in_view = text.size() - pos;
      const void* eol = std::memchr(begin, '\n', in_view);
      const size_t stretch =
          eol != nullptr ? static_cast<size_t>(static_cast<const char*>(eol) - begin) : in_view;
      size_t body = stretch;
      while (body > 0 && begin[body - 1] == '\r') --body;
      if (body > 0) {
        if (kept + pending_cr + body > static_cast<size_t>(MAX_TEXT))
          return fail(line, storage_msg::text_too_long());
        std::memset(field + kept, '\r', pending_cr);
        kept += pending_cr;
        pending_cr = 0;
        has_nul = has_nul || std::memchr(begin, '\0', body) != nullptr;
        std::memcpy(field + kept, begin, body);
        kept += body;
      }
      pending_cr += stretch - body;
      if (eol != nullptr) {
        pos += stretch + 1;
        line_ended = true;
        break;
      }
      pos = text.size();
      if (!more()) break;
    }
    if (has_nul) return fail(line, storage_msg::NUL_IN_TEXT);
    field[kept] = '\0';
    if (line_ended) ++line;
    return true;
  }
};

// The general reader of one record: its fields in file order.
template <typename Record>
bool read_record(TextReader& in, Record& r) {
  return visit_fields<Record>([&](auto i) {
    constexpr Field<Record> field = FIELDS<Record>[i];
    if constexpr (field.kind == FieldKind::INTEGER)
      return in.int_field(r.*field.integer);
    else
      return in.text_field(r.*field.text);
  });
}

// Makes room for `needed` records. The table grows with the records read,
// never with the count alone, which a file may get wrong by any amount. When
// it is full, the records so far over the bytes they took, times the size
// the source expects, say how many are likely to come, so that a large table
// moves into a new array once or twice rather than at every doubling; a
// quarter more room is kept beyond the count, or the first entry after
// loading would move the whole table, twice its size, while the old array is
// still held. If that much memory is not to be had, the table grows by half.
template <typename Record>
[[gnu::noinline]] void grow(Table<Record>& t, size_t needed, size_t count, size_t consumed,
                            size_t expected_size) {
  const size_t most = count + count / 4 + TABLE_CAPACITY;
  const size_t have = t.items.size();
  size_t modest = std::min(most, std::max(needed, have + have / 2));
  size_t want = std::min(most, std::max(needed, 2 * have));
  if (consumed > 0 && expected_size > consumed) {
    double likely = static_cast<double>(have) * static_cast<double>(expected_size) /
                    static_cast<double>(consumed);
    if (likely * 1.25 >= static_cast<double>(most)) want = most;
    else if (likely * 1.25 > static_cast<double>(want)) want = static_cast<size_t>(likely * 1.25);
  }
  try {
    t.items.reserve(want);
  } catch (const std::bad_alloc&) {
    if (want <= modest) throw;
    t.items.reserve(modest);
  }
}

// The records of an integer run from the start of `text` into `loaded`,
// at most `max_records` of them. Out of line, so that the record loop has
// the registers to itself rather than sharing them with the reader's.
// What Table::add does is done here with the highest id in a local rather
// than in the table, where each record would store it and the next load it
// again. A record of id 0 when no id is left ends the run; the general
// reader refuses it with its line.
// REQUIRES: room in `loaded` for as many records as `text` can hold, and
// the 8 bytes before text.data() can be read.
template <typename Record>
[[gnu::noinline]] IntRun take_int_run(std::span<const char> text, size_t max_records,
                                      Table<Record>& loaded) {
  constexpr size_t N = FIELD_COUNT<Record>;
  int32_t last_id = loaded.last_id;
  IntRun run = read_int_run<N>(text, max_records, [&](const int32_t (&values)[N]) {
    Record record;
    visit_fields<Record>([&](auto k) {
      record.*FIELDS<Record>[k].integer = values[k];
      return true;
    });
    if (record.id == 0) [[unlikely]] {
      if (last_id == MAX_ID) return false;
      record.id = ++last_id;
    } else {
      last_id = std::max(last_id, record.id);
    }
    loaded.items.push_back(record);
    return true;
  });
  loaded.last_id = last_id;
  return run;
}

// The same for a run of records that a piece places in a table sized
// beforehand, from `into` on: ids are left as read, 0 included, and only
// noted in `result`.
// REQUIRES: room for `max_records` at `into`, and the 8 bytes before
// text.data() can be read.
template <typename Record>
[[gnu::noinline]] IntRun place_int_run(std::span<const char> text, size_t max_records,
                                       Record* into, PieceOutcome& result) {
  constexpr size_t N = FIELD_COUNT<Record>;
  int32_t highest = result.highest_id;
  bool id_zero = false;
  Record* next = into;
  IntRun run = read_int_run<N>(text, max_records, [&](const int32_t (&values)[N]) {
    Record& record = *next++;
    visit_fields<Record>([&](auto k) {
      record.*FIELDS<Record>[k].integer = values[k];
      return true;
    });
    id_zero |= record.id == 0;
    highest = std::max(highest, record.id);
    return true;
  });
  result.highest_id = highest;
  result.id_zero |= id_zero;
  return run;
}

// Room kept in view ahead of a record: more than any record takes as the
// writer lays it out, so that the fast readers see whole records.
constexpr size_t LOOKAHEAD = 4 << 10;

template <typename Record>
bool parse_records(TextReader& in, size_t expected_size, Table<Record>& table) {
  in.look_ahead(LOOKAHEAD);
  if (in.at_end()) return in.fail(1, storage_msg::FILE_EMPTY);
  int32_t count = 0;
  in.skip_space();
  const int64_t count_line = in.line;
  if (!in.int_field(count) || count < 0) return in.fail(count_line, storage_msg::BAD_COUNT);

  // A kept id the table holds already (from the file of kept ids) stays,
  // and fresh ids for records of id 0 start above it.
  Table<Record> loaded;
  loaded.kept_id = table.kept_id;
  loaded.last_id = std::max(0, table.kept_id);
  const auto wanted = static_cast<size_t>(count);
  auto consumed = [&] { return (in.window != nullptr ? in.window->dropped : 0) + in.pos; };
  const size_t behind = in.window != nullptr ? WINDOW_BEHIND : 0;
  for (size_t i = 0; i < wanted;) {
    in.look_ahead(LOOKAHEAD);
    if constexpr (all_integer_fields<Record>()) {
      constexpr size_t N = FIELD_COUNT<Record>;
      // The general reader leaves a record at the line end of its last field;
      // that line end is white space before the next record like any other.
      if (in.pos < in.text.size() && in.text[in.pos] == '\n') {
        ++in.pos;
        ++in.line;
      }
      if (in.pos + behind >= 8) {
        // Room first for as many records as the view can hold.
        const size_t at_most = std::min(wanted - i, (in.text.size() - in.pos) / (2 * N) + 1);
        if (loaded.items.capacity() - loaded.items.size() < at_most)
          grow(loaded, loaded.items.size() + at_most, wanted, consumed(), expected_size);
        IntRun run = take_int_run(std::span(in.text.data() + in.pos, in.text.size() - in.pos),
                                  wanted - i, loaded);
        if (run.records > 0) {
          in.pos += run.bytes;
          in.line += static_cast<int64_t>(N * run.records);
          i += run.records;
          continue;
        }
      }
    }
    in.skip_space();
    const int64_t record_line = in.line;
    // Read in its place, as Table::add would leave it: a record built aside
    // and copied in is read back while its bytes are still being stored.
    if (loaded.items.size() == loaded.items.capacity())
      grow(loaded, loaded.items.size() + 1, wanted, consumed(), expected_size);
    Record& record = loaded.items.emplace_back();
    if (!read_record(in, record)) return false;
    if (record.id == 0) {
      if (!loaded.can_issue_id()) return in.fail(record_line, storage_msg::NO_ID_LEFT);
      record.id = ++loaded.last_id;
    } else if (record.id > loaded.last_id) {
      loaded.last_id = record.id;
    }
    ++i;
  }
  in.skip_space();
  if (!in.at_end()) return in.fail(in.line, storage_msg::TRAILING_DATA);
  if (in.error->failure == ParseFailure::SOURCE_FAILED) return false;
  table = std::move(loaded);
  return true;
}

bool out_of_memory(ParseError& error) {
  error.failure = ParseFailure::OUT_OF_MEMORY;
  error.line = 0;
  error.reason = storage_msg::NO_MEMORY_TO_READ;
  return false;
}

}  // namespace

template <typename Record>
bool parse_table(std::string_view text, Table<Record>& table, ParseError& error) {
  error = ParseError{};
  try {
    TextReader in{text, 0, 1, &error, nullptr};
    return parse_records(in, text.size(), table);
  } catch (const std::bad_alloc&) {
    return out_of_memory(error);
  }
}

template <typename Record>
bool parse_table(const TextSource& source, Table<Record>& table, ParseError& error) {
  error = ParseError{};
  try {
    TextWindow window = open_window(source);
    error.window_peak = WINDOW_BEHIND + window.capacity;
    TextReader in{std::string_view(), 0, 1, &error, &window};
    return parse_records(in, source.size, table);
  } catch (const std::bad_alloc&) {
    return out_of_memory(error);
  }
}

namespace {

// Moves to the start of the next line. False at the end of the text.
bool next_line(TextReader& in) {
  for (;;) {
    const void* eol = std::memchr(in.text.data() + in.pos, '\n', in.text.size() - in.pos);
    if (eol != nullptr) {
      in.pos = static_cast<size_t>(static_cast<const char*>(eol) - in.text.data()) + 1;
      ++in.line;
      return true;
    }
    in.pos = in.text.size();
    if (!in.more()) return false;
  }
}

// After the last integer of a record: passes over the rest of its line and
// its line end. False if anything but blanks stands there.
bool rest_of_line_blank(TextReader& in) {
  for (;;) {
    for (; in.pos < in.text.size(); ++in.pos) {
      const char c = in.text[in.pos];
      if (c == '\n') {
        ++in.pos;
        ++in.line;
        return true;
      }
      if (!is_space(c)) return false;
    }
    if (!in.more()) return true;
  }
}

// Where a piece's records are, once the pieces before it are placed.
struct PieceSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool begins_line = true;  // `begin` starts the line the reader is on
};

// The records of a piece, from the first line at or after its start on
// which a record starts. Each record must take exactly its FIELD_COUNT
// lines, so that the lines counted before a piece tell where its records
// go. Gives true iff the piece is regular (see PieceOutcome).
template <typename Record>
bool read_piece(TextReader& in, const PieceSpan& bounds, std::vector<Record>& items,
                PieceOutcome& result) {
  constexpr size_t N = FIELD_COUNT<Record>;
  constexpr bool TEXT_LAST = FIELDS<Record>[N - 1].kind == FieldKind::TEXT;
  auto offset = [&] { return bounds.begin + in.window->dropped + in.pos; };
  auto record_starts = [&] { return (in.line - 2) % static_cast<int64_t>(N) == 0; };
  // A piece in which no record starts (a failed source does not count as an end).
  auto none = [&](bool at_end) {
    result.reached_end = at_end;
    return result.regular = in.error->failure == ParseFailure::NONE;
  };
  if (!bounds.begins_line && !next_line(in)) return none(true);
  while (!record_starts()) {
    if (offset() >= bounds.end) return none(false);
    if (!next_line(in)) return none(true);
  }
  size_t r = static_cast<size_t>(in.line - 2) / N;
  result.first = r;
  for (;;) {
    in.look_ahead(LOOKAHEAD);
    const uint64_t here = offset();
    if (here >= bounds.end) break;
    if (in.at_end()) {
      result.reached_end = true;
      break;
    }
    if (r >= items.size()) return false;  // more records than the first line gives
    if constexpr (all_integer_fields<Record>()) {
      // Whole records in the writer's layout, as long as they end in the piece.
      const size_t in_view = in.text.size() - in.pos;
      const size_t owned = bounds.end - here < in_view ? static_cast<size_t>(bounds.end - here) : in_view;
      IntRun run = place_int_run(std::span(in.text.data() + in.pos, owned), items.size() - r,
                                 items.data() + r, result);
      if (run.records > 0) {
        in.pos += run.bytes;
        in.line += static_cast<int64_t>(N * run.records);
        r += run.records;
        continue;
      }
    }
    const int64_t starts_on = in.line;
    in.skip_space();
    if (in.line != starts_on) return false;  // a blank line where a record should start
    Record& record = items[r++];
    if (!read_record(in, record)) return false;
    if (record.id == 0) result.id_zero = true;
    result.highest_id = std::max(result.highest_id, record.id);
    if constexpr (!TEXT_LAST) {
      if (!rest_of_line_blank(in)) return false;
    }
    if (in.line != starts_on + static_cast<int64_t>(N) && !in.at_end()) return false;
  }
  if (in.error->failure != ParseFailure::NONE) return false;
  result.records = r - result.first;
  return result.regular = true;
}

// Tells what the piece counted and learns the line it starts on, exactly
// once: a piece that ends without having told (it ran out of memory) tells
// that it could not count.
struct FirstLineOnce {
  const TextPiece& bounds;
  bool told = false;
  int64_t line = 0;
  bool begins_line = false;
  bool tell(bool counted, uint64_t feeds, bool ends_line) {
    told = true;
    return bounds.place(counted, feeds, ends_line, line, begins_line);
  }
  ~FirstLineOnce() {
    if (!told) tell(false, 0, false);
  }
};

}  // namespace

template <typename Record>
bool parse_piece(const TextSource& text, const TextPiece& bounds, Table<Record>& table,
                 SpareWindow& spare, PieceOutcome& result) {
  result = PieceOutcome{};
  FirstLineOnce place{bounds};
  ParseError error;  // the piece's own: a refusal is told by the pass over the whole text
  const bool last = bounds.end == UINT64_MAX;
  const uint64_t until = last ? std::max<uint64_t>(text.size, bounds.begin) : bounds.end;
  const size_t own = static_cast<size_t>(until - bounds.begin);
  // The piece's bytes seen as a text of their own, from offset 0.
  const TextSource source(own, [&text, &bounds](char* into, size_t room, uint64_t offset) {
    return text.read(into, room, bounds.begin + offset);
  }, piece_window(own));
  try {
    TextWindow window = open_window(source, spare);
    const bool read = slide(window, 0);
    const std::string_view view = window_view(window);
    const size_t counted = std::min(view.size(), own);
    const bool whole = read && (counted == own || last);
    const bool placed = place.tell(whole, count_line_feeds(view.data(), counted),
                                   counted > 0 && view[counted - 1] == '\n');
    bool regular = false;
    if (placed) {
      TextReader in{view, 0, place.line, &error, &window};
      regular = read_piece(in, PieceSpan{bounds.begin, bounds.end, place.begins_line}, table.items,
                           result);
    }
    keep_for_next(window, spare);
    return regular;
  } catch (const std::bad_alloc&) {
    return result.regular = false;
  }
}

// Room for the piece's own bytes at once, and for a record that goes on
// past them.
size_t piece_window(uint64_t own) { return static_cast<size_t>(own) + 2 * LOOKAHEAD; }

#define INSTANTIATE_READERS(Record)                                                   \
  template bool parse_table(std::string_view, Table<Record>&, ParseError&);            \
  template bool parse_table(const TextSource&, Table<Record>&, ParseError&);           \
  template bool parse_piece(const TextSource&, const TextPiece&, Table<Record>&, SpareWindow&, \
                            PieceOutcome&);
FOR_EACH_RECORD_TYPE(INSTANTIATE_READERS)
#undef INSTANTIATE_READERS
