// The text layout of the table files: what the writer produces, what the
// reader accepts, and that anything else is refused whole with its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "testing/shop_checks.h"
#include "storage/text/table_text.h"
#include "tests/record_makers.h"
#include "tests/test_support.h"

namespace {

// Every field of a record spelled out, so that a mismatch names the field.
template <typename Record>
std::string describe(const Record& r) {
  return shop_checks::fields(r);
}
template <typename Record>
std::vector<std::string> describe(const Table<Record>& t) {
  std::vector<std::string> lines{"last_id=" + std::to_string(t.last_id)};
  for (const Record& r : t.items) lines.push_back(describe(r));
  return lines;
}

template <typename Record>
Table<Record> table_of(const std::vector<Record>& records) {
  Table<Record> t;
  for (const Record& r : records) t.add(r);
  return t;
}
template <typename Record>
Table<Record> table_of(std::initializer_list<Record> records) {
  return table_of(std::vector<Record>(records));
}

// Parses `text` as a table file; the test fails if it is refused.
template <typename Record>
Table<Record> parsed(std::string_view text) {
  Table<Record> t;
  ParseError error;
  EXPECT_TRUE(parse_table(text, t, error)) << "line " << error.line << ": " << error.reason;
  return t;
}

const std::string TEXT_99(99, 'x');

// Texts a record may hold: blanks at the ends, tabs, nothing, code page 866
// letters, a CR inside, and the longest.
const std::vector<std::string> SAMPLE_TEXTS = {
    "  Reef with leading blanks", "\tTabs\tinside\t", "", "trailing blanks   ",
    "\x90\xeb\xa1\xa0 \xf0\xf1",  "a\rb",            TEXT_99};

// Records with negative, duplicate and zero ids, one per sample text.
template <typename Record>
std::vector<Record> sample_records();

const int32_t SAMPLE_IDS[] = {5, -3, 5, 0, 2147483646, -2147483647 - 1, 1};

template <>
std::vector<Aquarium> sample_records() {
  std::vector<Aquarium> v;
  for (size_t i = 0; i < SAMPLE_TEXTS.size(); ++i)
    v.push_back(aquarium(SAMPLE_IDS[i], SAMPLE_TEXTS[i], static_cast<int32_t>(i) - 2));
  return v;
}
template <>
std::vector<Feed> sample_records() {
  std::vector<Feed> v;
  for (size_t i = 0; i < SAMPLE_TEXTS.size(); ++i) v.push_back(feed(SAMPLE_IDS[i], SAMPLE_TEXTS[i]));
  return v;
}
template <>
std::vector<Fish> sample_records() {
  std::vector<Fish> v;
  for (size_t i = 0; i < SAMPLE_TEXTS.size(); ++i)
    v.push_back(fish(SAMPLE_IDS[i], SAMPLE_TEXTS[i], -static_cast<int32_t>(i), 2147483647));
  return v;
}
template <>
std::vector<Specimen> sample_records() {
  std::vector<Specimen> v;
  for (size_t i = 0; i < SAMPLE_TEXTS.size(); ++i) {
    int32_t k = static_cast<int32_t>(i);
    v.push_back(specimen(SAMPLE_IDS[i], k, -k, 1000 * k, -2147483647 - 1, k % 2));
  }
  return v;
}
template <>
std::vector<Client> sample_records() {
  std::vector<Client> v;
  for (size_t i = 0; i < SAMPLE_TEXTS.size(); ++i)
    v.push_back(client(SAMPLE_IDS[i], SAMPLE_TEXTS[i]));
  return v;
}
template <>
std::vector<Order> sample_records() {
  std::vector<Order> v;
  for (size_t i = 0; i < SAMPLE_TEXTS.size(); ++i) {
    int32_t k = static_cast<int32_t>(i);
    v.push_back(order(SAMPLE_IDS[i], k, 2147483647 - k, -k));
  }
  return v;
}

template <typename Record>
void check_round_trip(const char* kind) {
  SCOPED_TRACE(kind);
  Table<Record> saved = table_of(sample_records<Record>());
  ASSERT_EQ(saved.count(), static_cast<int32_t>(SAMPLE_TEXTS.size()));
  std::string text = format_table(saved);
  Table<Record> loaded = parsed<Record>(text);
  EXPECT_EQ(describe(loaded), describe(saved));
  EXPECT_EQ(format_table(loaded), text);
}

TEST(TableText, RoundTripKeepsEveryRecordOfEveryType) {
  check_round_trip<Aquarium>("aquarium");
  check_round_trip<Feed>("feed");
  check_round_trip<Fish>("fish");
  check_round_trip<Specimen>("specimen");
  check_round_trip<Client>("client");
  check_round_trip<Order>("order");
}

TEST(TableText, WriterPutsEachFieldOnItsOwnLineInFileOrder) {
  struct Case {
    const char* kind;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"aquarium", format_table(table_of({aquarium(1, "Reef", 2), aquarium(-4, "", 0)})),
       "2\n1\nReef\n2\n-4\n\n0\n"},
      {"feed", format_table(table_of({feed(3, " Daphnia\t")})), "1\n3\n Daphnia\t\n"},
      {"fish", format_table(table_of({fish(7, "Guppy", 3, 2)})), "1\n7\nGuppy\n3\n2\n"},
      {"specimen", format_table(table_of({specimen(1, 2, 3, 40, -50, 6)})),
       "1\n1\n2\n3\n40\n-50\n6\n"},
      {"client", format_table(table_of({client(-2147483647 - 1, "Ivanov")})),
       "1\n-2147483648\nIvanov\n"},
      {"order", format_table(table_of({order(2147483647, 0, -1, 9)})),
       "1\n2147483647\n0\n-1\n9\n"},
      {"empty", format_table(Table<Feed>()), "0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(TableText, ReaderTakesCrLfLineEnds) {
  Table<Aquarium> a = parsed<Aquarium>("2\r\n1\r\n  Reef\r\n2\r\n-4\r\n\r\n1\r\n");
  EXPECT_EQ(describe(a), describe(table_of({aquarium(1, "  Reef", 2), aquarium(-4, "", 1)})));

  Table<Fish> f = parsed<Fish>("1\r\n7\r\nGuppy\tred\r\n3\r\n2\r\n");
  EXPECT_EQ(describe(f), describe(table_of({fish(7, "Guppy\tred", 3, 2)})));

  Table<Order> o = parsed<Order>("1\r\n1\r\n2\r\n3\r\n4\r\n");
  EXPECT_EQ(describe(o), describe(table_of({order(1, 2, 3, 4)})));
}

TEST(TableText, SpecimenWithItsSixIntegersOnOneLineLoadsLikeTheWritersFile) {
  Table<Specimen> written = table_of({specimen(1, 2, 3, 40, 50, 0), specimen(6, -7, 8, 9, 10, 11)});
  Table<Specimen> one_line = parsed<Specimen>("2\n1 2 3 40 50 0\n6\t-7  8 9\t\t10 11\n");
  EXPECT_EQ(describe(one_line), describe(written));
  Table<Specimen> all_on_one = parsed<Specimen>("2 1 2 3 40 50 0 6 -7 8 9 10 11");
  EXPECT_EQ(describe(all_on_one), describe(written));
}

TEST(TableText, ReaderAcceptsWhatTheLayoutAllows) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"last line without line end", "3\n1\nReef\n2\n\n5\nLagoon",
       describe(table_of({feed(1, "Reef"), feed(2, ""), feed(5, "Lagoon")}))},
      {"text of 99 bytes", "1\n1\n" + TEXT_99 + "\n", describe(table_of({feed(1, TEXT_99)}))},
      {"text of 99 bytes, CR LF", "1\n1\n" + TEXT_99 + "\r\n",
       describe(table_of({feed(1, TEXT_99)}))},
      {"text of 99 bytes, CR at the end of the file", "1\n1\n" + TEXT_99 + "\r",
       describe(table_of({feed(1, TEXT_99)}))},
      {"rest of the id's line is skipped", "1\n4 old note\nReef\n",
       describe(table_of({feed(4, "Reef")}))},
      {"white space after the last record", "1\n1\nReef\n\n \t\r\n\n",
       describe(table_of({feed(1, "Reef")}))},
      {"plus sign and leading zeros", "1\n+007\nReef\n", describe(table_of({feed(7, "Reef")}))},
      {"id 2147483646 then id 0", "2\n2147483646\nA\n0\nB\n",
       describe(table_of({feed(2147483646, "A"), feed(2147483647, "B")}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(parsed<Feed>(c.text)), c.expected);
  }
  EXPECT_EQ(describe(parsed<Order>("1\n1\n2\n3\n4")), describe(table_of({order(1, 2, 3, 4)})));
}

TEST(TableText, IdZeroGetsAFreshIdAndLastIdFollows) {
  Table<Feed> t = parsed<Feed>("4\n0\nA\n7\nB\n0\nC\n3\nD\n");
  ASSERT_EQ(t.count(), 4);
  EXPECT_EQ(t.items[0].id, 1);
  EXPECT_EQ(t.items[1].id, 7);
  EXPECT_EQ(t.items[2].id, 8);
  EXPECT_EQ(t.items[3].id, 3);
  EXPECT_EQ(t.last_id, 8);
  t.add(feed(0, "E"));
  EXPECT_EQ(t.items.back().id, 9);

  Table<Specimen> negative = parsed<Specimen>("2\n-5 1 1 1 1 0\n0 1 1 1 1 0\n");
  EXPECT_EQ(negative.items[1].id, 1);
  EXPECT_EQ(negative.last_id, 1);
}

TEST(TableText, SingleLineZeroIsAnEmptyTableReplacingWhatWasThere) {
  for (std::string text : {"0", "0\n", "0\r\n", "\n 0 \n"}) {
    SCOPED_TRACE(text);
    Table<Client> t = table_of({client(12, "Old")});
    ParseError error;
    ASSERT_TRUE(parse_table(text, t, error)) << error.reason;
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.last_id, 0);
  }
}

