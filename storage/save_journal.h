// The journal of a save of several files, as text: for each file, its name
// in the folder and the size and checksum of the temporary file that is to
// replace it. Once the journal is whole on disk the save stands, and a start
// finishes it only if every file still is what the journal says.
//
// The text is a header line, then one line a file: "<name> <size> <checksum>"
// in decimal. The old form, one name a line and nothing else, is still read
// (it gives entries without size and checksum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* JOURNAL = "journal";  // its name in the folder
inline constexpr size_t MAX_JOURNAL = 64 * 1024;   // a longer file is not a journal of ours

// 64 bits over a file's bytes, fed in pieces of any size: the result depends
// only on the bytes.
struct Checksum {
  uint64_t lanes[4] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0x9ce484222325cbf2ULL,
                       0x2325cbf29ce48422ULL};
  uint64_t size = 0;
  unsigned char pending[32] = {};
  void add(const char* data, size_t count);
  uint64_t value() const;
};

struct JournalEntry {
  std::string name;
  bool checked = false;  // size and checksum given (not the old form)
  uint64_t size = 0;
  uint64_t sum = 0;
};

// The journal's text for these entries.
// REQUIRES: every entry is checked and its name is a journal_name().
std::string journal_text(const std::vector<JournalEntry>& entries);

// Returns true iff `text` is a journal of either form; `entries` then holds
// its entries. In the old form, lines that are no journal_name() are left
// out; in the new form they make the whole text no journal.
bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries);

// Returns true iff a journal may name `name`: a file of its own folder (no
// slash, not "." or ".."), without spaces, and not the journal itself.
bool journal_name(const std::string& name);
