/*
 * Reads the shop's history line by line and writes it either as sentences for the operator or as
 * CSV. Both entry points open the shop's source and go through read_filtered, which hands each
 * line that passes the filter to a callback, so the history is never collected as a list. The
 * callbacks gather text and hand it on in pieces. For a terminal the history is read twice, first
 * to count the lines for the pager and then to show them. Damaged lines do not stop a reading, but
 * they make the exit code EXIT_PROBLEMS.
 */
#include "console/tools/history_report.h"

#include <functional>
#include <vector>

#include "console/messages.h"
#include "console/terminal/encoding.h"
#include "console/terminal/pager.h"
#include "console/tools/command_line.h"
#include "console/tools/shop_source.h"
#include "storage/russian.h"
#include "storage/shop/history_reading.h"

namespace {

// Output is handed on in pieces of about this size.
constexpr size_t PIECE = 64 * 1024;

// IMPORTED leaves the switch for the final return, which also answers for a value outside the
// enumerators. There is no default label, so a compiler that warns of unhandled enumerators can
// point out a new action.
const char* action_text(HistoryAction what) {
  switch (what) {
    case HistoryAction::ENTERED: return msg::HISTORY_ENTERED;
    case HistoryAction::ORDERED_SERVED: return msg::HISTORY_ORDERED_SERVED;
    case HistoryAction::ORDERED_WAITING: return msg::HISTORY_ORDERED_WAITING;
    case HistoryAction::SERVED: return msg::HISTORY_SERVED;
    case HistoryAction::CANCELLED: return msg::HISTORY_CANCELLED;
    case HistoryAction::CORRECTED: return msg::HISTORY_CORRECTED;
    case HistoryAction::REMOVED: return msg::HISTORY_REMOVED;
    case HistoryAction::IMPORTED: break;
  }
  return msg::HISTORY_IMPORTED;
}

const char* record_word(TableId table) {
  switch (table) {
    case TableId::AQUARIUMS: return msg::AQUARIUM_WORD;
    case TableId::FEEDS: return msg::FEED_WORD;
    case TableId::FISHES: return msg::FISH_WORD;
    case TableId::SPECIMENS: return msg::SPECIMEN_WORD;
    case TableId::CLIENTS: return msg::CLIENT_WORD;
    case TableId::ORDERS: break;
  }
  return msg::ORDER_WORD;
}

// A text of the line (code page 866) in UTF-8, a control byte (a tab
// too, which would break the sentence's columns) as '?'.
std::string shown(const std::string& cp866_text) {
  std::string text = cp866_text;
  // Replaced while a character is still one byte, so the change cannot cut into a UTF-8 sequence.
  for (char& ch : text)
    if (is_control_byte(ch) || ch == '\0' || ch == '\t') ch = '?';
  return utf8_of_cp866(text);
}

template <typename Record>
bool numeric_in(const std::string& name) {
  for (const Field<Record>& f : FIELDS<Record>)
    if (name == f.name) return f.kind == FieldKind::INTEGER;
  // A name the table does not have counts as a number, so its value is shown without quotation
  // marks.
  return true;
}

// Whether the field `name` of the table holds a number.
bool numeric_field(TableId table, const std::string& name) {
  switch (table) {
    case TableId::AQUARIUMS: return numeric_in<Aquarium>(name);
    case TableId::FEEDS: return numeric_in<Feed>(name);
    case TableId::FISHES: return numeric_in<Fish>(name);
    case TableId::SPECIMENS: return numeric_in<Specimen>(name);
    case TableId::CLIENTS: return numeric_in<Client>(name);
    case TableId::ORDERS: break;
  }
  return numeric_in<Order>(name);
}

std::string value_text(TableId table, const std::string& field, const std::string& value) {
  return numeric_field(table, field) ? shown(value) : "«" + shown(value) + "»";
}

// The details of a line, after its action.
std::string details(const HistoryLine& line) {
  std::string out;
  if (line.what == HistoryAction::CORRECTED) {
    for (const FieldChange& ch : line.changes) {
      if (!out.empty()) out += ", ";
      out += fill(msg::HISTORY_CHANGE, {shown(ch.field), value_text(line.table, ch.field, ch.before),
                                        value_text(line.table, ch.field, ch.after)});
    }
    return out;
  }
  OrderParts parts;
  // An order whose parts cannot be read falls through to the plain list of fields below.
  if (line.table == TableId::ORDERS && order_parts(line, parts)) {
    out = fill(msg::HISTORY_ORDER_PARTS,
               {std::to_string(parts.fish_id), std::to_string(parts.client_id)});
    if (parts.specimen_id != 0)
      out += fill(msg::HISTORY_ORDER_SPECIMEN, {std::to_string(parts.specimen_id)});
    return out;
  }
  for (size_t i = 0; i < line.values.size(); ++i) {
    // The values start after the id, which the sentence already gives, so values[0] belongs to
    // field 1.
    const std::string name = field_name(line.table, i + 1);
    if (!out.empty()) out += ", ";
    out += name + " " + value_text(line.table, name, line.values[i]);
  }
  return out;
}

// The line as a sentence, in UTF-8, with its line end.
std::string sentence(const HistoryLine& line) {
  std::string when = format_time(line.when);  // 2027-01-03T10:15:00+03:00
  // Cuts by fixed positions: the example above becomes "2027-01-03 10:15:00 +03:00". A text
  // shorter than 19 characters would make substr throw.
  when = when.substr(0, 10) + " " + when.substr(11, 8) + " " + when.substr(19);
  // Nothing is put between the word and the number, so any space there has to be part of the
  // word's own text.
  std::string out = when + "  " + record_word(line.table) + std::to_string(line.id) + ": " +
                    action_text(line.what);
  const std::string more = details(line);
  if (!more.empty()) out += "; " + more;
  return out + " (" + shown(line.counter) + ", " + shown(line.user) + ")\n";
}

struct Filter {
  bool any_table = true;
  TableId table = TableId::AQUARIUMS;
  int32_t id = 0;
  bool takes(const HistoryLine& line) const {
    // An id of 0 takes every record of the table; the id is not looked at while any_table is set.
    return any_table || (line.table == table && (id == 0 || line.id == id));
  }
};

// Reads the history, handing each line the filter takes to `shown_line`;
// damaged lines are said on standard error when `say_damage`. False with
// the error said when the history could not be read.
bool read_filtered(Console& c, const ShopSource& source, const Filter& filter, bool say_damage,
                   const std::function<void(const HistoryLine&)>& shown_line,
                   HistoryReading& reading) {
  const std::string path = join(source.place, HISTORY);
  HistoryVisitor visit;
  // The filter is not asked here: a damaged line is reported even when only one table or record is
  // wanted.
  visit.damaged = [&](int64_t number, const std::string& reason) {
    if (say_damage)
      say_error(c, fill(msg::HISTORY_LINE_SKIPPED, {path, std::to_string(number), reason}));
  };
  visit.line = [&](const HistoryLine& line, int64_t) {
    if (filter.takes(line)) shown_line(line);
  };
  ShopTables none;
  std::string error;
  if (read_tables_and_lines(source, {}, none, visit, reading, error)) return true;
  say_error(c, error);
  return false;
}

}  // namespace