// The reasons the reader gives, as it words them.
const std::string EMPTY = "файл пуст";
const std::string BAD_COUNT = "первая строка должна содержать число записей (целое, не меньше 0)";
const std::string TOO_FEW = "файл обрывается: записей меньше, чем указано в первой строке";
const std::string NO_TEXT = "файл обрывается: нет строки с текстом записи";
const std::string NOT_INT = "ожидалось целое число";
const std::string OUT_OF_RANGE = "число выходит за пределы 32-битного целого";
const std::string TOO_LONG = "текст длиннее 99 символов";
const std::string NUL_BYTE = "текст содержит нулевой байт";
const std::string TRAILING = "лишние данные после последней записи";
const std::string NO_ID_LEFT = "запись без номера, а номера записей исчерпаны";

enum class Kind { AQUARIUM, FEED, FISH, SPECIMEN, CLIENT, ORDER };

// Parses `text` into a table that already holds a record; on refusal that
// table must be exactly as it was.
template <typename Record>
bool parse_refused_keeping(std::string_view text, Record sentinel, ParseError& error) {
  Table<Record> t = table_of({sentinel});
  const std::vector<std::string> before = describe(t);
  bool ok = parse_table(text, t, error);
  EXPECT_EQ(describe(t), before) << "a refused parse changed the table";
  return !ok;
}

