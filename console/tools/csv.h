// CSV as the program writes it (--export) and reads it back (--import).
//
// Two dialects, told apart by their separator:
// - COMMA is RFC 4180: fields separated by commas, a field quoted (its
//   quotes doubled) iff it holds a comma, a quote or a line end, CRLF after
//   every row, no byte-order mark. Tools read it (csvkit, sqlite3, Python).
// - SEMICOLON is what a spreadsheet in a Russian setting reads and saves:
//   the comma is its decimal mark, so its list separator is ';'. The text
//   opens with a UTF-8 byte-order mark, without which Excel and LibreOffice
//   take the bytes for the system's code page. A field is quoted iff it holds
//   ';', ',', a quote or a line end, so that a spreadsheet told to split at
//   both marks still sees one field. A text cell that a spreadsheet would
//   take for a formula or a command (it begins with '=', '+', '-', '@', a
//   tab or a carriage return), or that begins with the apostrophe by which
//   a spreadsheet keeps such a cell text, gets an apostrophe in front
//   (inside the quotes where the field has them): a client named "=1+1"
//   stays a name when the file is opened. The reader takes it off again.
//   COMMA writes every text as it is: it is for tools, not for a person
//   with a spreadsheet.
// Texts are UTF-8 in both.
//
// The reader takes either dialect, with or without a mark, and any line
// ends (CRLF or LF). It is fed the text piece by piece and hands over one
// record at a time, so that its memory is one record (at most
// MAX_CSV_RECORD bytes kept), whatever the size of the text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/encoding.h"
#include "storage/records.h"

enum class CsvDialect { COMMA, SEMICOLON };

// The names the option --csv takes: "comma" and "semicolon". Returns true
// iff `name` is one of them; `dialect` is then its dialect.
bool csv_dialect_named(std::string_view name, CsvDialect& dialect);
// "comma, semicolon", for messages.
extern const char* const CSV_DIALECT_NAMES;

inline constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

constexpr char csv_separator(CsvDialect dialect) {
  return dialect == CsvDialect::SEMICOLON ? ';' : ',';
}

// One text field of a row in the dialect: quoted where it must be, and in
// SEMICOLON marked where it must be (see above).
std::string csv_field(std::string_view text, CsvDialect dialect = CsvDialect::COMMA);

// The apostrophe of SEMICOLON's text cells: the character that keeps a
// cell text, and whether a text needs it in front.
inline constexpr char CSV_TEXT_MARK = '\'';
bool csv_needs_mark(std::string_view text);
// A text cell of SEMICOLON as read back, without the apostrophe csv_field
// put in front: one is taken away only where one of the characters that
// need it follows, so that a spreadsheet's own "'Ромашка" keeps its own.
std::string_view csv_unmarked(std::string_view cell);

// The table as CSV in the dialect: the mark where the dialect has one, a
// header of the listing's column names, one row per record; texts
// converted from code page 866 by `utf8`, a control byte in them (but a
// tab) written as '?'.
template <typename Record>
std::string csv_of(const Table<Record>& table, const Encoding& utf8, CsvDialect dialect);

// The same text handed to `sink` in pieces of about a megabyte, in order,
// so that it is never held whole: a large table is formatted in pieces of
// rows on several threads (storage/pool/pieces.h), a few pieces held at
// once, and the sink called on the calling thread. The bytes are those of
// one thread. Returns true iff the sink took every piece; stops at the
// first it refuses. `control_written`, when given, tells whether a text of
// the pieces handed over held a control byte (written as '?').
using CsvSink = std::function<bool(std::string_view piece)>;
template <typename Record>
bool write_csv(const Table<Record>& table, const Encoding& utf8, CsvDialect dialect,
               const CsvSink& sink, bool* control_written = nullptr);

// A record read back larger than this (its fields' bytes and separators)
// is refused without being kept: a row of the largest record is six
// numbers, or a text of 99 characters of at most four bytes each.
inline constexpr size_t MAX_CSV_RECORD = 4096;

// One record of a CSV text: its fields' bytes as the text holds them, the
// quotes around a field taken off and a doubled quote made one.
struct CsvRecord {
  int64_t line = 0;          // where the record begins, from 1
  std::string bytes;         // the fields one after another
  std::vector<size_t> ends;  // where each field ends in `bytes`

  size_t size() const { return ends.size(); }
  std::string_view field(size_t i) const {
    size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(from, ends[i] - from);
  }
};

// Why a record cannot be read whole.
enum class CsvFault {
  NONE,
  TOO_LONG,        // longer than MAX_CSV_RECORD: only its first bytes are kept
  UNCLOSED_QUOTE,  // a quoted field runs to the end of the text
  AFTER_QUOTE,     // a quoted field's closing quote is followed by more than a separator
};
// The reason in Russian (UTF-8), as the form of --edit words its own.
std::string csv_fault_text(CsvFault fault);

// Reads a CSV text fed to it piece by piece. A line that holds nothing, and
// a row whose fields are all empty (what a spreadsheet writes for a blank
// row), is no record. A record that cannot be read whole is handed over
// with its fault, still in its place, so that the records after it keep
// theirs.
class CsvReader {
 public:
  using Take = std::function<void(const CsvRecord& record, CsvFault fault)>;

  // With no dialect given, the first line decides: ';' between its fields
  // makes SEMICOLON, ',' makes COMMA; with neither (one column), a mark
  // makes SEMICOLON. A mark is taken off wherever it is given.
  CsvReader(std::optional<CsvDialect> dialect, Take take);

  void feed(std::string_view piece);
  // The end of the text: the last record, ended or not, is handed over.
  void finish();

  // After the first line: whether the text began with a UTF-8 mark, and
  // its dialect.
  bool marked() const { return marked_; }
  CsvDialect dialect() const { return dialect_.value_or(CsvDialect::COMMA); }
  // Why the text as a whole is no CSV the reader can take (it is UTF-16),
  // or nullptr; no record is handed over then.
  const char* refusal() const { return refusal_; }

 private:
  enum class State { FIELD_START, UNQUOTED, QUOTED, QUOTE_IN_QUOTED };
  void decide();
  void scan(std::string_view text);
  void start_record();
  void end_field();
  void end_record();
  void append(std::string_view bytes);

  Take take_;
  std::optional<CsvDialect> dialect_;
  bool deciding_ = true;  // the first line is still being gathered in head_
  std::string head_;
  bool head_quoted_ = false, head_content_ = false;
  bool marked_ = false;
  const char* refusal_ = nullptr;

  char separator_ = ',';
  bool ends_run_[256] = {};  // the bytes that end a run of an unquoted field
  State state_ = State::FIELD_START;
  int64_t line_ = 1;
  bool in_record_ = false;
  bool after_quote_ = false;  // the field's closing quote has been seen
  bool cr_last_ = false;      // the field's last byte is a CR outside quotes
  CsvFault fault_ = CsvFault::NONE;
  CsvRecord record_;
};