int run_history(Console& c, const std::string& folder, const std::string& table, int32_t id) {
  Filter filter;
  if (!table.empty()) {
    filter.any_table = false;
    if (!table_named(table, filter.table)) return EXIT_PROBLEMS;
    filter.id = id;
  }
  ServerShop server;
  ShopSource source;
  if (!open_source(c, folder, server, source)) return EXIT_PROBLEMS;
  // On a terminal the lines are counted first, so that the pager is
  // chosen without the history being held to be measured.
  HistoryReading counted;
  size_t count = 0;
  // On a pipe the condition stops at on_terminal, so nothing is counted and the history is read
  // once, with count left at 0.
  if (c.on_terminal &&
      !read_filtered(c, source, filter, true, [&count](const HistoryLine&) { ++count; }, counted))
    return EXIT_PROBLEMS;
  bool said = c.on_terminal;  // the damaged lines are said by the first reading only
  bool read = true;
  int64_t damaged = counted.damaged;
  show_paged(c, count, [&](Console& out) {
    std::string text;
    size_t shown_lines = 0;
    HistoryReading reading;
    // The result goes to the outer `read`, as the exit code is worked out after show_paged
    // returns.
    read = read_filtered(out, source, filter, !said, [&](const HistoryLine& line) {
      text += sentence(line);
      ++shown_lines;
      // Keeps the memory to about one piece, however long the history is.
      if (text.size() >= PIECE) {
        say_any(out, text);
        text.clear();
      }
    }, reading);
    // On a pipe there was no counting pass, so the number of damaged lines comes from this
    // reading.
    if (!said) damaged = reading.damaged;
    said = true;
    // Comes before the test of `read`, so that lines read before a failure are still shown.
    say_any(out, text);
    // Without this a failed reading could also be announced as a history with no lines.
    if (!read) return;
    // A missing history and one with no matching line get different messages, and neither by
    // itself changes the exit code.
    if (reading.missing) say(out, std::string(msg::HISTORY_NO_FILE) + "\n");
    else if (shown_lines == 0) say(out, std::string(msg::HISTORY_NO_LINES) + "\n");
  });
  return read && damaged == 0 ? 0 : EXIT_PROBLEMS;
}

