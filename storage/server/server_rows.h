// A record as a row of the server, and what every statement of a shop on a
// server shares: the columns of a record (named as FIELDS names them, in
// that order), a row of a result read back into a record, a record's
// fields as a statement's parameters, those parameters as libpq takes
// them, the words of a failure of the server, and the token a commit
// leaves to be found by when its answer was lost.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/records.h"
#include "storage/server/pg_link.h"

// "id, name, type" for an aquarium, and so on.
template <typename Record>
std::string columns_of() {
  std::string columns;
  for (const Field<Record>& f : FIELDS<Record>) {
    if (!columns.empty()) columns += ", ";
    columns += f.name;
  }
  return columns;
}

// Row `row` of `r`, whose columns are columns_of<Record>(), as a record.
template <typename Record>
Record decode_row(const pg_result* r, int row) {
  Record out;
  int column = 0;
  visit_fields<Record>([&](auto i) {
    constexpr Field<Record> field = FIELDS<Record>[i];
    if constexpr (field.kind == FieldKind::INTEGER) {
      out.*field.integer = pg_int(r, row, column);
    } else {
      std::string_view text = pg_text(r, row, column);
      const size_t n = std::min(text.size(), static_cast<size_t>(MAX_TEXT));
      std::memcpy(out.*field.text, text.data(), n);
      (out.*field.text)[n] = '\0';
    }
    ++column;
    return true;
  });
  return out;
}

// The record's fields as parameters, in the order of columns_of, appended
// to `values`.
template <typename Record>
void encode_record(const Record& record, std::vector<std::string>& values) {
  for (const Field<Record>& f : FIELDS<Record>) {
    if (f.kind == FieldKind::INTEGER) values.push_back(std::to_string(record.*(f.integer)));
    else values.emplace_back(text_of(record.*(f.text)));
  }
}

// The parameters as pg_run takes them; valid while `values` stays.
std::vector<const char*> param_pointers(const std::vector<std::string>& values);

// A failure of a statement on `link`, as the operator is told it: the shop
// busy (another counter held its lock past lock_timeout), the connection
// lost, or the server's words.
std::string server_error(const PgLink& link, const PgError& e);

// A token no other commit has: 128 random bits in hex.
std::string commit_token();
