// The journal's text form and the checksum it keeps of each file.
#include "storage/disk/save_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Writing and parsing are checked against each other, so the layout itself is not pinned here. The
// entries sit at the edges: size 0, and checksum 18446744073709551615, the largest value 64 bits
// can hold.
TEST(SaveJournal, TextReadsBackAsItsEntries) {
  const std::vector<JournalEntry> written = {{"order", 12, 18446744073709551615ULL},
                                             {"speciment", 0, 7}};
  std::vector<JournalEntry> read;
  ASSERT_TRUE(parse_journal(journal_text(written), read));
  // This must stop the test on a wrong count, because the loop below uses positions in read to
  // index written.
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, written[i].name);
    EXPECT_EQ(read[i].size, written[i].size);
    EXPECT_EQ(read[i].sum, written[i].sum);
  }
}

TEST(SaveJournal, TextsThatAreNoJournalAndNamesThatDoNotCount) {
  const std::string header = "fishshop journal 2\n";
  struct Case {
    const char* what;
    std::string text;
    bool journal;
    std::vector<std::string> names;  // of the entries, when it is one
  };
  // The malformed rows that start with the header each carry a single bad line after it. The
  // checksum 18446744073709551616 is 2^64, one more than the largest value accepted in the round
  // trip above.
  const Case cases[] = {
      // Names alone, with no sizes and checksums: no program of ours wrote that.
      {"names alone", "order\nspeciment\n", false, {}},
      {"empty", "", false, {}},
      {"new form, no entries", header, true, {}},
      {"new form, size missing", header + "order 12\n", false, {}},
      {"new form, a letter in the size", header + "order 1x 5\n", false, {}},
      {"new form, checksum beyond 64 bits", header + "order 1 18446744073709551616\n", false, {}},
      {"new form, negative size", header + "order -1 5\n", false, {}},
      {"new form, a name outside the folder", header + "../order 1 5\n", false, {}},
      {"new form naming the journal", header + "journal 1 5\n", false, {}},
      {"new form, an extra field", header + "order 1 5 6\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JournalEntry> entries;
    EXPECT_EQ(parse_journal(c.text, entries), c.journal);
    // For a rejected text only the result is checked, not what the parser left in entries.
    if (!c.journal) continue;
    std::vector<std::string> names;
    for (const JournalEntry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
  }
}

// The journal's checksum depends only on the bytes, however a save cuts them
// into pieces, and any changed, missing or added byte changes it.
TEST(SaveJournal, ChecksumDependsOnTheBytesAloneAndSeesAnyChange) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::to_string(i * 7919) + "\n";
  Checksum whole;
  whole.add(text.data(), text.size());
  // The text is 2255 bytes, so pieces of 1000 go in as 1000, 1000 and 255; std::min keeps the last
  // piece from reading past the end.
  for (size_t piece : {1u, 3u, 7u, 8u, 9u, 64u, 1000u}) {
    SCOPED_TRACE(piece);
    Checksum pieces;
    for (size_t at = 0; at < text.size(); at += piece)
      pieces.add(text.data() + at, std::min(piece, text.size() - at));
    EXPECT_EQ(pieces.value(), whole.value());
    EXPECT_EQ(pieces.size, text.size());
  }
  auto sum_of = [](const std::string& t) {
    Checksum c;
    c.add(t.data(), t.size());
    return c.value();
  };
  for (size_t at : {size_t{0}, size_t{5}, text.size() / 2, text.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = text;
    // Flipping one bit guarantees that the byte differs, whatever it was.
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    EXPECT_NE(sum_of(changed), whole.value());
    // At the last position substr(at + 1) starts exactly at the end, which is allowed and gives an
    // empty string.
    EXPECT_NE(sum_of(text.substr(0, at) + text.substr(at + 1)), whole.value());
  }
  EXPECT_NE(sum_of(text + std::string(1, '\0')), whole.value());
  // Zero bytes must count too: eight of them may not give the same sum as no input.
  EXPECT_NE(sum_of(""), sum_of(std::string(8, '\0')));
}

}  // namespace