bool refused(Kind kind, std::string_view text, ParseError& error) {
  switch (kind) {
    case Kind::AQUARIUM: return parse_refused_keeping(text, aquarium(9, "keep", 1), error);
    case Kind::FEED: return parse_refused_keeping(text, feed(9, "keep"), error);
    case Kind::FISH: return parse_refused_keeping(text, fish(9, "keep", 1, 1), error);
    case Kind::SPECIMEN: return parse_refused_keeping(text, specimen(9, 1, 1, 1, 1, 0), error);
    case Kind::CLIENT: return parse_refused_keeping(text, client(9, "keep"), error);
    case Kind::ORDER: return parse_refused_keeping(text, order(9, 1, 1, 0), error);
  }
  return false;
}

struct MalformedCase {
  const char* what;
  Kind kind;
  std::string text;
  int line;
  const std::string& reason;
};

std::vector<MalformedCase> malformed_cases() {
  using std::string_literals::operator""s;
  const std::string long_text(100, 'y');
  return {
      {"zero-length file", Kind::FEED, "", 1, EMPTY},
      {"only white space", Kind::FEED, "\n\n", 3, BAD_COUNT},
      {"count is a word", Kind::FEED, "many\n", 1, BAD_COUNT},
      {"count is not an integer", Kind::ORDER, "1.5\n1 2 3 4\n", 1, BAD_COUNT},
      {"count after blank lines is bad", Kind::FEED, "\n\nx1\n", 3, BAD_COUNT},
      {"negative count", Kind::FEED, "-1\n", 1, BAD_COUNT},
      {"count beyond 32 bits", Kind::ORDER, "4294967296\n", 1, BAD_COUNT},
      {"fewer records than the count", Kind::FEED, "2\n1\nA\n", 4, TOO_FEW},
      {"huge count, no records", Kind::SPECIMEN, "2147483647\n", 2, TOO_FEW},
      {"record cut after its id", Kind::CLIENT, "1\n1", 2, NO_TEXT},
      {"record cut after its id line", Kind::FEED, "1\n1\n", 3, NO_TEXT},
      {"fish cut before its type", Kind::FISH, "1\n1\nGuppy\n2\n", 5, TOO_FEW},
      {"specimen cut short", Kind::SPECIMEN, "1\n1 2 3 4 5", 2, TOO_FEW},
      {"integer field is a word", Kind::AQUARIUM, "1\n1\nReef\nbig\n", 4, NOT_INT},
      {"integer with letters after it", Kind::AQUARIUM, "1\n1\nReef\n2x\n", 4, NOT_INT},
      {"hexadecimal integer", Kind::ORDER, "1\n0x10\n1\n1\n0\n", 2, NOT_INT},
      {"integer among several on a line", Kind::ORDER, "1\n1 2 x 4\n", 2, NOT_INT},
      {"integer followed by NUL", Kind::FEED, "1\n1\0\nA\n"s, 2, NOT_INT},
      {"plus without digit", Kind::ORDER, "1\n1\n+\n3\n4\n", 3, NOT_INT},
      {"minus without digit", Kind::FEED, "1\n-\nA\n", 2, NOT_INT},
      {"minus then blank then digit", Kind::ORDER, "1\n1\n- 3\n3\n4\n", 3, NOT_INT},
      {"two signs", Kind::ORDER, "1\n1\n+-3\n3\n4\n", 3, NOT_INT},
      {"2147483648", Kind::ORDER, "1\n2147483648\n1\n1\n0\n", 2, OUT_OF_RANGE},
      {"-2147483649", Kind::SPECIMEN, "1\n1 2 3\n-2147483649 5 0\n", 3, OUT_OF_RANGE},
      {"+2147483648", Kind::FISH, "1\n1\nGuppy\n+2147483648\n1\n", 4, OUT_OF_RANGE},
      {"text of 100 bytes", Kind::FEED, "1\n1\n" + long_text + "\n", 3, TOO_LONG},
      {"text of 100 bytes, CR LF", Kind::CLIENT, "1\n1\n" + long_text + "\r\n", 3, TOO_LONG},
      {"text of 100 bytes at the end of the file", Kind::FISH, "1\n1\n" + long_text, 3, TOO_LONG},
      {"text of 99 bytes and a CR inside", Kind::FEED, "1\n1\n" + TEXT_99 + "\rz\n", 3, TOO_LONG},
      {"NUL in a text", Kind::AQUARIUM, "1\n1\nRe\0ef\n2\n"s, 3, NUL_BYTE},
      {"word after the last record", Kind::FEED, "1\n1\nA\nextra\n", 4, TRAILING},
      {"number after blank lines", Kind::FEED, "1\n1\nA\n\n\n5", 6, TRAILING},
      {"more records than the count", Kind::ORDER, "1\n1 2 3 4\n5 6 7 8\n", 3, TRAILING},
      {"no id left for id 0", Kind::FEED, "2\n2147483647\nA\n0\nB\n", 4, NO_ID_LEFT},
      {"no id left, several to a line", Kind::ORDER, "3\n1 1 1 1\n2147483647 1 1 1\n0 1 1 1\n",
       4, NO_ID_LEFT},
  };
}

