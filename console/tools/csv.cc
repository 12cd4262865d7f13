#include "console/tools/csv.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "console/messages.h"
#include "storage/pool/pieces.h"
#include "storage/russian.h"

const char* const CSV_DIALECT_NAMES = "comma, semicolon";

bool csv_dialect_named(std::string_view name, CsvDialect& dialect) {
  if (name == "comma") dialect = CsvDialect::COMMA;
  else if (name == "semicolon") dialect = CsvDialect::SEMICOLON;
  else return false;
  return true;
}

bool csv_needs_mark(std::string_view text) {
  constexpr std::string_view STARTS = "=+-@\t\r'";
  return !text.empty() && STARTS.find(text.front()) != std::string_view::npos;
}

std::string_view csv_unmarked(std::string_view cell) {
  if (cell.size() >= 2 && cell.front() == CSV_TEXT_MARK && csv_needs_mark(cell.substr(1)))
    cell.remove_prefix(1);
  return cell;
}

std::string csv_field(std::string_view text, CsvDialect dialect) {
  const bool semicolon = dialect == CsvDialect::SEMICOLON;
  const std::string mark = semicolon && csv_needs_mark(text) ? std::string(1, CSV_TEXT_MARK) : "";
  const char* must_quote = semicolon ? ";,\"\r\n" : ",\"\r\n";
  if (text.find_first_of(must_quote) == std::string_view::npos) return mark + std::string(text);
  std::string quoted = "\"" + mark;
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

// The most bytes a record's row takes: an integer of at most 11
// characters, a text of at most MAX_TEXT characters of at most
// MAX_CHARACTER_BYTES each, its quotes doubled, the quotes around it and
// the mark, a separator after each field and the line end.
template <typename Record>
constexpr size_t most_row_bytes() {
  size_t bytes = 2;
  for (const Field<Record>& f : FIELDS<Record>)
    bytes += 1 + (f.kind == FieldKind::INTEGER ? 11 : 3 + MAX_TEXT * MAX_CHARACTER_BYTES);
  return bytes;
}

// The mark where the dialect has one and the header of the listing's
// column names.
template <typename Record>
std::string csv_header(CsvDialect dialect) {
  std::string out(dialect == CsvDialect::SEMICOLON ? UTF8_MARK : "");
  for (size_t i = 0; i < FIELD_COUNT<Record>; ++i) {
    if (i > 0) out += csv_separator(dialect);
    out += csv_field(FIELDS<Record>[i].name, dialect);
  }
  return out + "\r\n";
}

// Writes rows at `p` (room for most_row_bytes() each) and gives the new end.
// A text goes out as csv_field writes it after to_console: the bytes that
// decide its quotes and its mark are ASCII, which code page 866 and UTF-8
// share and which no other character's UTF-8 bytes hold, so they are
// looked for in the stored bytes, and each stored byte becomes its UTF-8
// bytes on its own (`form`).
template <typename Record>
struct RowWriter {
  const Encoding& utf8;
  const ByteForm* form;  // null: a text goes through to_console whole
  CsvDialect dialect;
  std::string shown;     // for a text that goes through to_console
  bool control = false;  // a text held a control byte, written as '?'

  char* text(char* p, const char* field) {
    const size_t n = strnlen(field, MAX_TEXT);
    if (form == nullptr) {
      // A control byte (only a hand-edited file can hold one) goes out as
      // '?', as the screen shows it: no escape reaches the terminal or the
      // spreadsheet. run_export says which records had one.
      shown.assign(field, n);
      for (char& ch : shown)
        if (is_control_byte(ch)) {
          ch = '?';
          control = true;
        }
      // No character of code page 866 takes more than MAX_CHARACTER_BYTES.
      const std::string out = csv_field(to_console(utf8, shown), dialect);
      std::memcpy(p, out.data(), out.size());
      return p + out.size();
    }
    const bool semicolon = dialect == CsvDialect::SEMICOLON;
    bool quoted = false;
    for (size_t i = 0; i < n && !quoted; ++i) {
      const char ch = field[i];
      quoted = ch == '"' || ch == ',' || (semicolon && ch == ';');
    }
    if (quoted) *p++ = '"';
    // A control byte is '?' by then, which needs no mark.
    if (semicolon && n > 0 && !is_control_byte(field[0]) && csv_needs_mark(std::string_view(field, 1)))
      *p++ = CSV_TEXT_MARK;
    for (size_t i = 0; i < n; ++i) {
      const char ch = field[i];
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) {
        if (ch == '"') *p++ = '"';
        const bool is_control = is_control_byte(ch);
        control |= is_control;
        *p++ = is_control ? '?' : ch;
      } else {
        std::memcpy(p, form->text[b], 4);
        p += form->length[b];
      }
    }
    if (quoted) *p++ = '"';
    return p;
  }

  char* rows(char* p, const Record* r, const Record* end) {
    const char separator = csv_separator(dialect);
    for (; r != end; ++r) {
      visit_fields<Record>([&](auto i) {
        constexpr Field<Record> field = FIELDS<Record>[i];
        if constexpr (i > 0) *p++ = separator;
        if constexpr (field.kind == FieldKind::INTEGER)
          p = std::to_chars(p, p + 11, (*r).*field.integer).ptr;
        else
          p = text(p, (*r).*field.text);
        return true;
      });
      *p++ = '\r';
      *p++ = '\n';
    }
    return p;
  }
};

}  // namespace

