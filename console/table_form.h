// The form in which `fishshop --edit` shows a table in the operator's own
// editor, and the strict reading of the form back.
//
// The form is text in the console's codeset, so that the editor shows
// Russian: a first line with the column names as the listing prints them,
// then one record a line in table order, its fields separated by tabs. A
// tab or a backslash inside a text is written \t or \\ and read back so.
// Reading back refuses every line that is not such a record, naming its
// line, its field and the reason; nothing of a refused form is taken.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/encoding.h"
#include "storage/records.h"

template <typename Record>
std::string format_form(const Table<Record>& table, const Encoding& encoding);

// One line of the form that cannot be taken.
struct FormProblem {
  int line = 0;       // from 1
  std::string field;  // the column's name, or empty for the line as a whole
  std::string reason;  // Russian, in UTF-8
};

// Reads the edited form. Returns true iff every line is a well-formed
// record (empty lines are skipped); `table` then holds them in the form's
// order, a record with id 0 given a fresh id above `last_id`, the highest
// id the table had before the edit, so that the id of a removed record is
// never given to a new one. Otherwise `problems` lists each line that fails
// and `table` is left as it was.
template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, int32_t last_id,
                Table<Record>& table, std::vector<FormProblem>& problems);

// The same for a form made by format_form from `shown`: ids are fresh above
// its last_id, and a line left exactly as format_form wrote it gives back
// the very record it was written from. So a record whose text the console's
// codeset cannot show (written there as '?') or that holds a control
// character from a hand-edited file is kept byte for byte unless the
// operator changes its line. Records that showed alike come back in the
// order the form showed them.
template <typename Record>
bool parse_form(std::string_view text, const Encoding& encoding, const Table<Record>& shown,
                Table<Record>& table, std::vector<FormProblem>& problems);

// Returns true iff every field of `a` equals that of `b` (texts up to
// their terminator).
template <typename Record>
bool same_record(const Record& a, const Record& b);

// "Строка 5, поле fio: текст длиннее 99 символов".
std::string describe(const FormProblem& problem);