TEST(TableText, MalformedTextIsRefusedWithItsLineAndReason) {
  for (const MalformedCase& c : malformed_cases()) {
    SCOPED_TRACE(c.what);
    ParseError error;
    ASSERT_TRUE(refused(c.kind, c.text, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.reason, c.reason);
  }
}

int lines_in(std::string_view text) {
  int lines = 1;
  for (char ch : text) lines += ch == '\n';
  return lines;
}

// Every prefix of a saved file either loads or is refused; a refused one
// leaves the table as it was and points at a line the prefix has.
template <typename Record>
void check_every_prefix(const char* kind, const std::string& text) {
  SCOPED_TRACE(kind);
  Record sentinel = sample_records<Record>()[0];
  ASSERT_FALSE(parsed<Record>(text).items.empty());
  int refusals = 0;
  for (size_t n = 0; n <= text.size(); ++n) {
    std::string_view prefix = std::string_view(text).substr(0, n);
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    ParseError error;
    Table<Record> t = table_of({sentinel});
    std::vector<std::string> before = describe(t);
    if (parse_table(prefix, t, error)) {
      // Whatever it loaded saves and loads again unchanged.
      EXPECT_EQ(describe(parsed<Record>(format_table(t))), describe(t));
    } else {
      ++refusals;
      EXPECT_EQ(describe(t), before);
      EXPECT_GE(error.line, 1);
      EXPECT_LE(error.line, lines_in(prefix) + 1);
      EXPECT_FALSE(error.reason.empty());
    }
  }
  EXPECT_GT(refusals, 0);
}

template <typename Record>
void check_prefixes_of_sample(const char* kind) {
  std::string text = format_table(table_of(sample_records<Record>()));
  check_every_prefix<Record>(kind, text);
  check_every_prefix<Record>((std::string(kind) + " with CR LF").c_str(), crlf(text));
}

TEST(TableText, EveryPrefixOfASavedFileLoadsOrIsRefusedWhole) {
  check_prefixes_of_sample<Aquarium>("aquarium");
  check_prefixes_of_sample<Feed>("feed");
  check_prefixes_of_sample<Fish>("fish");
  check_prefixes_of_sample<Specimen>("specimen");
  check_prefixes_of_sample<Client>("client");
  check_prefixes_of_sample<Order>("order");
}

// The writer formats integers its own fast way; every value must come out
// exactly as plain decimal does: no leading zeros, a minus sign when negative.
TEST(TableText, WriterSpellsEveryIntegerAsPlainDecimal) {
  std::vector<int32_t> values = {0, 1, -1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 12345,
                                 99999, 100000, 999999, 1000000, 9999999, 10000000, 10000001,
                                 99999999, 100000000, 123456789, 2147483647, -2147483647 - 1};
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(static_cast<int32_t>(random()));
    values.push_back(static_cast<int32_t>(random() % 100000000));
  }
  Table<Specimen> table;
  std::string expected = std::to_string(values.size()) + "\n";
  for (int32_t v : values) {
    Specimen s;
    s.id = v == 0 ? 1 : v;
    s.fish_id = s.aquarium_id = s.weigth = s.length = s.is_sold = v;
    table.add(s);
    expected += std::to_string(s.id) + "\n";
    for (int k = 0; k < 5; ++k) expected += std::to_string(v) + "\n";
  }
  EXPECT_EQ(format_table(table), expected);
}