template <typename Record>
bool write_csv(const Table<Record>& table, const Encoding& utf8, CsvDialect dialect,
               const CsvSink& sink, bool* control_written) {
  const std::string header = csv_header<Record>(dialect);
  const size_t records = table.items.size();
  // Pieces of up to four splits of text, as a table file is formatted.
  const size_t per_piece = std::max<size_t>(1, 4 * split_bytes() / most_row_bytes<Record>());
  std::optional<ThreadPool> own;
  ThreadPool* pool = pool_for_pieces(own, records / per_piece);
  if (pool != nullptr && pool->size() == 1) pool = nullptr;
  PiecesInOrder job;
  // One piece at least: an empty table still has its header.
  job.pieces = std::max<size_t>(1, (records + per_piece - 1) / per_piece);
  const size_t rows = std::min(records, per_piece);
  const size_t room = header.size() + rows * most_row_bytes<Record>();
  // Two buffers for each thread, in some 16 MB at most; one without a pool.
  job.slots = pool == nullptr ? 1 : std::clamp<size_t>(2 * pool->size(), 2, std::max<size_t>(2, (16 << 20) / room));
  struct Buffer {
    std::unique_ptr<char[]> text;
    size_t size = 0;
    bool control = false;
  };
  std::vector<Buffer> buffer(job.slots);
  for (Buffer& b : buffer) b.text = std::make_unique_for_overwrite<char[]>(room);
  const ByteForm* form = byte_form(utf8);
  job.make = [&](size_t k, size_t slot) {
    RowWriter<Record> writer{utf8, form, dialect, {}};
    char* const start = buffer[slot].text.get();
    char* p = start;
    if (k == 0) p = std::copy(header.begin(), header.end(), p);
    const Record* r = table.items.data() + std::min(records, k * per_piece);
    const Record* const end = table.items.data() + std::min(records, (k + 1) * per_piece);
    p = writer.rows(p, r, end);
    buffer[slot].size = static_cast<size_t>(p - start);
    buffer[slot].control = writer.control;
  };
  if (control_written != nullptr) *control_written = false;
  job.hand_over = [&](size_t, size_t slot) {
    if (control_written != nullptr) *control_written |= buffer[slot].control;
    return sink(std::string_view(buffer[slot].text.get(), buffer[slot].size));
  };
  return make_in_order(pool, job);
}

