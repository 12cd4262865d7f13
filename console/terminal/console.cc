/*
 * Queues output text in two stages and writes it to a descriptor or into a string. Code page 866
 * text gathers in out_buffer. Text already in the console's encoding goes to out_ready, after
 * settle_output has converted what was queued before it, so text comes out in the order of the
 * calls. flush passes both on to emit, while write_bytes and say_error flush first and then bypass
 * the queue. A failed write is only recorded, and finish_output, called last, turns it into a
 * message and an exit status.
 */
#include "console/terminal/console.h"

#include <cerrno>
#include <cstring>

#include "console/terminal/descriptor_io.h"
#include "console/messages.h"
#include "console/terminal/terminal.h"
#include "console/terminal/visible_text.h"
#include "storage/disk/folder.h"
#include "storage/records.h"
#include "storage/rules/rule_book.h"
#include "storage/russian.h"

namespace {

// A threshold, not a cap: 65536 queued bytes trigger a flush, but one long text may exceed it.
constexpr size_t FLUSH_AT = 1 << 16;

// Bytes out at once: into the string a string console collects, else to
// the descriptor, until a write there fails (`failed` keeps its errno).
void emit(std::string* capture, int fd, int& failed, std::string_view bytes) {
  if (capture != nullptr) {
    capture->append(bytes);
    return;
  }
  if (fd < 0 || failed != 0) return;
  // 0 means "no failure" in `failed`, so a failure that left errno at 0 is stored as EIO.
  if (!write_fully(fd, bytes.data(), bytes.size())) failed = errno != 0 ? errno : EIO;
}

}  // namespace

bool open_console(int in_fd, int out_fd, int err_fd, Console& console, std::string& error) {
  std::string codeset = locale_codeset();
  if (!open_encoding(codeset, console.encoding)) {
    error = fill(msg::CODESET_UNSUPPORTED, {codeset});
    // The descriptors are not set yet here: in a fresh Console they are still -1, so emit would
    // drop anything said through it.
    return false;
  }
  console.in_fd = in_fd;
  console.in_terminal = is_terminal(in_fd);
  console.on_terminal = console.in_terminal && is_terminal(out_fd);
  console.out_fd = out_fd;
  console.err_fd = err_fd;
  return true;
}

Console string_console(std::string input, std::string* out, std::string* err,
                       const std::string& codeset) {
  Console console;
  open_encoding(codeset, console.encoding);
  console.in_buffer = std::move(input);
  console.in_ended = true;
  console.out_capture = out;
  console.err_capture = err;
  return console;
}

void write_text(Console& console, std::string_view cp866_text) {
  console.out_buffer.append(cp866_text);
  if (console.out_buffer.size() >= FLUSH_AT) flush(console);
}

void settle_output(Console& console) {
  if (console.out_buffer.empty()) return;
  append_to_console(console.encoding, console.out_buffer, console.out_ready);
  console.out_buffer.clear();
}

void write_console_text(Console& console, std::string_view console_text) {
  // Older code page 866 text must move to out_ready first, or this text would overtake it.
  settle_output(console);
  console.out_ready += console_text;
  if (console.out_ready.size() >= FLUSH_AT) flush(console);
}

void say_any(Console& console, std::string_view utf8_text) {
  write_console_text(console, program_text(console.encoding, visible_lines(utf8_text)));
}

void write_stored_text(Console& console, const char* field) {
  // Only the bytes added below are checked; text queued earlier may hold line ends that must stay.
  size_t from = console.out_buffer.size();
  console.out_buffer.append(field, strnlen(field, MAX_TEXT));
  for (size_t i = from; i < console.out_buffer.size(); ++i)
    if (is_control_byte(console.out_buffer[i])) console.out_buffer[i] = '?';
  if (console.out_buffer.size() >= FLUSH_AT) flush(console);
}

std::string shown_text(const char* field) {
  std::string text(field, strnlen(field, MAX_TEXT));
  for (char& ch : text)
    if (is_control_byte(ch)) ch = '?';
  return text;
}

void say(Console& console, std::string_view utf8_text) {
  write_text(console, cp866(visible_lines(utf8_text)));
}

void say_filled(Console& console, const char* utf8_pattern,
                std::initializer_list<std::string> values) {
  // The pattern is converted first, so that nothing in the values is taken
  // for a character to convert; %1... are the same bytes in every encoding.
  write_console_text(console, visible_in(console.encoding,
                                         fill(program_text(console.encoding, utf8_pattern), values),
                                         true));
}

std::string console_form(const Console& console, const char* field) {
  // Control bytes are replaced while one byte is still one character, before the conversion can
  // make several bytes of a letter.
  return to_console(console.encoding, shown_text(field));
}

void flush(Console& console) {
  settle_output(console);
  if (console.out_ready.empty()) return;
  emit(console.out_capture, console.out_fd, console.out_failed, console.out_ready);
  // The buffer is kept for the next text, unless one very long text made it large.
  console.out_ready.clear();
  // Above 1 MiB (16 * 65536) of capacity the memory is offered back.
  if (console.out_ready.capacity() > 16 * FLUSH_AT) console.out_ready.shrink_to_fit();
}

void write_bytes(Console& console, std::string_view bytes) {
  flush(console);
  emit(console.out_capture, console.out_fd, console.out_failed, bytes);
}

void say_error(Console& console, std::string_view utf8_text) {
  flush(console);
  std::string text = program_text(console.encoding, visible_lines(utf8_text));
  text.push_back('\n');
  emit(console.err_capture, console.err_fd, console.err_failed, text);
}

int finish_output(Console& console, int status) {
  flush(console);
  // Closing can reveal a late write error, so its result counts as a failure too; a string console
  // has nothing to close.
  if (console.out_capture == nullptr && console.out_fd >= 0 && console.out_failed == 0) {
    console.out_failed = close_descriptor(console.out_fd);
    console.out_fd = -1;
  }
  if (console.out_failed == 0 && console.err_failed == 0) return status;
  const int err = console.out_failed != 0 ? console.out_failed : console.err_failed;
  // If standard error itself has failed, emit drops this message and only the status tells of it.
  say_error(console, fill(msg::WRITE_FAILED, {reason_text(err)}));
  // A status of 0 becomes 1, while an earlier failure such as 2 stays 2.
  return status == 0 ? 1 : status;
}
