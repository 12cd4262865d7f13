#include "console/terminal/console_input.h"

#include <termios.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/terminal/line_editor.h"
#include "console/terminal/descriptor_io.h"
#include "console/terminal/terminal.h"

namespace {

constexpr char ESC = 0x1b;
// How long a lone ESC waits for the rest of a sequence, and how long a
// started sequence or letter waits for its next byte.
constexpr int ESC_WAIT_MS = 50;
constexpr int PART_WAIT_MS = 200;
constexpr size_t MAX_SEQUENCE = 32;

std::string_view unread(const Console& c) {
  return std::string_view(c.in_buffer).substr(c.in_pos);
}

void take(Console& c, size_t n) {
  c.in_pos += n;
  // Answers are taken as they are scanned, so the buffer is usually empty
  // here and starts again at its beginning; otherwise keep it from growing
  // without end over a long session.
  if (c.in_pos == c.in_buffer.size()) {
    c.in_buffer.clear();
    c.in_pos = 0;
  } else if (c.in_pos >= (1u << 16) && c.in_pos * 2 >= c.in_buffer.size()) {
    c.in_buffer.erase(0, c.in_pos);
    c.in_pos = 0;
  }
}

// Reads more input into the buffer. On a terminal in key mode one byte at a
// time, so that nothing typed ahead for an answer is taken without echo.
// Returns false at end of input or when `timeout_ms` passes with nothing.
bool fill(Console& c, int timeout_ms, bool one_byte) {
  if (c.in_ended || c.in_fd < 0) {
    c.in_ended = true;
    return false;
  }
  char buf[1 << 16];
  size_t got = 0;
  ReadResult r = read_some(c.in_fd, buf, one_byte ? 1 : sizeof buf, timeout_ms, got);
  if (r == ReadResult::DATA) {
    c.in_buffer.append(buf, got);
    return true;
  }
  if (r != ReadResult::TIMEOUT) c.in_ended = true;
  return false;
}

// Before an answer: writes out what is queued. With a line editor the last
// line queued (the prompt) is kept back for the editor to draw, so that it
// can redraw it while the line is edited.
void flush_before_answer(Console& c) {
  if (c.editor == nullptr) {
    flush(c);
    return;
  }
  settle_output(c);
  size_t eol = c.out_ready.rfind('\n');
  std::string prompt = eol == std::string::npos ? c.out_ready : c.out_ready.substr(eol + 1);
  c.out_ready.resize(c.out_ready.size() - prompt.size());
  flush(c);
  c.out_ready = prompt;
  c.history_key = prompt;
}

// The operator cancelled the answer being typed: nothing of the cancelled
// entry is left for the next answer.
void cancel_answer(Console& c, bool by_end_key) {
  c.in_buffer.clear();
  c.in_pos = 0;
  c.rest_of_line = false;
  c.answer_cancelled = true;
  c.cancelled_by_end_key = by_end_key;
}

// Reads more of an answer: from the line editor when there is one (a whole
// line and its line end), else from the input. False at the end of input,
// or when the operator cancelled the answer (Console::answer_cancelled, with
// Ctrl+C, or with Ctrl+D on an empty answer).
bool fill_answer(Console& c) {
  if (c.editor == nullptr) return fill(c, -1, false);
  if (c.in_ended) return false;
  settle_output(c);
  std::string prompt = std::move(c.out_ready);
  c.out_ready.clear();
  std::string line;
  switch (edit_line(*c.editor, prompt, c.history_key, line)) {
    case EditResult::LINE:
      c.in_buffer.append(line);
      c.in_buffer.push_back('\n');
      return true;
    case EditResult::CANCELLED:
      cancel_answer(c, false);
      return false;
    case EditResult::END:
      // Ctrl+D on an empty answer: on the terminal it cancels the entry as
      // Ctrl+C does, and the menus go on. (A terminal that went away ends
      // the program at the next menu key, whose read finds no more input.)
      cancel_answer(c, true);
      return false;
  }
  return false;
}

// Drops the rest of the current line, line end included. Each byte is
// looked at once and dropped at once, however long the line.
void drop_rest_of_line(Console& c, bool one_byte) {
  for (;;) {
    std::string_view rest = unread(c);
    size_t eol = rest.find('\n');
    if (eol != std::string_view::npos) {
      take(c, eol + 1);
      break;
    }
    take(c, rest.size());
    if (!fill(c, -1, one_byte)) break;
  }
  c.rest_of_line = false;
}

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

}  // namespace

size_t key_length(std::string_view b, bool utf8, bool final) {
  if (b.empty()) return 0;
  auto u = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b[0] == ESC) {
    if (b.size() == 1) return final ? 1 : 0;
    if (b[1] != '[' && b[1] != 'O') return 1;
    size_t i = 2;
    // ESC O takes its final byte at once; ESC [ takes parameter bytes first.
    if (b[1] == '[')
      while (i < b.size() && i < MAX_SEQUENCE && u(i) >= 0x20 && u(i) <= 0x3f) ++i;
    if (i >= MAX_SEQUENCE) return i;
    if (i == b.size()) return final ? i : 0;
    if (u(i) >= 0x40 && u(i) <= 0x7e) return i + 1;
    return i;  // a broken sequence ends before the stray byte
  }
  if (!utf8 || u(0) < 0xc2 || u(0) > 0xf4) return 1;
  size_t need = u(0) >= 0xf0 ? 4 : u(0) >= 0xe0 ? 3 : 2;
  size_t i = 1;
  while (i < need && i < b.size() && (u(i) & 0xc0) == 0x80) ++i;
  if (i == need) return need;
  if (i == b.size()) return final ? i : 0;
  return i;  // an invalid letter ends before the byte that broke it
}