int run_export_history(Console& c, const std::string& folder, CsvDialect dialect) {
  ServerShop server;
  ShopSource source;
  if (!open_source(c, folder, server, source)) return EXIT_PROBLEMS;
  Encoding utf8;
  open_encoding("UTF-8", utf8);
  const char sep = csv_separator(dialect);
  // Put in `out` before any line is read, the mark and the column names go out with the first
  // piece, even when no line follows.
  std::string out(dialect == CsvDialect::SEMICOLON ? UTF8_MARK : "");
  for (const char* column : {"when", "what", "table", "id", "counter", "user"})
    out += std::string(column) + sep;
  out += "details\r\n";
  auto text = [&](const std::string& cp866_text) {
    std::string t = cp866_text;
    for (char& ch : t)
      if (is_control_byte(ch) || ch == '\0') ch = '?';
    return csv_field(to_console(utf8, t), dialect);
  };
  HistoryReading reading;
  const bool read = read_filtered(c, source, Filter{}, true, [&](const HistoryLine& line) {
    out += format_time(line.when) + sep + action_word(line.what) + sep + table_base(line.table) +
           sep + std::to_string(line.id) + sep + text(line.counter) + sep + text(line.user) + sep;
    std::string detail;
    // Each field is escaped before it is joined, so the tabs that separate fields are told apart
    // from the text inside them.
    auto add = [&detail](const std::string& field) {
      if (!detail.empty()) detail += '\t';
      detail += escape_history(field);
    };
    if (line.what == HistoryAction::CORRECTED) {
      // Three fields a change, so a correction of two fields gives six.
      for (const FieldChange& ch : line.changes) {
        add(ch.field);
        add(ch.before);
        add(ch.after);
      }
    } else {
      for (const std::string& v : line.values) add(v);
    }
    out += csv_field(to_console(utf8, detail), dialect) + "\r\n";
    if (out.size() >= PIECE) {
      write_bytes(c, out);
      out.clear();
    }
  }, reading);
  // Writes what is left below a full piece, also after a failed reading.
  write_bytes(c, out);
  return read && reading.damaged == 0 ? 0 : EXIT_PROBLEMS;
}
