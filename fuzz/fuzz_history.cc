// Any text as a shop's history, read as the reports and --check read it.
//
// The input's first byte gives the size of the pieces the text is fed in
// (1 to 256 bytes), the rest is the file. Whatever the input:
// - every line of it is accounted for once: handed over, or damaged (the
//   header, when it is right, is neither), each with its number in order;
// - the pieces change nothing: the lines and damage are those of the text
//   fed whole;
// - a line handed over reads back as written: its text, as the program
//   writes it, parses again to the same text;
// - an order's line gives its fish, client and specimen.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "storage/shop/history_reading.h"

namespace {

struct Events {
  std::vector<std::string> seen;  // "<number> <line text>" or "<number>!"
  HistoryVisitor visitor() {
    HistoryVisitor v;
    v.line = [this](const HistoryLine& l, int64_t n) {
      seen.push_back(std::to_string(n) + " " + history_line_text(l));
    };
    v.damaged = [this](int64_t n, const std::string& reason) {
      if (reason.empty()) std::abort();  // a damaged line always says why
      seen.push_back(std::to_string(n) + "!");
    };
    return v;
  }
};

std::vector<std::string> read_in_pieces(std::string_view text, size_t piece, HistoryReading& r) {
  Events events;
  const HistoryVisitor visit = events.visitor();
  HistorySplitter splitter(visit, r);
  for (size_t at = 0; at < text.size(); at += piece) splitter.feed(text.substr(at, piece));
  splitter.finish();
  return events.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  HistoryReading whole, pieces;
  const std::vector<std::string> at_once = read_in_pieces(text, text.size() + 1, whole);
  if (read_in_pieces(text, piece, pieces) != at_once) std::abort();
  if (whole.lines != pieces.lines || whole.damaged != pieces.damaged) std::abort();

  // Every line once: the count of lines of the text, a last one without
  // its end included.
  int64_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  const bool header = text.substr(0, text.find('\n')) == HISTORY_HEADER && lines > 0 &&
                      text.find('\n') != std::string_view::npos;
  if (whole.lines + whole.damaged + (header ? 1 : 0) != lines) std::abort();

  int64_t last = 0;
  for (const std::string& e : at_once) {
    const int64_t n = std::atoll(e.c_str());
    if (n <= last || n > lines) std::abort();  // in order, each once, within the text
    last = n;
    const size_t space = e.find(' ');
    if (space == std::string::npos) continue;
    // The program's own text of a line parses to itself.
    std::string written = e.substr(space + 1);
    written.pop_back();
    HistoryLine again;
    std::string reason;
    if (!parse_history_line(written, again, reason) || history_line_text(again) != written + "\n")
      std::abort();
    OrderParts parts;
    if (again.table == TableId::ORDERS && again.what != HistoryAction::CORRECTED &&
        !order_parts(again, parts))
      std::abort();
  }
  return 0;
}
