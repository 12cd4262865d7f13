/*
 * Turns history records into tab-separated lines and back, and does the calendar arithmetic on
 * their dates. Escaping leaves no raw tab or line feed inside a text, so reading can split a line
 * at its tabs first and unescape the pieces afterwards. Reading goes from left to right: the
 * action and the table found near the start decide how the remaining pieces are read and which
 * field list they are checked against. The parsers write into the caller's objects as they go, so
 * a false result can leave them half filled.
 */
#include "storage/text/history_text.h"

#include <charconv>
#include <cstdio>

namespace {

struct ActionName {
  HistoryAction what;
  const char* word;
};

// Searched in both directions, by action_word and action_named. Changing a word makes lines
// already written with it unreadable; an action without a row would be written as an empty word,
// which the reader refuses.
constexpr ActionName ACTIONS[] = {
    {HistoryAction::ENTERED, "entered"},
    {HistoryAction::ORDERED_SERVED, "ordered-served"},
    {HistoryAction::ORDERED_WAITING, "ordered-waiting"},
    {HistoryAction::SERVED, "served"},
    {HistoryAction::CANCELLED, "cancelled"},
    {HistoryAction::CORRECTED, "corrected"},
    {HistoryAction::REMOVED, "removed"},
    {HistoryAction::IMPORTED, "imported"},
};

const char HEX[] = "0123456789ABCDEF";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// from_chars takes a leading minus but no plus or space, and fails on overflow such as 2147483648.
// It stops at the first foreign character, so the comparison with `end` is what refuses "12a".
bool parse_int32(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

// Exactly `width` decimal digits.
bool digits(std::string_view text, size_t at, size_t width, int& value) {
  if (at + width > text.size()) return false;
  value = 0;
  // Checked digit by digit, so that a sign cannot pass as part of a fixed-width number.
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// REQUIRES: `month` is 1 to 12, as it indexes the array.
int days_in_month(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

// The tab-separated fields of `text` into `parts`, which keeps its room
// from line to line.
void split_tabs(std::string_view text, std::vector<std::string_view>& parts) {
  // The pieces are views into `text` and last only as long as it does. Empty pieces count: a
  // trailing tab adds one, and an empty text gives one.
  parts.clear();
  size_t start = 0;
  for (;;) {
    size_t tab = text.find('\t', start);
    if (tab == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return;
    }
    parts.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
}

// The values leave out the id, so value i belongs to field i + 1: an order's three values go with
// four fields.
template <typename Record>
bool values_fit(const std::vector<std::string>& values, std::string& reason) {
  if (values.size() + 1 != FIELD_COUNT<Record>) {
    reason = "не то число полей записи";
    return false;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (FIELDS<Record>[i + 1].kind != FieldKind::INTEGER) continue;
    int32_t n;
    if (!parse_int32(values[i], n)) {
      reason = std::string("поле ") + FIELDS<Record>[i + 1].name + " не число";
      return false;
    }
  }
  return true;
}

// Fields are matched by name, not position, and the id may be among them. A numeric field needs a
// number both before and after.
template <typename Record>
bool changes_fit(const std::vector<FieldChange>& changes, std::string& reason) {
  if (changes.empty()) {
    reason = "исправление не называет ни одного поля";
    return false;
  }
  for (const FieldChange& c : changes) {
    const Field<Record>* found = nullptr;
    for (const Field<Record>& f : FIELDS<Record>)
      if (c.field == f.name) found = &f;
    if (found == nullptr) {
      reason = "нет такого поля: " + c.field;
      return false;
    }
    int32_t n;
    if (found->kind == FieldKind::INTEGER &&
        (!parse_int32(c.before, n) || !parse_int32(c.after, n))) {
      reason = "поле " + c.field + " не число";
      return false;
    }
  }
  return true;
}

// Calls `use` with the (empty) table of table `id`, for its record type.
template <typename Use>
bool with_table_type(TableId id, Use&& use) {
  // Never filled: the tables only let with_table choose the record type for `use`.
  static const ShopTables shapes;
  return with_table(shapes, id, use);
}

}  // namespace

const char* action_word(HistoryAction what) {
  for (const ActionName& a : ACTIONS)
    if (a.what == what) return a.word;
  return "";
}

bool action_named(std::string_view word, HistoryAction& what) {
  for (const ActionName& a : ACTIONS)
    if (word == a.word) {
      what = a.what;
      return true;
    }
  return false;
}

std::string format_time(const HistoryTime& t) {
  // The sign is printed apart from the magnitude: -210 becomes '-', 210 / 60 = 3 and 210 % 60 =
  // 30, so "-03:30". Dividing the negative number would put a minus on the minutes too, and -30
  // would lose its sign in the hours.
  const int offset = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.offset_minutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

// The length is tested first, which keeps every fixed index below in range.
bool parse_time(std::string_view text, HistoryTime& t) {
  // 2027-01-03T10:15:00+03:00
  if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
      text[22] != ':')
    return false;
  int oh, om;
  if (!digits(text, 0, 4, t.year) || !digits(text, 5, 2, t.month) ||
      !digits(text, 8, 2, t.day) || !digits(text, 11, 2, t.hour) ||
      !digits(text, 14, 2, t.minute) || !digits(text, 17, 2, t.second) ||
      !digits(text, 20, 2, oh) || !digits(text, 23, 2, om))
    return false;
  // The month's range must be tested before days_in_month uses it. Second 60 is allowed for a leap
  // second.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > days_in_month(t.year, t.month) || t.hour > 23 || t.minute > 59 ||
      t.second > 60 || oh > 23 || om > 59)
    return false;
  t.offset_minutes = (oh * 60 + om) * (text[19] == '-' ? -1 : 1);
  return true;
}

HistoryTime local_time(time_t when) {
  struct tm tm = {};
  localtime_r(&when, &tm);
  HistoryTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // tm_gmtoff is in seconds east of UTC, daylight saving included: 10800 gives 180. localtime_r
  // need not load the time zone itself; set_history_counter calls tzset for that.
  t.offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return t;
}

int64_t day_number(int year, int month, int day) {
  // Days from the civil date, after H. Hinnant's days_from_civil.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last. Subtracting 399 makes the division
  // round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  // Days before the month, March being 0: April gives (153 + 2) / 5 = 31, May 308 / 5 = 61.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080;
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void iso_week(int year, int month, int day, int& week_year, int& week) {
  // Negative before 1970, hence the + 7 after the remainder below.
  const int64_t n = day_number(year, month, day);
  // 1970-01-01 was a Thursday: weekday 1 (Monday) to 7 (Sunday).
  const int weekday = static_cast<int>(((n % 7) + 7 + 3) % 7) + 1;
  const int64_t thursday = n - weekday + 4;  // the Thursday of the same week
  // The year that Thursday falls in is the week's year.
  int y = year;
  // Thursday is at most three days from the date, so one step either way is enough. Sunday
  // 2027-01-03 has its Thursday on 2026-12-31, 364 days after 2026-01-01: week 364 / 7 + 1 = 53 of
  // 2026.
  if (thursday < day_number(y, 1, 1)) --y;
  else if (thursday >= day_number(y + 1, 1, 1)) ++y;
  week_year = y;
  week = static_cast<int>((thursday - day_number(y, 1, 1)) / 7) + 1;
}

std::string escape_history(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // The backslash must be escaped too, or a text holding a backslash and a "t" would come back
      // as a tab.
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (is_control_byte(c) || c == '\0') {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool unescape_history(std::string_view text, std::string& out) {
  if (text.find('\\') == std::string_view::npos) {
    out.assign(text);
    return true;
  }
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash at the very end has no partner, and reading on would leave the view.
    if (i + 1 == text.size()) return false;
    const char next = text[++i];
    if (next == 't') {
      out += '\t';
    } else if (next == '\\') {
      out += '\\';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "\x1B" gives 1 * 16 + 11 = 27. The reader also takes lower-case digits, which the writer
      // does not produce.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string history_line_text(const HistoryLine& line) {
  std::string out = format_time(line.when);
  out += '\t';
  out += action_word(line.what);
  out += '\t';
  out += table_base(line.table);
  out += '\t';
  out += std::to_string(line.id);
  out += '\t';
  out += escape_history(line.counter);
  out += '\t';
  out += escape_history(line.user);
  // Only one of the two lists is written; the other is ignored even if filled.
  if (line.what == HistoryAction::CORRECTED) {
    for (const FieldChange& c : line.changes) {
      out += '\t';
      out += escape_history(c.field);
      out += '\t';
      out += escape_history(c.before);
      out += '\t';
      out += escape_history(c.after);
    }
  } else {
    for (const std::string& v : line.values) {
      out += '\t';
      out += escape_history(v);
    }
  }
  out += '\n';
  return out;
}

bool parse_history_line(std::string_view text, HistoryLine& line, std::string& reason) {
  // A report reads a million lines into one HistoryLine: the fields' and
  // the values' strings keep their room from line to line.
  thread_local std::vector<std::string_view> parts;
  split_tabs(text, parts);
  // Also keeps the `parts.size() - 6` below from wrapping around.
  if (parts.size() < 6) {
    reason = "меньше шести полей";
    return false;
  }
  if (!parse_time(parts[0], line.when)) {
    reason = "не время вида 2027-01-03T10:15:00+03:00";
    return false;
  }
  if (!action_named(parts[1], line.what)) {
    reason = "неизвестное действие";
    return false;
  }
  bool table_known = false;
  for (TableId id : all_table_ids())
    if (parts[2] == table_base(id)) {
      line.table = id;
      table_known = true;
    }
  if (!table_known) {
    reason = "неизвестная таблица";
    return false;
  }
  if (!parse_int32(parts[3], line.id)) {
    reason = "номер записи не число";
    return false;
  }
  if (!unescape_history(parts[4], line.counter) || !unescape_history(parts[5], line.user)) {
    reason = "неверная escape-последовательность";
    return false;
  }
  if (line.what == HistoryAction::CORRECTED) {
    // Clears what an earlier line may have left in the reused object.
    line.values.clear();
    // No triples at all passes here and is refused by changes_fit.
    if ((parts.size() - 6) % 3 != 0) {
      reason = "исправление не тройками полей";
      return false;
    }
    // Twelve pieces make two changes; piece 9 starts change (9 - 6) / 3 = 1.
    line.changes.resize((parts.size() - 6) / 3);
    for (size_t i = 6; i < parts.size(); i += 3) {
      FieldChange& c = line.changes[(i - 6) / 3];
      if (!unescape_history(parts[i], c.field) || !unescape_history(parts[i + 1], c.before) ||
          !unescape_history(parts[i + 2], c.after)) {
        reason = "неверная escape-последовательность";
        return false;
      }
    }
    // Checked after unescaping, so names and numbers are compared in their plain form.
    return with_table_type(line.table, [&](const auto& table) {
      return changes_fit<record_of<decltype(table)>>(line.changes, reason);
    });
  }
  line.changes.clear();
  line.values.resize(parts.size() - 6);
  for (size_t i = 6; i < parts.size(); ++i) {
    if (!unescape_history(parts[i], line.values[i - 6])) {
      reason = "неверная escape-последовательность";
      return false;
    }
  }
  return with_table_type(line.table, [&](const auto& table) {
    return values_fit<record_of<decltype(table)>>(line.values, reason);
  });
}

// Tests the shape itself, so a line built by hand may be passed too. `parts` may be partly set
// when a value is not a number.
bool order_parts(const HistoryLine& line, OrderParts& parts) {
  if (line.table != TableId::ORDERS || line.what == HistoryAction::CORRECTED ||
      line.values.size() != 3)
    return false;
  return parse_int32(line.values[0], parts.fish_id) &&
         parse_int32(line.values[1], parts.client_id) &&
         parse_int32(line.values[2], parts.specimen_id);
}