template <typename Record>
std::string csv_of(const Table<Record>& table, const Encoding& utf8, CsvDialect dialect) {
  std::string out;
  write_csv(table, utf8, dialect, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

#define FISHSHOP_CSV_OF(Record)                                                        \
  template bool write_csv(const Table<Record>&, const Encoding&, CsvDialect, const CsvSink&, bool*); \
  template std::string csv_of(const Table<Record>&, const Encoding&, CsvDialect);
FISHSHOP_CSV_OF(Aquarium)
FISHSHOP_CSV_OF(Feed)
FISHSHOP_CSV_OF(Fish)
FISHSHOP_CSV_OF(Specimen)
FISHSHOP_CSV_OF(Client)
FISHSHOP_CSV_OF(Order)
#undef FISHSHOP_CSV_OF

std::string csv_fault_text(CsvFault fault) {
  switch (fault) {
    case CsvFault::TOO_LONG:
      return fill(msg::CSV_TOO_LONG, {std::to_string(MAX_CSV_RECORD)});
    case CsvFault::UNCLOSED_QUOTE: return msg::CSV_UNCLOSED_QUOTE;
    case CsvFault::AFTER_QUOTE: return msg::CSV_AFTER_QUOTE;
    case CsvFault::NONE: break;
  }
  return "";
}

// ---- reading ----

CsvReader::CsvReader(std::optional<CsvDialect> dialect, Take take)
    : take_(std::move(take)), dialect_(dialect) {}

void CsvReader::feed(std::string_view piece) {
  if (refusal_ != nullptr) return;
  if (!deciding_) {
    scan(piece);
    return;
  }
  // The first line is gathered whole (up to a record's size) before a byte
  // of it is read, since its separators decide the dialect.
  size_t i = 0;
  for (; i < piece.size(); ++i) {
    const char ch = piece[i];
    if (ch == '"') head_quoted_ = !head_quoted_;
    else if (ch == '\n' && !head_quoted_ && head_content_) break;
    else if (ch != '\r' && ch != '\n') head_content_ = true;
    if (head_.size() + i >= MAX_CSV_RECORD) break;
  }
  if (i == piece.size()) {
    head_.append(piece);
    return;
  }
  head_.append(piece.substr(0, i + 1));
  decide();
  if (refusal_ == nullptr) scan(piece.substr(i + 1));
}

void CsvReader::decide() {
  deciding_ = false;
  std::string_view head(head_);
  if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") {
    refusal_ = msg::CSV_UTF16;
    return;
  }
  marked_ = head.substr(0, UTF8_MARK.size()) == UTF8_MARK;
  if (marked_) head.remove_prefix(UTF8_MARK.size());
  if (!dialect_) {
    bool quoted = false;
    for (char ch : head) {
      if (ch == '"') quoted = !quoted;
      if (quoted) continue;
      if (ch == ';' || ch == ',') {
        dialect_ = ch == ';' ? CsvDialect::SEMICOLON : CsvDialect::COMMA;
        break;
      }
    }
    if (!dialect_) dialect_ = marked_ ? CsvDialect::SEMICOLON : CsvDialect::COMMA;
  }
  separator_ = csv_separator(*dialect_);
  for (char ch : {separator_, '\n', '\r'}) ends_run_[static_cast<unsigned char>(ch)] = true;
  std::string gathered = std::move(head_);
  head_.clear();
  head_.shrink_to_fit();
  scan(std::string_view(gathered).substr(marked_ ? UTF8_MARK.size() : 0));
}

void CsvReader::finish() {
  if (deciding_) decide();
  if (refusal_ != nullptr || !in_record_) return;
  if (state_ == State::QUOTED && fault_ == CsvFault::NONE) fault_ = CsvFault::UNCLOSED_QUOTE;
  end_field();
  end_record();
}

void CsvReader::start_record() {
  in_record_ = true;
  record_.line = line_;
  record_.bytes.clear();
  record_.ends.clear();
  fault_ = CsvFault::NONE;
}

void CsvReader::append(std::string_view bytes) {
  if (fault_ == CsvFault::TOO_LONG) return;
  if (record_.bytes.size() + record_.ends.size() + bytes.size() > MAX_CSV_RECORD) {
    fault_ = CsvFault::TOO_LONG;
    return;
  }
  record_.bytes.append(bytes);
}

void CsvReader::end_field() {
  if (cr_last_ && fault_ != CsvFault::TOO_LONG) record_.bytes.pop_back();  // it was the line end's
  cr_last_ = false;
  after_quote_ = false;
  state_ = State::FIELD_START;
  if (fault_ == CsvFault::TOO_LONG) return;
  if (record_.bytes.size() + record_.ends.size() + 1 > MAX_CSV_RECORD) {
    fault_ = CsvFault::TOO_LONG;
    return;
  }
  record_.ends.push_back(record_.bytes.size());
}

void CsvReader::end_record() {
  in_record_ = false;
  if (fault_ == CsvFault::NONE && record_.bytes.empty()) return;  // a blank line or row
  take_(record_, fault_);
}

// One state machine over the bytes, a case for each state, each taking a
// whole run of plain or quoted bytes at once: split into steps it would
// pass the cursor and the state back and forth on every byte of the import.
void CsvReader::scan(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    if (!in_record_) start_record();
    switch (state_) {
      case State::FIELD_START:
        if (*p == '"') {
          state_ = State::QUOTED;
          ++p;
          continue;
        }
        state_ = State::UNQUOTED;
        [[fallthrough]];
      case State::UNQUOTED: {
        // A run of plain bytes at once; a quote inside an unquoted field is
        // taken as it is, as spreadsheets take it.
        const char* run = p;
        while (p < end && !ends_run_[static_cast<unsigned char>(*p)]) ++p;
        if (p > run) {
          if (after_quote_ && fault_ == CsvFault::NONE) fault_ = CsvFault::AFTER_QUOTE;
          append(std::string_view(run, static_cast<size_t>(p - run)));
          cr_last_ = false;
        }
        if (p == end) break;
        const char ch = *p++;
        if (ch == separator_) {
          end_field();
        } else if (ch == '\n') {
          ++line_;
          end_field();
          end_record();
        } else {  // a CR: the line end's, if a line feed follows
          if (cr_last_ && after_quote_ && fault_ == CsvFault::NONE) fault_ = CsvFault::AFTER_QUOTE;
          append("\r");
          cr_last_ = fault_ != CsvFault::TOO_LONG;
        }
        break;
      }
      case State::QUOTED: {
        const char* quote =
            static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        const char* run_end = quote == nullptr ? end : quote;
        line_ += std::count(p, run_end, '\n');
        append(std::string_view(p, static_cast<size_t>(run_end - p)));
        p = run_end;
        if (quote != nullptr) {
          state_ = State::QUOTE_IN_QUOTED;
          ++p;
        }
        break;
      }
      case State::QUOTE_IN_QUOTED:
        if (*p == '"') {  // a doubled quote is one quote of the text
          append("\"");
          state_ = State::QUOTED;
          ++p;
        } else {
          state_ = State::UNQUOTED;
          after_quote_ = true;
        }
        break;
    }
  }
}