// ---- reading a text piece by piece, as from a file ----

// A source over `text` that hands it out in pieces of the given sizes, in
// turn, and fails with -1 once `fail_after` bytes are out (if set).
TextSource pieces_of(const std::string& text, std::vector<size_t> sizes, size_t fail_after = 0,
                     size_t window = 0) {
  auto turn = std::make_shared<size_t>(0);
  TextSource source;
  source.size = text.size();
  source.window = window;
  source.read = [&text, sizes, fail_after, turn](char* into, size_t room, uint64_t at) -> long {
    if (fail_after != 0 && at >= fail_after) return -1;
    size_t n = std::min({room, sizes[(*turn)++ % sizes.size()], text.size() - at});
    std::memcpy(into, text.data() + at, n);
    return static_cast<long>(n);
  };
  return source;
}

// What a parse gave, as one comparable value: the records or the refusal.
template <typename Record, typename Input>
std::vector<std::string> outcome(const Input& input) {
  Table<Record> t = table_of({sample_records<Record>()[0]});
  ParseError error;
  if (!parse_table(input, t, error))
    return {"refused at line " + std::to_string(error.line) + ": " + error.reason +
            (error.failure == ParseFailure::SOURCE_FAILED ? " (source failed)" : "")};
  // The saved text stands for the records: one string, cheap to compare.
  std::vector<std::string> lines = {"last_id=" + std::to_string(t.last_id), format_table(t)};
  if (error.line != 0 || !error.reason.empty())
    lines.push_back("taken, but the error says line " + std::to_string(error.line) + ": " +
                    error.reason);
  return lines;
}

template <typename Record>
void expect_same_in_pieces(const std::string& what, const std::string& text) {
  const std::vector<std::string> whole = outcome<Record>(text);
  // Tiny pieces only for small texts: on a large one they test nothing more
  // and take long.
  const std::vector<std::vector<size_t>> patterns =
      text.size() < 100000
          ? std::vector<std::vector<size_t>>{{1}, {2, 5}, {7}, {4095, 1}, {1 << 20}}
          : std::vector<std::vector<size_t>>{
                {4095, 1}, {64 << 10}, {(128 << 10) - 1}, {1 << 20}, {3, 100000, 17}};
  for (const std::vector<size_t>& sizes : patterns) {
    SCOPED_TRACE(what + ", first piece of " + std::to_string(sizes[0]) + " bytes");
    EXPECT_EQ(outcome<Record>(pieces_of(text, sizes)), whole);
  }
  // Narrow views put the edge of the view at every place of a small text.
  if (text.size() < 100000) {
    for (size_t window : {1, 2, 3, 5, 8, 16, 63, 64, 65, 200}) {
      SCOPED_TRACE(what + ", a view of " + std::to_string(window) + " bytes");
      EXPECT_EQ(outcome<Record>(pieces_of(text, {7, 1, 64}, 0, window)), whole);
    }
  }
}

// A file well beyond the reading window, with the writer's layout broken in
// the ways a hand-edited file may be: a number preceded by more zeros than
// the window holds, a run of blank lines as long, CR LF line ends, several
// integers to a line.
// `odd_spot` goes before the id of one record and `odd_last` before the last
// field of another.
std::string large_specimen_text(int records, const std::string& odd_spot,
                                const std::string& odd_last = "") {
  std::string text = std::to_string(records) + "\n";
  for (int i = 1; i <= records; ++i) {
    if (i == records / 3) text += odd_spot;
    text += std::to_string(i) + "\n" + std::to_string(i % 97) + "\n" + std::to_string(i % 13) +
            "\n" + std::to_string(i * 7) + (i % 5 == 0 ? "\r\n" : "\n") +
            std::to_string(-i) + " " + (i == records / 2 ? odd_last : "") +
            std::to_string(i % 2) + "\n";
  }
  return text;
}

