/*
 * Prints a question, reads one line and brings it to trimmed, lower-case code page 866 before
 * comparing it, so every path but an exact match means no.
 */
#include "console/terminal/question.h"

#include <optional>
#include <string>

#include "console/terminal/console_input.h"
#include "console/terminal/encoding.h"
#include "console/messages.h"

namespace {

// Code page 866 letters and ASCII in lower case.
std::string lower_cp866(std::string text) {
  for (char& ch : text) {
    auto b = static_cast<unsigned char>(ch);
    // Lower-case Cyrillic lies in two separate blocks, hence two offsets: 0x84 (Д) becomes 0xA4,
    // but 0x90 (Р) becomes 0xE0.
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 0x20);
    else if (b >= 0x80 && b <= 0x8F) b = static_cast<unsigned char>(b + 0x20);  // А..П
    else if (b >= 0x90 && b <= 0x9F) b = static_cast<unsigned char>(b + 0x50);  // Р..Я
    else if (b == 0xF0) b = 0xF1;                                               // Ё
    ch = static_cast<char>(b);
  }
  return text;
}

}  // namespace

bool ask_yes(Console& c, const char* question) {
  say(c, question);
  std::optional<Line> answer = read_line(c, 16);
  if (!answer) {
    say(c, "\n");  // what follows starts on a line of its own
    flush(c);
    return false;
  }
  std::string text;
  if (answer->cut || !from_console(c.encoding, answer->text, text)) return false;
  const size_t from = text.find_first_not_of(' ');
  // An empty or all-blank answer stops here, since substr would throw on npos.
  if (from == std::string::npos) return false;
  text = lower_cp866(text.substr(from, text.find_last_not_of(' ') - from + 1));
  // The message constants are UTF-8, so cp866 converts them to match the bytes of `text`.
  return text == cp866(msg::YES_SHORT) || text == cp866(msg::YES_LONG) || text == "y" ||
         text == "yes";
}
