#include "console/tools/csv_import.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <variant>

#include "console/tools/csv_text.h"
#include "console/terminal/encoding.h"
#include "console/tools/import_places.h"
#include "console/tools/import_part.h"
#include "console/messages.h"
#include "console/menus/problems.h"
#include "console/tools/table_unit.h"
#include "storage/text/kept_ids.h"
#include "storage/messages.h"
#include "storage/russian.h"
#include "storage/rules/shop_check.h"

// The start of a file whose encoding is not given is held back until
// SAMPLE_LETTERS bytes above ASCII are in it, or SAMPLE_BYTES of it, or
// the whole file: its letters tell a file that is not UTF-8 by a count
// that a few odd rows cannot turn (some 700 names' letters), from a window
// of fixed size.
constexpr size_t SAMPLE_BYTES = 256 * 1024;
constexpr size_t SAMPLE_LETTERS = 4096;

struct CsvImport::State {
  ShopTables& shop;
  const std::string folder;
  const uint64_t size_hint;
  const bool allow_repeats;
  AnyImportPart part;
  Listed problems;
  Charset charset = Charset::UNKNOWN;
  Charset one_byte = Charset::CP1251;  // what a file that is not UTF-8 is read as
  bool sampling;                      // the start is held back in `sample`
  std::string sample;
  size_t sample_letters = 0;
  uint64_t fed = 0;
  bool room_made = false;
  bool beyond_ascii = false;  // a piece so far held a byte that is not ASCII
  bool out_of_memory = false;  // a row did not fit: nothing more is read
  CsvReader reader;

  State(ShopTables& s, TableId table, std::optional<CsvDialect> dialect, const std::string& f,
        uint64_t hint, Charset given, bool repeats)
      : shop(s),
        folder(f),
        size_hint(hint),
        allow_repeats(repeats),
        part(import_part_for(s, table)),
        charset(given),
        sampling(given == Charset::UNKNOWN),
        reader(dialect, [this](const CsvRecord& r, CsvFault fault) { take(r, fault); }) {}

  bool finish(ImportOutcome& out);
  void pass(std::string_view piece);

  // Holds the piece back while the start is counted; true once the sample
  // is complete (`piece` is in it).
  bool held(std::string_view piece) {
    sample.append(piece);
    for (char c : piece) sample_letters += static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
    return sample.size() >= SAMPLE_BYTES || sample_letters >= SAMPLE_LETTERS;
  }
  // Decides the one-byte encoding by the sample and lets the sample go on.
  void end_sample() {
    sampling = false;
    one_byte = guess_one_byte_charset(sample);
    pass(sample);
    std::string().swap(sample);
  }

  void take(const CsvRecord& r, CsvFault fault) {
    std::visit(
        [&](auto& p) {
          if (!p.header_seen) {
            p.marked_texts = reader.dialect() == CsvDialect::SEMICOLON;
            p.header(r, fault, problems);
            return;
          }
          if (charset == Charset::UNKNOWN && beyond_ascii && !all_ascii(r.bytes))
            charset = reader.marked() || valid_utf8(r.bytes) ? Charset::UTF8 : one_byte;
          p.row(r, fault, charset, problems);
        },
        part);
  }
};

CsvImport::CsvImport(ShopTables& shop, TableId table, std::optional<CsvDialect> dialect,
                     const std::string& folder, uint64_t size_hint, Charset charset,
                     bool allow_repeats)
    : state_(std::make_unique<State>(shop, table, dialect, folder, size_hint, charset,
                                     allow_repeats)) {}

CsvImport::~CsvImport() = default;

void CsvImport::feed(std::string_view piece) {
  State& s = *state_;
  if (s.out_of_memory) return;
  try {
    if (!s.sampling) s.pass(piece);
    else if (s.held(piece)) s.end_sample();
  } catch (const std::bad_alloc&) {
    s.out_of_memory = true;
  }
}

