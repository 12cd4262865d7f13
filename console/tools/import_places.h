// Where an import's problems are in its file: the line each row began on,
// the record and column a problem of the rule book is about, and the list
// of problems and notes, of which the first MAX_LISTED are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "console/tools/table_form.h"
#include "storage/rules/rule_book.h"
#include "storage/text/table_files.h"

// The most problems and notes an import lists; the rest are counted.
inline constexpr size_t MAX_LISTED = 1000;

// The line of each row taken, kept as the rows where the line does not
// follow the previous row's: in a file of one row a line, one entry.
struct RowLines {
  std::vector<std::pair<size_t, int64_t>> jumps;  // (row, its line)
  size_t rows = 0;
  int64_t last = 0;

  void add(int64_t line) {
    if (rows == 0 || line != last + 1) jumps.emplace_back(rows, line);
    last = line;
    ++rows;
  }
  int64_t at(size_t row) const;  // REQUIRES: row < rows
};

// Problems and notes as they come, the first MAX_LISTED kept.
struct Listed {
  std::vector<FormProblem> kept;
  size_t more = 0;
  void add(FormProblem p) {
    if (kept.size() < MAX_LISTED) kept.push_back(std::move(p));
    else ++more;
  }
};

// What a problem of the rule book is about, in the file's terms: a record
// of a table by its id, and the column at fault.
struct ProblemPlace {
  TableId table;
  int64_t id;
  const char* column;
  bool later = false;  // a repeated id: the row that repeats it
};

// The record and column of the file a problem is about, for rows brought
// into the table `imported`.
ProblemPlace place_of(const Problem& p, TableId imported);
