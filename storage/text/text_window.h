// The sliding window through which a table file is read: a buffer of fixed
// size that moves along a text coming piece by piece from its source, so that
// loading a file of any size holds the same few cache-warm kilobytes instead
// of the file. The window never grows: the reader keeps what it needs of a
// field in the field itself, never in the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

// The one source of a table's text: a text that can be read at any offset,
// as a file is read with pread, by any thread at once. `read` puts at most
// `room` bytes from `offset` at `into` and gives how many, 0 at the end of
// the text, or a negative number if it cannot go on (a file's reader gives
// -errno). A window reads it from its start, offset after offset; a piece
// of a large text reads it from where the piece begins.
struct TextSource {
  size_t size = 0;  // the text's size when it was opened, if known, else 0 (a hint only)
  std::function<long(char* into, size_t room, uint64_t offset)> read;
  size_t window = 0;  // bytes in view at most; 0: DEFAULT_WINDOW, less for a small text

  TextSource() = default;
  TextSource(size_t text_size, std::function<long(char*, size_t, uint64_t)> read_at,
             size_t view = 0)
      : size(text_size), read(std::move(read_at)), window(view) {}
  // A text that can only be read on from where the last read stopped (a
  // pipe, a file read with read(2)): `read_on` puts at most `room` bytes at
  // `into` and gives how many, 0 at the end, or -1. Read at any offset but
  // the next one, it fails: a window never asks for that.
  TextSource(size_t text_size, std::function<long(char* into, size_t room)> read_on,
             size_t view = 0);
};

// The text `text` held in memory, read as a file would be; `text` must
// outlive the source.
TextSource text_in_memory(std::string_view text);

constexpr size_t DEFAULT_WINDOW = 128 << 10;
// The least window of a text whose size is known: above the reader's look
// ahead, so that its fast paths still see whole records.
constexpr size_t SMALL_WINDOW = 16 << 10;

// Bytes before the view that may be read, whatever the view shows: a number
// at the very start of the view can then be read as the 8 bytes ending with it.
constexpr size_t WINDOW_BEHIND = 8;

// Bytes of memory a window with a view of `capacity` bytes takes.
constexpr size_t window_bytes(size_t capacity) { return WINDOW_BEHIND + capacity; }

struct TextWindow {
  const TextSource* source = nullptr;
  char* buffer = nullptr;          // WINDOW_BEHIND bytes, then the view
  std::unique_ptr<char[]> owned;   // the buffer, unless a spare lent it
  size_t capacity = 0;             // of the view
  size_t filled = 0;               // bytes in view
  size_t dropped = 0;              // bytes of the text before the view
  bool ended = false;              // the source has nothing more, or failed
};

// A window over `source`, empty until the first slide. May throw std::bad_alloc.
TextWindow open_window(const TextSource& source);

// A buffer kept from one window for the next, so that a thread reading many
// pieces of a text does not fault in fresh memory for each. Its buffer is
// its own, or lent from memory that outlives the spare and its windows
// (`owned` is then empty).
struct SpareWindow {
  char* buffer = nullptr;
  size_t capacity = 0;  // of the view it holds
  std::unique_ptr<char[]> owned;
};

// A window as above, taking the spare's buffer when it is large enough.
TextWindow open_window(const TextSource& source, SpareWindow& spare);
// Gives the window's buffer to the spare, for the next window.
void keep_for_next(TextWindow& window, SpareWindow& spare);

// The bytes in view.
inline std::string_view window_view(const TextWindow& w) {
  return std::string_view(w.buffer + WINDOW_BEHIND, w.filled);
}

// Drops the first `drop` bytes of the view, moves the rest to its start and
// reads on until the view is full or the source ends. Returns false iff the
// source failed (`ended` is then set).
// REQUIRES: drop <= w.filled, and !w.ended.
bool slide(TextWindow& w, size_t drop);