void CsvImport::State::pass(std::string_view piece) {
  State& s = *this;
  if (!s.room_made && s.size_hint > 0)
    std::visit(
        [&](auto& p) {
          if (p.added() < 256) return;
          p.make_room(s.size_hint, s.fed);
          s.room_made = true;
        },
        s.part);
  s.fed += piece.size();
  // Until the code page is decided, rows are looked at only once a piece
  // shows something to decide it by.
  if (s.charset == Charset::UNKNOWN && !s.beyond_ascii) s.beyond_ascii = !all_ascii(piece);
  s.reader.feed(piece);
}

bool CsvImport::finish(ImportOutcome& out) {
  State& s = *state_;
  try {
    if (!s.out_of_memory && s.sampling) s.end_sample();
    if (!s.out_of_memory) return s.finish(out);
  } catch (const std::bad_alloc&) {
  }
  // The rows do not fit in memory beside the shop: none is taken.
  std::visit([](auto& p) { p.undo(); }, s.part);
  out = ImportOutcome{};
  out.problems.push_back({0, "", msg::IMPORT_NO_MEMORY});
  return false;
}

bool CsvImport::State::finish(ImportOutcome& out) {
  State& s = *this;
  s.reader.finish();
  out = ImportOutcome{};
  return std::visit(
      [&](auto& p) {
        if (s.reader.refusal() != nullptr) s.problems.add({1, "", s.reader.refusal()});
        else if (!p.header_seen) s.problems.add({1, "", msg::IMPORT_NO_HEADER});
        if (p.added() > 0) {
          p.table.kept_id = kept_after_edit(p.table);
          std::vector<Problem> after = check_shop(s.shop);
          ProblemSplit split;
          if (!after.empty()) split = split_problems(p.problems_without_rows(s.shop), after);
          out.staying = std::move(split.staying);
          // The rows' own problems come by line first; those the rule book
          // finds follow them in the same order.
          Listed brought;
          p.brought(split.brought, s.shop, s.folder, brought);
          std::vector<FormProblem> all = std::move(s.problems.kept);
          all.insert(all.end(), brought.kept.begin(), brought.kept.end());
          std::stable_sort(all.begin(), all.end(), [](const FormProblem& a, const FormProblem& b) {
            return (a.line == 0 ? INT64_MAX : a.line) < (b.line == 0 ? INT64_MAX : b.line);
          });
          out.unlisted_problems = s.problems.more + brought.more;
          if (all.size() > MAX_LISTED) {
            out.unlisted_problems += all.size() - MAX_LISTED;
            all.resize(MAX_LISTED);
          }
          out.problems = std::move(all);
        } else {
          out.problems = std::move(s.problems.kept);
          out.unlisted_problems = s.problems.more;
        }
        // A file whose rows are all in the table already was brought
        // before: refused, unless the operator says the repeats are meant.
        if (int32_t id = 0; out.taken() && !s.allow_repeats && p.all_repeat(id))
          out.problems.push_back(
              {p.lines.at(0), "", fill(msg::IMPORT_ALL_REPEATED, {std::to_string(id)})});
        if (!out.taken()) {
          p.undo();
          return false;
        }
        out.added = p.added();
        out.charset = s.charset;
        if (out.added > 0) {
          out.first_id = p.table.items[p.old_count].id;
          out.last_id = p.table.items.back().id;
          out.kept_id_changed = p.table.kept_id != p.old_kept_id;
        }
        Listed notes;
        p.note_texts(notes);
        out.notes = std::move(notes.kept);
        out.unlisted_notes = notes.more;
        return true;
      },
      s.part);
}

bool import_csv_text(std::string_view text, ShopTables& shop, TableId table,
                     std::optional<CsvDialect> dialect, ImportOutcome& outcome, Charset charset,
                     bool allow_repeats) {
  CsvImport import(shop, table, dialect, "db", text.size(), charset, allow_repeats);
  import.feed(text);
  return import.finish(outcome);
}
