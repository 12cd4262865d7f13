// The shop's history: one line for every change stored in the tables, with
// its date, kept in the file "history" beside them. The six tables hold no
// date, and their layout stays as it is for the scripts that read them;
// the history is the program's own file and only ever grows at its end.
//
// The file is text in code page 866, like the tables. Its first line is the
// header HISTORY_HEADER; then one line a change, its fields separated by
// tabs:
//
//   <when> <what> <table> <id> <counter> <user> <detail>...
//
// - when: the local date and time with its offset, "2027-01-03T10:15:00+03:00";
// - what: one word of action_word() (ASCII, so that a script can match it);
// - table: the table's file name (table_base), id: the record's id;
// - counter: where the change was made, the terminal's name ("/dev/pts/3")
//   or "pipe"; user: the user's name (or the number of a user without one);
// - details: for CORRECTED, a triple a changed field: its name, the old
//   value, the new; for every other action, the record's fields after its
//   id, in file order (for an order: fish_id, client_id, is_exicuted, so
//   that the fish, the client and the specimen it took are on the line).
//
// Texts are escaped as the edit's form escapes them: "\t" a tab, "\\" a
// backslash, "\n" a line feed, "\xHH" any other control byte; every other
// byte stands for itself. A line never holds a raw tab inside a field, nor
// a raw line feed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/table_registry.h"

inline constexpr const char* HISTORY = "history";  // its name in the folder
inline constexpr const char* HISTORY_HEADER = "fishshop history 1";

enum class HistoryAction {
  ENTERED,          // a record entered at the menus (not an order)
  ORDERED_SERVED,   // an order entered, a specimen taken at once
  ORDERED_WAITING,  // an order entered, no specimen free: it waits
  SERVED,           // a waiting order served later
  CANCELLED,        // a waiting order taken back
  CORRECTED,        // a record's fields changed by --edit
  REMOVED,          // a record removed by --edit
  IMPORTED,         // a record added by --import
};

// "entered", "ordered-served", "ordered-waiting", "served", "cancelled",
// "corrected", "removed", "imported".
const char* action_word(HistoryAction what);
// Returns true iff `word` is one of action_word()'s; `what` is then its action.
bool action_named(std::string_view word, HistoryAction& what);
// True iff the action sold a specimen: an order served at its entry or later.
inline bool sells(HistoryAction what) {
  return what == HistoryAction::ORDERED_SERVED || what == HistoryAction::SERVED;
}

// A local date and time as a line gives it.
struct HistoryTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int offset_minutes = 0;  // east of UTC
};

// "YYYY-MM-DDTHH:MM:SS+HH:MM".
std::string format_time(const HistoryTime& t);
// Returns true iff `text` is such a time, a real date of the years 1-9999
// with an offset within ±23:59.
bool parse_time(std::string_view text, HistoryTime& t);
// The local time of `when` on this machine, with the offset of that moment.
HistoryTime local_time(time_t when);
// Days from 1970-01-01 to the date (of the local date as written).
int64_t day_number(int year, int month, int day);
// The ISO week of the date: its year (which may differ from the date's
// near the new year) and number, weeks starting on Monday.
void iso_week(int year, int month, int day, int& week_year, int& week);

struct FieldChange {
  std::string field;   // the field's name, as field_name() gives it
  std::string before;  // its value, as stored (numbers in decimal)
  std::string after;
};

struct HistoryLine {
  HistoryTime when;
  HistoryAction what = HistoryAction::ENTERED;
  TableId table = TableId::AQUARIUMS;
  int32_t id = 0;
  std::string counter;
  std::string user;
  std::vector<std::string> values;   // the record's fields after its id (not CORRECTED)
  std::vector<FieldChange> changes;  // CORRECTED only: at least one
};

// The record's fields after its id, as a line holds them.
template <typename Record>
std::vector<std::string> record_values(const Record& r) {
  std::vector<std::string> values;
  bool first = true;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (first) {
      first = false;
      continue;
    }
    if (f.kind == FieldKind::INTEGER) values.push_back(std::to_string(r.*(f.integer)));
    else values.emplace_back(r.*(f.text), strnlen(r.*(f.text), NAME_SIZE));
  }
  return values;
}

// The fields that differ between two states of one record (its id among
// them when it changed), in field order.
template <typename Record>
std::vector<FieldChange> record_changes(const Record& before, const Record& after) {
  std::vector<FieldChange> changes;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (f.kind == FieldKind::INTEGER) {
      if (before.*(f.integer) != after.*(f.integer))
        changes.push_back({f.name, std::to_string(before.*(f.integer)),
                           std::to_string(after.*(f.integer))});
    } else {
      std::string old_text(before.*(f.text), strnlen(before.*(f.text), NAME_SIZE));
      std::string new_text(after.*(f.text), strnlen(after.*(f.text), NAME_SIZE));
      if (old_text != new_text) changes.push_back({f.name, old_text, new_text});
    }
  }
  return changes;
}

// A text escaped for a line, and back. unescape_history returns false on a
// backslash that starts no escape.
std::string escape_history(std::string_view text);
bool unescape_history(std::string_view text, std::string& out);

// The line of `line`, ending in '\n'.
std::string history_line_text(const HistoryLine& line);

// Reads one line (without its '\n'). Returns true iff it is a line of the
// format above: a known action and table, an id and numbers that fit an
// int32, a time parse_time takes, as many values as the table's record has
// fields after its id (each numeric one a number), or for CORRECTED one or
// more triples naming fields of the table. Otherwise `reason` says why, in
// Russian, and `line` is unspecified.
bool parse_history_line(std::string_view text, HistoryLine& line, std::string& reason);

// For a line of the orders' table (not CORRECTED): the order's fish, client
// and the specimen it took (0 while it waits), from its values.
struct OrderParts {
  int32_t fish_id = 0;
  int32_t client_id = 0;
  int32_t specimen_id = 0;
};
bool order_parts(const HistoryLine& line, OrderParts& parts);
