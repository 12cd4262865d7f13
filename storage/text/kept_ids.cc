/*
 * Turns the kept ids of the tables into lines of text and back. Parsing gathers ids in a scratch
 * ShopTables and copies them to the caller's tables only after the last line passes, so a refused
 * text changes nothing there.
 */
#include "storage/text/kept_ids.h"

#include <charconv>

#include "storage/messages.h"
#include "storage/table_registry.h"

std::string format_kept_ids(const ShopTables& tables) {
  std::string text;
  for (TableId id : all_table_ids()) {
    int32_t kept = with_table(tables, id, [](const auto& t) { return t.kept_id; });
    // A zero must stay out, since parse_kept_ids refuses values below 1.
    if (kept != 0) text += std::string(table_base(id)) + " " + std::to_string(kept) + "\n";
  }
  return text;
}

bool parse_kept_ids(std::string_view text, ShopTables& tables, int64_t& line,
                    std::string& reason) {
  ShopTables kept;  // only the kept ids, until the whole text is read
  bool seen[6] = {};
  line = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++line;
    size_t eol = text.find('\n', start);
    std::string_view l = text.substr(start, eol == std::string_view::npos ? text.size() - start
                                                                          : eol - start);
    start = eol == std::string_view::npos ? text.size() : eol + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    size_t space = l.find(' ');
    TableId id;
    int32_t value = 0;
    // A blank line has no space, so it is refused here too.
    if (space == std::string_view::npos || !table_named(std::string(l.substr(0, space)), id)) {
      reason = storage_msg::KEPT_IDS_NO_TABLE;
      return false;
    }
    std::string_view number = l.substr(space + 1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must fill the rest of the line: "12 " stops short of the end, and a value beyond
    // int32_t sets ec.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || value <= 0) {
      reason = storage_msg::KEPT_IDS_NO_NUMBER;
      return false;
    }
    // Indexed by the id's value, so `seen` must grow with TableId.
    bool& twice = seen[static_cast<size_t>(id)];
    if (twice) {
      reason = storage_msg::KEPT_IDS_TWICE;
      return false;
    }
    twice = true;
    with_table(kept, id, [value](auto& t) { t.kept_id = value; });
  }
  for (TableId id : all_table_ids()) {
    int32_t value = with_table(kept, id, [](const auto& t) { return t.kept_id; });
    if (value == 0) continue;
    with_table(tables, id, [value](auto& t) {
      t.kept_id = value;
      // Never lowers last_id: with 12 kept, 7 becomes 12 but 15 stays.
      t.last_id = std::max(t.last_id, value);
    });
  }
  return true;
}
