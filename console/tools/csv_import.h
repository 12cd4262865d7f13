// The rows of a CSV file taken into one table of the shop, checked with the
// rule book as a whole, as an edit is.
//
// The file holds a header line naming the listing's columns, in any order;
// every column but id is required, and a column the table lacks is refused.
// Each row below it is one record, appended in file order: an id left out,
// empty or 0 gets a fresh one (as a record entered in the menus does),
// a given id must be above the highest the table ever issued (its last_id,
// which counts the kept id), so that a file imported twice is refused the
// second time. A changed record is held to the rules of a record on its own
// as the form of --edit holds it, and said in its words; then the whole
// shop is checked, and every problem the rows bring refuses them all.
// Records are taken as they are: an order keeps its is_exicuted and takes
// no fish, a specimen brings no notices.
//
// Texts are UTF-8, or code page 1251 when they are not UTF-8, as a Russian
// spreadsheet saves them: a file with a byte-order mark is UTF-8; without
// one, the first row holding other than ASCII decides for the file. A file
// that is not UTF-8 is read as KOI8-R or code page 866 instead when the
// letters of its start clearly say so (guess_one_byte_charset). The
// encoding may also be given, and then nothing is guessed. Texts are
// stored in code page 866, so a letter it lacks is refused.
//
// Rows that all repeat records of the table in every field but the id (see
// ImportPart::all_repeat) are a file brought twice, and refused at the
// first row, unless repeats are allowed; some repeats among new rows are
// taken, as two clients may share a name.
//
// The file is fed piece by piece; memory is the rows taken (in the table
// itself), a few bytes a row to place its line and to find its text among
// the table's, one record of the file, the start of the file held back
// while its letters are counted (SAMPLE_BYTES at most), the first thousand
// notes, and a set of the first rows to match with the table's records
// (all rows only when those all repeat records of the table).
// The shop as it was is checked only when the shop with the rows has a
// problem, to tell those the rows bring from those it had: an import into
// an emptied table, whose shop has a problem for every record naming it,
// keeps no list of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/tools/csv.h"
#include "console/tools/csv_text.h"
#include "console/tools/import_places.h"
#include "console/tools/table_form.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/text/table_files.h"

struct ImportOutcome {
  // Every row that cannot be taken and every problem the rows bring (line
  // 0 where no row of the file is at fault), by line.
  std::vector<FormProblem> problems;
  size_t unlisted_problems = 0;
  // Texts the table or an earlier row already holds, by line.
  std::vector<FormProblem> notes;
  size_t unlisted_notes = 0;
  size_t added = 0;
  int32_t first_id = 0, last_id = 0;  // of the first and the last record added
  bool kept_id_changed = false;        // the table's kept id went, or changed
  Charset charset = Charset::UNKNOWN;  // what the texts were read as; UNKNOWN: ASCII alone
  // The problems the shop had before and still has, for their note.
  std::vector<Problem> staying;

  bool taken() const { return problems.empty() && unlisted_problems == 0; }
};

class CsvImport {
 public:
  // Rows for the table `table` of `shop`; `dialect` forces the CSV's
  // dialect, else the file's first line tells it (see CsvReader). `folder`
  // names the shop's files in the problems' words. `size_hint` is the
  // file's size when known (0 otherwise), so that the table grows once.
  // `charset`, when given, is the file's encoding (UNKNOWN: not given).
  // `allow_repeats` takes rows that all repeat the table's records.
  CsvImport(ShopTables& shop, TableId table, std::optional<CsvDialect> dialect,
            const std::string& folder, uint64_t size_hint = 0,
            Charset charset = Charset::UNKNOWN, bool allow_repeats = false);
  ~CsvImport();
  CsvImport(const CsvImport&) = delete;
  CsvImport& operator=(const CsvImport&) = delete;

  void feed(std::string_view piece);
  // Ends the file. Returns true iff every row was taken: they are then in
  // the table after its records, with its kept id made to follow them (see
  // kept_after_edit). Otherwise the table is as it was. `outcome` says why.
  bool finish(ImportOutcome& outcome);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same over a whole text, for tests.
bool import_csv_text(std::string_view text, ShopTables& shop, TableId table,
                     std::optional<CsvDialect> dialect, ImportOutcome& outcome,
                     Charset charset = Charset::UNKNOWN, bool allow_repeats = false);