TEST(TableText, ReadingInPiecesGivesWhatTheWholeTextGives) {
  for (const MalformedCase& c : malformed_cases()) {
    switch (c.kind) {
      case Kind::AQUARIUM: expect_same_in_pieces<Aquarium>(c.what, c.text); break;
      case Kind::FEED: expect_same_in_pieces<Feed>(c.what, c.text); break;
      case Kind::FISH: expect_same_in_pieces<Fish>(c.what, c.text); break;
      case Kind::SPECIMEN: expect_same_in_pieces<Specimen>(c.what, c.text); break;
      case Kind::CLIENT: expect_same_in_pieces<Client>(c.what, c.text); break;
      case Kind::ORDER: expect_same_in_pieces<Order>(c.what, c.text); break;
    }
  }
  expect_same_in_pieces<Fish>("sample fish", format_table(table_of(sample_records<Fish>())));
  expect_same_in_pieces<Client>("sample clients, CR LF",
                                crlf(format_table(table_of(sample_records<Client>()))));

  const std::string zeros(200000, '0'), blank_lines(200000, '\n');
  struct Large {
    const char* what;
    std::string text;
  };
  const Large large[] = {
      {"plain", large_specimen_text(12000, "")},
      {"leading zeros", large_specimen_text(12000, zeros, zeros)},
      {"blank lines", large_specimen_text(12000, blank_lines, blank_lines)},
      {"a word deep inside", large_specimen_text(12000, "x\n")},
      {"blank lines at the end", large_specimen_text(12000, "") + blank_lines},
      {"extra data after blank lines", large_specimen_text(12000, "") + blank_lines + "7\n"},
      {"cut short", large_specimen_text(12000, "").substr(0, 300000)},
  };
  // Blank lines before the count move every spot to other places relative
  // to where the window slides.
  for (const Large& l : large) {
    ASSERT_GT(l.text.size(), size_t{1} << 18);
    for (size_t shift : {0, 1, 4093, 50001})
      expect_same_in_pieces<Specimen>(l.what + std::string(" after ") + std::to_string(shift) +
                                          " blank lines",
                                      std::string(shift, '\n') + l.text);
  }
  // The odd spots are real: the first three load, the word is refused.
  EXPECT_EQ(outcome<Specimen>(large[1].text), outcome<Specimen>(large[0].text));
  EXPECT_EQ(outcome<Specimen>(large[2].text), outcome<Specimen>(large[0].text));
  EXPECT_EQ(outcome<Specimen>(large[3].text)[0].rfind("refused at line", 0), 0u);
}

TEST(TableText, SourceThatFailsLeavesTheTableAsItWas) {
  const std::string text = large_specimen_text(12000, "");
  for (size_t fail_after : {size_t{1}, size_t{200000}, text.size()}) {
    SCOPED_TRACE("failing after " + std::to_string(fail_after) + " bytes");
    Table<Specimen> t = table_of({specimen(9, 1, 1, 1, 1, 0)});
    const std::vector<std::string> before = describe(t);
    ParseError error;
    EXPECT_FALSE(parse_table(pieces_of(text, {1000}, fail_after), t, error));
    EXPECT_EQ(error.failure, ParseFailure::SOURCE_FAILED);
    EXPECT_EQ(describe(t), before);
  }
}

// A reader that can only go on from where it stopped, given as a source,
// serves the window's reads, which come in order; asked for any other
// offset it fails rather than hand over bytes from elsewhere.
TEST(TableText, SourceReadInOrderRefusesAnyOtherOffset) {
  const std::string text = format_table(table_of(sample_records<Fish>()));
  auto in_order = [&text] {
    auto at = std::make_shared<size_t>(0);
    return TextSource(text.size(), [&text, at](char* into, size_t room) -> long {
      size_t n = std::min({room, size_t{5}, text.size() - *at});
      std::memcpy(into, text.data() + *at, n);
      *at += n;
      return static_cast<long>(n);
    });
  };
  const TextSource source = in_order();
  char bytes[8];
  EXPECT_EQ(source.read(bytes, sizeof bytes, 0), 5);
  EXPECT_EQ(source.read(bytes, sizeof bytes, 0), -1) << "the start again";
  EXPECT_EQ(source.read(bytes, sizeof bytes, 7), -1) << "past the next byte";
  EXPECT_EQ(source.read(bytes, sizeof bytes, 5), 5);
  EXPECT_EQ(std::string(bytes, 5), text.substr(5, 5));
  EXPECT_EQ(outcome<Fish>(in_order()), outcome<Fish>(text));
}

