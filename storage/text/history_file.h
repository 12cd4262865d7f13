// The shop's history as the saves write it (its lines are history_text.h's):
// the moment and the place of a change (the clock, the counter, the user),
// the block of lines a unit appends in the same save as its tables (see
// FileAppend in save_journal.h), and the start's look at the file's last
// line.
//
// The clock is the system's, unless the environment (FISHSHOP_CLOCK) or a
// test in process fixes it: lines through pipes then carry a time the test
// knows. The counter is the terminal the program runs on, or "pipe"; the
// user, the name of the user the process runs as, or the number of one
// without a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/disk/folder.h"
#include "storage/disk/save_journal.h"
#include "storage/text/history_text.h"

// ---- the clock ----

// The time a line made now carries.
HistoryTime history_now();
// Fixes the clock at `text`, a time in the lines' format; with null or an
// empty text the clock is the system's. False (the clock as it was) when
// `text` is no such time; `error` then says why, in Russian.
bool set_history_clock(const char* text, std::string& error);

// Fixes the clock at `t` for the life of the guard, for tests in process.
class HistoryClockOverride {
 public:
  explicit HistoryClockOverride(const HistoryTime& t);
  ~HistoryClockOverride();
  HistoryClockOverride(const HistoryClockOverride&) = delete;
  HistoryClockOverride& operator=(const HistoryClockOverride&) = delete;

 private:
  std::optional<HistoryTime> previous_;
};

// ---- the counter and the user ----

// Where this run makes its changes: "pipe" until the console names the
// terminal it runs on. Also looks up the user and the local time zone now,
// at start, so that no commit waits for the files they are read from.
void set_history_counter(const std::string& name);
const std::string& history_counter();
// The user the process runs as: the name, or the number of a user without one.
const std::string& history_user();

// ---- the lines of a unit ----

// A line of `what` on the record `id` of `table`, stamped now, here.
HistoryLine history_line(HistoryAction what, TableId table, int32_t id,
                         std::vector<std::string> values = {});
// The same, with the record's fields after its id as its values.
template <typename Record>
HistoryLine record_line(HistoryAction what, const Record& r) {
  return history_line(what, table_id_of<Record>(), r.id, record_values(r));
}

// The append of `lines` to the folder's history, for a save's unit: the
// header first when the history is new or empty.
// REQUIRES: `lines` is not empty.
FileAppend history_append(std::vector<HistoryLine> lines);
// The same, the lines' text handed to the sink piece by piece by `produce`
// (so that an import of millions never holds its lines as records).
FileAppend history_append(std::function<bool(const std::function<bool(std::string_view)>&)> produce);

// ---- at start ----

// After the recovery of an interrupted save: a history whose last byte is
// not a line feed ends in a line cut short. In a writable folder it is cut
// back to its last whole line, with a notice; in one that cannot be written
// it is left, with a notice. Only the file's end is read, however long the
// history. A missing history, an empty one, or something else in its
// place (which every save then refuses) is left as it is. False, with
// `error` set, iff a torn line could not be cut away: the next save would
// join its first line to it.
bool repair_history_tail(const Folder& folder, bool writable, std::vector<std::string>& notices,
                         std::string& error);
