#include "console/terminal/pager.h"

#include <string>

#include "console/messages.h"
#include "console/terminal/child_program.h"
#include "console/terminal/terminal.h"

namespace {

constexpr size_t TAB_STOP = 8;

// What `print` writes, in the console's encoding, made aside.
std::string made_aside(const Console& c, const std::function<void(Console&)>& print) {
  std::string text;
  Console aside;
  aside.encoding = c.encoding;
  aside.out_capture = &text;
  print(aside);
  flush(aside);
  return text;
}

}  // namespace

size_t screen_lines(std::string_view text, size_t columns, bool utf8) {
  size_t lines = 0;
  size_t column = 0;  // of the line being laid out
  auto end_line = [&] {
    lines += columns == 0 || column == 0 ? 1 : (column + columns - 1) / columns;
    column = 0;
  };
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (ch == '\n') end_line();
    else if (ch == '\t') column += TAB_STOP - column % TAB_STOP;
    else if (!utf8 || (b & 0xc0) != 0x80) ++column;
  }
  if (column > 0) end_line();
  return lines;
}

void show_paged(Console& c, size_t lines_at_least, const std::function<void(Console&)>& print) {
  size_t rows = 0;
  size_t columns = 0;
  std::string pager;
  if (!c.on_terminal || c.out_capture != nullptr || !terminal_size(c.out_fd, rows, columns) ||
      (pager = pager_command()).empty()) {
    print(c);
    return;
  }
  if (lines_at_least <= rows) {
    std::string text = made_aside(c, print);
    if (screen_lines(text, columns, c.encoding.utf8) <= rows) {
      write_bytes(c, text);
      return;
    }
  }
  flush(c);
  PagerEnd end = run_pager(pager, c.out_fd, [&](int input_fd) {
    // A pager quit before the end of the text makes the writes to it fail:
    // that is no failure of the screen.
    const int terminal_fd = c.out_fd;
    const int failed_before = c.out_failed;
    c.out_fd = input_fd;
    print(c);
    flush(c);
    c.out_fd = terminal_fd;
    c.out_failed = failed_before;
  });
  if (end == PagerEnd::SHOWN) return;
  say_filled(c, msg::PAGER_FAILED, {pager, program_text(c.encoding, msg::PAGER_NOT_FOUND)});
  print(c);
}
