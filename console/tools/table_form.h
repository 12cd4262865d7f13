// The form in which `fishshop --edit` shows tables in the operator's own
// editor, and the strict reading of the form back.
//
// The form is text in the console's codeset, so that the editor shows
// Russian. It holds one part per table: the column names as the listing
// prints them, then one record a line in table order, its fields separated
// by tabs. In a text a tab is written \t, a backslash \\, and a byte the
// codeset cannot show (or a control byte a hand-edited file holds) \xHH,
// its code page 866 code in hexadecimal; the operator may type any of them.
// So every line reads back to the very record it was written from.
//
// Reading back refuses every line that is not such a record, naming its
// line, its field and the reason: a changed or new record must keep the
// rules of a record on its own (rule_book.h) too; a line left as shown is
// taken as it is, whatever the file held. Nothing of a refused form is
// taken. The form is read a line at a time through a fixed window and
// compared with the shown tables as it comes: what is kept is what the form
// changes, not the records it holds (FormReader).
//
// What a text may hold is one rule at every door (the menus, this form, the
// import): text_rule in storage/rules/rule_book.h, on is_control_byte of
// storage/records.h. A control byte in a changed line is refused with its
// line and field; a zero byte, which would end a stored text where it
// stands, is refused so in any line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/encoding.h"
#include "storage/rules/rule_book.h"
#include "storage/records.h"
#include "storage/text/history_text.h"
#include "storage/text/table_files.h"

// A form larger than this is refused before it is read. The largest table
// the program is made for (some millions of records) shows in a few hundred
// megabytes, each stored byte written as at most four; a bigger file is not
// the form the editor was given (another file saved over it, a runaway
// script), and reading it would only keep the operator waiting.
inline constexpr uint64_t MAX_FORM_SIZE = uint64_t{2} << 30;
// A longer line is refused without being kept: a record's line holds at most
// six numbers, or a number or two and a text of 99 characters written as at
// most four bytes each.
inline constexpr size_t MAX_FORM_LINE = 4096;

// The form of the tables `ids` of `tables`, in that order, handed to `sink`
// piece by piece; false iff the sink refused a piece.
bool write_form(const ShopTables& tables, const std::vector<TableId>& ids,
                const Encoding& encoding, const std::function<bool(std::string_view)>& sink);
// The same as one text, for one table.
template <typename Record>
std::string format_form(const Table<Record>& table, const Encoding& encoding);

// One line of the form that cannot be taken.
struct FormProblem {
  int64_t line = 0;    // from 1
  std::string field;   // the column's name, or empty for the line as a whole
  std::string reason;  // Russian, in UTF-8
};

// What a form does to one table: records added (new lines), changed (a
// record's line altered; the order of lines aside) and removed.
struct FormChanges {
  size_t added = 0, changed = 0, removed = 0;
};

// What a form does to the records of its tables, for a store that writes
// records one by one by their ids rather than whole tables (a shop on a
// server), of each table in the ShopTables below:
// - `before`: each shown record the form changes, moves or removes, as
//   shown;
// - `after`: each record the form changes, moves or adds, as the form has
//   it (a record in both, by its id, is changed or only moved);
// - `given`: the ids the form gave to its new lines (id 0), in form order;
// - `reordered_from`: the place in the edited table from which on its
//   records no longer stand in the shown order (its first moved or added
//   record), or the edited table's size: the records before it are shown
//   records that kept their order.
struct FormEffect {
  ShopTables before, after;
  std::vector<int32_t> given[6];    // by TableId
  size_t reordered_from[6] = {};    // by TableId
};

// Reads a form of the tables `ids` back, line by line, against the tables
// it was made from. Memory: beside the shown tables, one byte a shown
// record while reading, and the records the form changes, adds, moves or
// removes, whatever the tables' size; the form itself passes through
// read_form's window. So an edit of a table of millions costs about what
// holding it costs, as a start does, and not a second copy of it: an edit
// fits wherever a start of the shop fits, and the edits an operator makes
// by hand (a few lines) cost nothing more to speak of.
class FormReader {
 public:
  FormReader(const ShopTables& shown, const std::vector<TableId>& ids, const Encoding& encoding);
  ~FormReader();
  FormReader(const FormReader&) = delete;
  FormReader& operator=(const FormReader&) = delete;

  // The next line of the form, without its line end.
  void line(std::string_view text);
  // The next line, of which only its first bytes were kept: it is refused.
  void too_long_line();

  // Returns true iff every line was taken. Otherwise `problems` lists
  // every line that failed (in line order), and nothing can be applied.
  bool finish(std::vector<FormProblem>& problems);
  // The same, then apply(edited). REQUIRES: `edited` holds the tables
  // shown (the same tables or a copy).
  bool finish(ShopTables& edited, std::vector<FormProblem>& problems);

  // After a finish that took the form: whether it leaves every table as
  // it was (a form changed only in what reads back the same), whether it
  // changes table `table`, and the counts for it.
  bool unchanged() const;
  bool changes(TableId table) const;
  FormChanges counts(TableId table) const;
  // The history's lines of the form's changes, table by table (see
  // FormPart::history in form_part.h), stamped now. REQUIRES: after a
  // finish that took the form, before apply() (or after undo()).
  std::vector<HistoryLine> history_lines() const;
  // What the form does to the records, into `effect` (emptied first). Same
  // REQUIRES as history_lines.
  void effect(FormEffect& effect) const;

  // Makes the tables of the form in `tables` what the form says, in place:
  // a record of id 0 gets a fresh id above the table's last_id, so that no
  // id is given twice, and the records keep the form's order. undo() makes
  // them as they were shown again (last_id and kept_id too), and apply()
  // may follow once more. REQUIRES: `tables` are the tables shown, or an
  // equal copy, as they stand since the last apply or undo.
  void apply(ShopTables& tables);
  void undo(ShopTables& tables);

  // The first line of the form that gave a record of `table` with this id,
  // or 0 when the form has no such table or record. After finish.
  int64_t line_of(TableId table, int32_t id) const;

 private:
  struct Parts;
  Parts* parts_;
};

// Feeds a form's text, as a reader gives it piece by piece (as
// read_file_in_pieces hands it), to `form` a line at a time through a
// window of fixed size. False iff the reader failed.
bool read_form(const std::function<long(char* into, size_t room)>& read, FormReader& form);

// One table's form read back from a whole text: the same as above with one
// part. `shown` is the table the form was made from; with only `last_id`
// given, it is an empty table with that last id.
template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, const Table<Record>& shown,
                Table<Record>& table, std::vector<FormProblem>& problems);
template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, int32_t last_id,
                Table<Record>& table, std::vector<FormProblem>& problems);

// Returns true iff every field of `a` equals that of `b` (texts up to
// their terminator).
template <typename Record>
bool same_record(const Record& a, const Record& b);

// "Строка 5, поле fio: текст длиннее 99 символов"; a problem of no line
// (the shop as a whole) is its reason alone.
std::string describe(const FormProblem& problem);

// What the form says of a rule a record breaks on its own ("вес должен
// быть больше 0"), for other readers of records to say it alike.
const char* own_rule_reason(Rule rule);
// An integer field as the form takes it: optionally signed decimal within
// 32 bits, blanks around it allowed. Returns nullptr, or why it is none.
const char* read_form_integer(std::string_view text, int32_t& value);