// Tables in the writer's own layout, large enough to be read many records at
// a time, with every shape of number a field may hold; and the same text with
// the layout broken here and there (CR LF, blank lines), which must read the
// same.
template <typename Record>
Table<Record> table_of_every_shape(int records, uint32_t seed) {
  const int32_t shapes[] = {0, 7, 42, 99999999, 100000000, 123456789, 2147483647,
                            -1, -99999999, -2147483647 - 1, 1000000000, 5};
  std::mt19937 random(seed);
  auto any = [&] {
    return random() % 4 == 0 ? shapes[random() % std::size(shapes)]
                             : static_cast<int32_t>(random() % 100000);
  };
  Table<Record> t;
  for (int i = 1; i <= records; ++i) {
    Record r;
    r.id = random() % 50 == 0 ? any() : i;
    if (r.id == 0 && !t.can_issue_id()) r.id = i;
    if constexpr (std::is_same_v<Record, Specimen>) {
      r.fish_id = any();
      r.aquarium_id = any();
      r.weigth = any();
      r.length = any();
      r.is_sold = any();
    } else {
      r.fish_id = any();
      r.client_id = any();
      r.is_exicuted = any();
    }
    t.add(r);
  }
  return t;
}

std::string broken_here_and_there(const std::string& text, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  for (char ch : text) {
    if (ch == '\n' && random() % 200 == 0) out += "\r";
    out.push_back(ch);
    if (ch == '\n' && random() % 300 == 0) out += "\n\n";
  }
  return out;
}

template <typename Record>
void check_every_shape(const char* kind) {
  SCOPED_TRACE(kind);
  const Table<Record> saved = table_of_every_shape<Record>(20000, 11);
  const std::string text = format_table(saved);
  const std::vector<std::string> expected = outcome<Record>(format_table(saved));
  EXPECT_EQ(describe(parsed<Record>(text)), describe(saved));
  EXPECT_EQ(outcome<Record>(pieces_of(text, {1 << 20})), expected);
  EXPECT_EQ(outcome<Record>(pieces_of(text, {4093}, 0, 1000)), expected);
  const std::string broken = broken_here_and_there(text, 12);
  EXPECT_EQ(describe(parsed<Record>(broken)), describe(saved));
  EXPECT_EQ(outcome<Record>(pieces_of(broken, {1 << 20})), expected);
}

TEST(TableText, LargeIntegerTablesOfEveryNumberShapeReadBack) {
  check_every_shape<Specimen>("specimens");
  check_every_shape<Order>("orders");
}

TEST(TableText, IdZeroAfterTheLastIdIsRefusedDeepInALargeFile) {
  // Well before the end, where records are read many at a time.
  std::string text = "2002\n";
  for (int i = 1; i <= 1000; ++i) text += std::to_string(i) + "\n1\n1\n0\n";
  text += "2147483647\n1\n1\n0\n0\n1\n1\n0\n";
  for (int i = 1001; i <= 2000; ++i) text += std::to_string(i) + "\n1\n1\n0\n";
  const int line_of_id_zero = 1 + 4 * 1001 + 1;
  for (bool in_pieces : {false, true}) {
    SCOPED_TRACE(in_pieces ? "in pieces" : "whole");
    Table<Order> t;
    ParseError error;
    EXPECT_FALSE(in_pieces ? parse_table(pieces_of(text, {1 << 20}), t, error)
                           : parse_table(text, t, error));
    EXPECT_EQ(error.line, line_of_id_zero);
    EXPECT_EQ(error.reason, NO_ID_LEFT);
  }
}

// Numbers of every length from 1 to 10 digits in every field, in a file
// large enough to be read many records at a time: up to eight digits each
// length is cleared and weighed in its own way, and longer numbers end the
// run. Spelled as the writer does, and also padded with leading zeros to the
// eight bytes the fast reader still takes.
template <typename Record>
void check_every_length(const char* kind) {
  SCOPED_TRACE(kind);
  const int32_t by_length[] = {7,       42,       913,       5086,      27164,
                               608153,  3952707,  81736405,  470018263, 2040506070};
  Table<Record> saved;
  std::string padded = "3000\n";
  for (int i = 0; i < 3000; ++i) {
    Record r;
    visit_fields<Record>([&](auto k) {
      // Each field goes through the lengths in its own order, so that every
      // length stands next to every other.
      int32_t value = by_length[(i * (k + 1) + k) % 10];
      r.*FIELDS<Record>[k].integer = value;
      std::string spelled = std::to_string(value);
      padded += std::string(spelled.size() < 8 ? 8 - spelled.size() : 0, '0') + spelled + "\n";
      return true;
    });
    saved.add(r);
  }
  const struct {
    const char* what;
    std::string text;
  } spellings[] = {{"as written", format_table(saved)}, {"padded with zeros", padded}};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling.what);
    EXPECT_EQ(describe(parsed<Record>(spelling.text)), describe(saved));
    Table<Record> in_pieces;
    ParseError error;
    EXPECT_TRUE(parse_table(pieces_of(spelling.text, {4093}), in_pieces, error)) << error.reason;
    EXPECT_EQ(describe(in_pieces), describe(saved));
  }

  // Ids of at most eight digits, all read many at a time: the highest, met
  // midway, is where the table goes on issuing ids, to the ids 0 after it in
  // the file and to the next entry.
  std::vector<Record> records(3000);
  for (int i = 0; i < 3000; ++i) {
    visit_fields<Record>([&](auto k) {
      records[i].*FIELDS<Record>[k].integer = (i + static_cast<int>(k)) % 100;
      return true;
    });
    records[i].id = i == 1500 ? 99999999 : i % 7 == 0 ? 0 : i;
  }
  Table<Record> with_zeros;
  with_zeros.items = records;  // as a hand-edited file may hold them
  const Table<Record> expected = table_of(records);
  ASSERT_EQ(expected.last_id, 99999999 + 214);  // 214 ids 0 come after the highest
  Table<Record> read = parsed<Record>(format_table(with_zeros));
  EXPECT_EQ(describe(read), describe(expected));
  read.add(Record{});
  EXPECT_EQ(read.items.back().id, expected.last_id + 1);
}