NumberScan scan_number(std::string_view t, bool final, NumberSoFar& so_far, int32_t& value,
                       size_t& used) {
  // Past 2^31 no 32-bit number lies, whatever digits follow.
  constexpr int64_t LIMIT = int64_t{1} << 31;
  size_t i = 0;
  if (!so_far.started && !t.empty()) {
    so_far.started = true;
    if (t[0] == '+' || t[0] == '-') {
      so_far.negative = t[0] == '-';
      ++i;
    }
  }
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    so_far.digits = true;
    so_far.magnitude = so_far.magnitude * 10 + (t[i] - '0');
    if (so_far.magnitude > LIMIT) {
      used = i + 1;
      return NumberScan::OUT_OF_RANGE;
    }
  }
  used = i;
  if (i == t.size() && !final) return NumberScan::NEED_MORE;
  if (!so_far.digits) return NumberScan::NOT_A_NUMBER;
  if (so_far.magnitude > (so_far.negative ? LIMIT : LIMIT - 1)) return NumberScan::OUT_OF_RANGE;
  value = static_cast<int32_t>(so_far.negative ? -so_far.magnitude : so_far.magnitude);
  return NumberScan::NUMBER;
}

int read_key(Console& c) {
  flush(c);
  if (c.rest_of_line) drop_rest_of_line(c, false);
  KeyModeGuard guard_if_terminal(c.in_terminal ? c.in_fd : -1);
  const bool one_byte = c.in_terminal;
  for (;;) {
    if (unread(c).empty()) {
      if (!fill(c, -1, one_byte)) return KEY_END;
      continue;
    }
    size_t n = key_length(unread(c), c.encoding.utf8, c.in_ended);
    if (n == 0) {
      bool lone_esc = unread(c).size() == 1 && unread(c)[0] == ESC;
      if (fill(c, lone_esc ? ESC_WAIT_MS : PART_WAIT_MS, one_byte)) continue;
      n = key_length(unread(c), c.encoding.utf8, true);  // nothing more came in time
    }
    int code = n == 1 ? static_cast<unsigned char>(unread(c)[0]) : KEY_OTHER;
    take(c, n);
    return code;
  }
}

std::optional<int32_t> read_int(Console& c) {
  flush_before_answer(c);
  NumberSoFar so_far;
  for (;;) {
    if (!so_far.started) {
      std::string_view avail = unread(c);
      size_t skip = 0;
      while (skip < avail.size() && is_blank(avail[skip])) {
        if (avail[skip] == '\n') c.rest_of_line = false;
        ++skip;
      }
      take(c, skip);
      if (unread(c).empty()) {
        if (!fill_answer(c)) {
          c.answer_missing = !c.answer_cancelled;
          return std::nullopt;
        }
        continue;
      }
    }
    int32_t value = 0;
    size_t used = 0;
    NumberScan scan = scan_number(unread(c), c.in_ended, so_far, value, used);
    take(c, used);
    switch (scan) {
      case NumberScan::NEED_MORE:
        // At the end of input the next scan is the final one.
        if (!fill_answer(c) && c.answer_cancelled) return std::nullopt;
        continue;
      case NumberScan::NUMBER:
        c.rest_of_line = true;
        return value;
      case NumberScan::NOT_A_NUMBER:
      case NumberScan::OUT_OF_RANGE:
        drop_rest_of_line(c, false);
        return 0;
    }
  }
}

std::optional<Line> read_line(Console& c, size_t keep) {
  flush_before_answer(c);
  if (c.rest_of_line) drop_rest_of_line(c, false);
  // One byte more than `keep`: a CR there may still turn out to be the
  // line end's.
  const size_t hold = std::min(keep, SIZE_MAX - 1) + 1;
  Line line;
  bool any = false;      // a byte of this line has come
  bool dropped = false;  // bytes past `hold` were dropped
  for (;;) {
    std::string_view avail = unread(c);
    size_t eol = avail.find('\n');
    std::string_view part = avail.substr(0, eol);
    size_t room = hold - line.text.size();
    line.text.append(part.substr(0, room));
    dropped = dropped || part.size() > room;
    any = any || !avail.empty();
    take(c, eol == std::string_view::npos ? avail.size() : eol + 1);
    if (eol != std::string_view::npos) break;
    if (!fill_answer(c)) {
      if (c.answer_cancelled) return std::nullopt;
      if (any) break;  // a last line without its line end
      c.answer_missing = true;
      return std::nullopt;
    }
  }
  if (!dropped && !line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (dropped || line.text.size() > keep) {
    line.text.resize(keep);
    line.cut = true;
  }
  return line;
}

void drop_typed_ahead(Console& c) {
  flush(c);
  if (c.in_terminal && c.in_fd >= 0) tcflush(c.in_fd, TCIFLUSH);
  c.in_buffer.clear();
  c.in_pos = 0;
  c.rest_of_line = false;
}

long read_console_input(Console& c, char* into, size_t room) {
  if (c.in_pos < c.in_buffer.size()) {
    size_t n = std::min(room, c.in_buffer.size() - c.in_pos);
    std::memcpy(into, c.in_buffer.data() + c.in_pos, n);
    c.in_pos += n;
    return static_cast<long>(n);
  }
  if (c.in_fd < 0 || c.in_ended) return 0;
  size_t got = 0;
  switch (read_some(c.in_fd, into, room, -1, got)) {
    case ReadResult::DATA: return static_cast<long>(got);
    case ReadResult::ERROR: return -1;
    case ReadResult::END:
    case ReadResult::TIMEOUT: break;
  }
  c.in_ended = true;
  return 0;
}
