/*
 * Turns a list of saved files into journal text and back, and computes the checksum that the
 * journal records for each file. Bytes pass through four lanes in 32-byte blocks, a shorter rest
 * waits in `pending`, and value() folds both into one number. Reading settles the form by the
 * first line, then holds each name to the one rule for both forms.
 */
#include "storage/save_journal.h"

#include <algorithm>
#include <cstring>

namespace {

// Holds spaces, so it can never pass as a file name of the old form.
const char* const HEADER = "fishshop journal 2";
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

// One 32-byte block: a word into each lane.
void add_block(uint64_t (&lanes)[4], const unsigned char* block) {
  for (int i = 0; i < 4; ++i) {
    uint64_t word;
    // Copied, since a block inside the caller's data may lie at any alignment.
    std::memcpy(&word, block + 8 * i, 8);
    lanes[i] = (lanes[i] ^ word) * FNV_PRIME;
  }
}

uint64_t mixed(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

bool parse_number(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 gives
    // exactly UINT64_MAX, and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

void Checksum::add(const char* data, size_t count) {
  // FNV-1a over 64-bit words in four lanes rather than over bytes: four
  // independent multiplies a block keep the checksum of a large table far
  // below the cost of writing it.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  // Read before `size` grows, as it tells how many bytes wait in `pending`: 40 bytes leave 8, and
  // 30 more complete that block with 24 and leave 6.
  size_t have = size % 32;
  size += count;
  if (have != 0) {
    size_t take = std::min(count, 32 - have);
    std::memcpy(pending + have, bytes, take);
    bytes += take;
    count -= take;
    if (have + take < 32) return;
    add_block(lanes, pending);
  }
  for (; count >= 32; bytes += 32, count -= 32) add_block(lanes, bytes);
  std::memcpy(pending, bytes, count);
}

uint64_t Checksum::value() const {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint64_t lane : lanes) h = (h ^ mixed(lane)) * FNV_PRIME;
  // Works on a copy of the state, so more bytes may be added afterwards.
  for (size_t i = 0; i < size % 32; ++i) h = (h ^ pending[i]) * FNV_PRIME;
  return mixed(h ^ size);
}

bool journal_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != JOURNAL &&
         name.find('/') == std::string::npos && name.find(' ') == std::string::npos;
}

std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string text = std::string(HEADER) + "\n";
  for (const JournalEntry& e : entries)
    text += e.name + " " + std::to_string(e.size) + " " + std::to_string(e.sum) + "\n";
  return text;
}

bool parse_journal(const std::string& text, std::vector<JournalEntry>& entries) {
  entries.clear();
  std::vector<std::string> lines = lines_of(text);
  bool checked = !lines.empty() && lines.front() == HEADER;
  for (size_t i = checked ? 1 : 0; i < lines.size(); ++i) {
    JournalEntry e;
    e.checked = checked;
    if (!checked) {
      e.name = lines[i];
      if (journal_name(e.name)) entries.push_back(e);
      continue;
    }
    size_t first = lines[i].find(' ');
    // Stays npos if either space is missing.
    size_t second = first == std::string::npos ? first : lines[i].find(' ', first + 1);
    if (second == std::string::npos) return false;
    e.name = lines[i].substr(0, first);
    // A third space falls into the checksum's text, where parse_number refuses it. On false,
    // entries of earlier lines remain in `entries`.
    if (!parse_number(lines[i].substr(first + 1, second - first - 1), e.size) ||
        !parse_number(lines[i].substr(second + 1), e.sum) || !journal_name(e.name))
      return false;
    entries.push_back(e);
  }
  return true;
}