TEST(TableText, IntegerTablesReadNumbersOfEveryLength) {
  check_every_length<Specimen>("specimens");
  check_every_length<Order>("orders");
}

// ---- memory while reading: the window, not the file ----

// A text made of stretches, each a piece repeated many times, handed out as
// it is asked for: gigabytes of it cost the test nothing to hold. It counts
// what the reader asked of it.
struct Stretch {
  std::string piece;
  size_t times = 1;
};
struct Generated {
  std::vector<Stretch> stretches;
  size_t stretch = 0, repeat = 0, offset = 0;
  size_t delivered = 0;
  size_t largest_room = 0;

  long read(char* into, size_t room) {
    largest_room = std::max(largest_room, room);
    size_t put = 0;
    while (put < room && stretch < stretches.size()) {
      const Stretch& s = stretches[stretch];
      size_t n = std::min(room - put, s.piece.size() - offset);
      std::memcpy(into + put, s.piece.data() + offset, n);
      put += n;
      offset += n;
      if (offset == s.piece.size()) {
        offset = 0;
        if (++repeat == s.times) {
          repeat = 0;
          ++stretch;
        }
      }
    }
    delivered += put;
    return static_cast<long>(put);
  }
};

TEST(TableText, MemoryWhileReadingStaysAtTheWindowWhateverTheFileHolds) {
  constexpr size_t MIB = size_t{1} << 20;
  const std::string kib_of(1024, 'x');
  struct Case {
    const char* what;
    std::vector<Stretch> text;
    std::string outcome;      // "loaded <count>" or "refused at line <n>: <reason>"
    bool refused_early;       // refused within the first megabyte it was given
  };
  const std::string blank_kib(1024, '\n');
  const std::string cr_kib(1024, '\r');
  const std::string zero_kib(1024, '0');
  const std::string digit_kib(1024, '1');
  const Case cases[] = {
      {"a gigabyte bad from its first byte", {{kib_of, 1 << 20}}, "refused at line 1: " + BAD_COUNT,
       true},
      {"a text line of 2 GiB", {{"1\n1\n"}, {kib_of, 2 << 20}}, "refused at line 3: " + TOO_LONG,
       true},
      {"blank lines before the count", {{blank_kib, 32 << 10}, {"0"}}, "loaded 0", false},
      {"carriage returns after a text of 99 bytes",
       {{"1\n1\n" + TEXT_99}, {cr_kib, 32 << 10}, {"\n"}}, "loaded 1", false},
      {"zeros before an id", {{"1\n"}, {zero_kib, 32 << 10}, {"5\nname\n"}}, "loaded 1", false},
      {"a long note after an id", {{"1\n5 "}, {kib_of, 32 << 10}, {"\nname\n"}}, "loaded 1",
       false},
      {"a count of two billion, then blank lines",
       {{"2000000000\n"}, {blank_kib, 32 << 10}},
       "refused at line " + std::to_string((32 << 20) + 2) + ": " + TOO_FEW, false},
      {"a count of 32 MiB digits", {{digit_kib, 32 << 10}, {"\n"}},
       "refused at line 1: " + BAD_COUNT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Generated generated{c.text};
    // What a file claims need not be true.
    const TextSource source(size_t{1} << 40, [&generated](char* into, size_t room) {
      return generated.read(into, room);
    });
    Table<Feed> table;
    ParseError error;
    std::string outcome = parse_table(source, table, error)
                              ? "loaded " + std::to_string(table.count())
                              : "refused at line " + std::to_string(error.line) + ": " + error.reason;
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LE(error.window_peak, (128 + 1) << 10);
    EXPECT_LE(generated.largest_room, size_t{128} << 10) << "the window grew";
    if (c.refused_early) {
      EXPECT_LE(generated.delivered, MIB) << "read on past the refusal";
    }
    EXPECT_LE(table.items.capacity(), size_t{1000}) << "reserved for records that never came";
  }
}

}  // namespace
